#include "crawl/link_prefetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/file_services.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

// Answers every URL with its own name, held in memory, and notes what it
// was asked for (from the pool's threads).
class NamingSource : public PageSource {
 public:
  FetchResult Fetch(const char* url, FileHandle, const char*, char* mediaType,
                    MappedFile* held) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      asked_.push_back(url);
    }
    mediaType[0] = '\0';
    size_t length = std::strlen(url);
    unsigned char* bytes = new unsigned char[length];
    std::memcpy(bytes, url, length);
    HoldBytes(bytes, length, held);
    return FetchResult::kStored;
  }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> asked_;
};

class LinkPrefetchTest : public ::testing::Test {
 protected:
  static bool Present(void* context, const char* localPath) {
    return static_cast<std::set<std::string>*>(context)->count(localPath) > 0;
  }
  // Takes `url` from the pool as the crawl does; its body is its name.
  std::string Take(const std::string& url) {
    char path[kPathSize];
    FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
    char type[kMediaTypeSize];
    MappedFile held;
    EXPECT_EQ(pool_.Fetch(url.c_str(), file, "local", type, &held), FetchResult::kStored);
    CloseOutputFile(file);
    RemoveFile(path);
    return std::string(reinterpret_cast<const char*>(held.view()), held.size());
  }

  testing_support::ScopedTempDir temp_{"link_prefetch_test_"};
  testing_support::CapturedReports reports_;
  NamingSource source_;
  // Two connections: at most eight downloads in the pool.
  DownloadPool pool_{&source_, 2, temp_.path().c_str()};
  std::set<std::string> present_;
  LinkPrefetch prefetch_{&pool_, Present, &present_};
};

// Links are queued in page order until the pool is full, those present are
// passed over, and the crawl's passing a link it fetched itself moves the
// list on past it.
TEST_F(LinkPrefetchTest, QueuesInPageOrderWhileThereIsRoom) {
  present_.insert("p/present");
  prefetch_.BeginPage();
  for (int i = 0; i < 12; ++i) {
    std::string name = i == 3 ? "present" : std::to_string(i);
    ASSERT_TRUE(prefetch_.Add(("u/" + name).c_str(), ("p/" + name).c_str()));
  }
  prefetch_.Feed();
  // 0-2 and 4-8: eight downloads; "present" is never asked for.
  EXPECT_EQ(Take("u/0"), "u/0");
  // The crawl fetched 10 itself: 9 is behind it now and never queued.
  prefetch_.Passed("u/10");
  EXPECT_EQ(Take("u/10"), "u/10");
  prefetch_.Feed();
  for (const char* url : {"u/1", "u/2", "u/4", "u/5", "u/6", "u/7", "u/8", "u/11"}) {
    EXPECT_EQ(Take(url), url);
  }
  std::vector<std::string> asked = source_.asked();
  std::multiset<std::string> once(asked.begin(), asked.end());
  EXPECT_EQ(once, (std::multiset<std::string>{"u/0", "u/1", "u/2", "u/4", "u/5", "u/6", "u/7",
                                              "u/8", "u/10", "u/11"}));
  EXPECT_EQ(reports_.text(), "");
}

// The innermost page's links come first; once it ends, its enclosing page's
// remaining links follow.
TEST_F(LinkPrefetchTest, TheInnermostPageComesFirst) {
  prefetch_.BeginPage();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(prefetch_.Add(("outer/" + std::to_string(i)).c_str(),
                              ("p/outer/" + std::to_string(i)).c_str()));
  }
  prefetch_.Feed();
  for (int i = 0; i < 8; ++i) Take("outer/" + std::to_string(i));
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("inner/0", "p/inner/0"));
  ASSERT_TRUE(prefetch_.Add("inner/1", "p/inner/1"));
  prefetch_.Feed();
  EXPECT_EQ(prefetch_.depth(), 2);
  Take("inner/0");
  Take("inner/1");
  prefetch_.EndPage();
  prefetch_.Feed();
  for (int i = 8; i < 12; ++i) Take("outer/" + std::to_string(i));
  std::vector<std::string> asked = source_.asked();
  ASSERT_EQ(asked.size(), 14u);
  // The inner page's two were queued before the outer page's last four, so
  // no worker took one of those first.
  std::vector<std::string> tail(asked.begin() + 8, asked.end());
  EXPECT_TRUE(tail[0].rfind("inner/", 0) == 0 || tail[1].rfind("inner/", 0) == 0);
}

// A long chain of pages, each with one link that is queued at once: the
// pages share a record, and ending them all returns to the first page's
// list.
TEST_F(LinkPrefetchTest, AChainOfPagesKeepsNoListPerLevel) {
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("first/0", "p/first/0"));
  for (int i = 0; i < 9; ++i)
    ASSERT_TRUE(prefetch_.Add(("first/" + std::to_string(i + 1)).c_str(),
                              ("p/first/" + std::to_string(i + 1)).c_str()));
  prefetch_.Feed();  // first/0-7
  for (int i = 0; i < 8; ++i) Take("first/" + std::to_string(i));
  for (int level = 0; level < 2000; ++level) {
    prefetch_.BeginPage();
    std::string url = "chain/" + std::to_string(level);
    ASSERT_TRUE(prefetch_.Add(url.c_str(), ("p/" + url).c_str()));
    prefetch_.Feed();
    EXPECT_EQ(Take(url), url);
  }
  EXPECT_EQ(prefetch_.depth(), 2001);
  for (int level = 0; level < 2000; ++level) prefetch_.EndPage();
  prefetch_.Feed();
  EXPECT_EQ(Take("first/8"), "first/8");
  EXPECT_EQ(Take("first/9"), "first/9");
  EXPECT_EQ(source_.asked().size(), 2010u);
}

}  // namespace
