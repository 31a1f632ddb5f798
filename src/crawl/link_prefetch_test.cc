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
  FetchResult Fetch(const char* url, FileHandle, const char*, char* mediaType, MappedFile* held,
                    FetchedDetails*) override {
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
  static bool Present(void* context, const char*, const char* localPath) {
    return static_cast<std::set<std::string>*>(context)->count(localPath) > 0;
  }
  // Takes `url` from the pool as the crawl does; its body is its name.
  std::string Take(const std::string& url) {
    char path[kPathSize];
    FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
    char type[kMediaTypeSize];
    MappedFile held;
    EXPECT_EQ(pool_.Fetch(url.c_str(), file, "local", type, &held, nullptr), FetchResult::kStored);
    CloseOutputFile(file);
    RemoveFile(path);
    return std::string(reinterpret_cast<const char*>(held.view()), held.size());
  }

  testing_support::ScopedTempDir temp_{"link_prefetch_test_"};
  testing_support::CapturedReports reports_;
  NamingSource source_;
  // Two connections: at most 2 x kDownloadsPerConnection downloads in the
  // pool.
  DownloadPool pool_{&source_, 2, temp_.path().c_str()};
  std::set<std::string> present_;
  LinkPrefetch prefetch_{&pool_, Present, &present_};
};

// Links are queued in page order until the pool is full, those present are
// passed over, and the crawl's passing a link it fetched itself moves the
// list on past it.
TEST_F(LinkPrefetchTest, QueuesInPageOrderWhileThereIsRoom) {
  const int room = pool_.capacity();
  auto url = [](int n) { return "u/" + std::to_string(n); };
  present_.insert("p/" + url(3));
  prefetch_.BeginPage();
  for (int i = 0; i < room + 4; ++i) {
    ASSERT_TRUE(prefetch_.Add(url(i).c_str(), ("p/" + url(i)).c_str(), false));
  }
  prefetch_.Feed();
  // 0-2 and 4 to room fill the pool; 3 is present and never asked for.
  EXPECT_EQ(Take(url(0)), url(0));
  // The crawl fetched room + 2 itself: room + 1 is behind it now and never
  // queued.
  prefetch_.Passed(url(room + 2).c_str());
  EXPECT_EQ(Take(url(room + 2)), url(room + 2));
  prefetch_.Feed();
  std::multiset<std::string> expected = {url(0), url(room + 2)};
  for (int i = 1; i <= room + 3; ++i) {
    if (i == 3 || i == room + 1 || i == room + 2) continue;
    EXPECT_EQ(Take(url(i)), url(i));
    expected.insert(url(i));
  }
  std::vector<std::string> asked = source_.asked();
  EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()), expected);
  EXPECT_EQ(reports_.text(), "");
}

// The innermost page's links come first; once it ends, its enclosing page's
// remaining links follow.
TEST_F(LinkPrefetchTest, TheInnermostPageComesFirst) {
  const int room = pool_.capacity();
  auto outer = [](int n) { return "outer/" + std::to_string(n); };
  prefetch_.BeginPage();
  for (int i = 0; i < room + 4; ++i) {
    ASSERT_TRUE(prefetch_.Add(outer(i).c_str(), ("p/" + outer(i)).c_str(), false));
  }
  prefetch_.Feed();
  for (int i = 0; i < room; ++i) Take(outer(i));
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("inner/0", "p/inner/0", false));
  ASSERT_TRUE(prefetch_.Add("inner/1", "p/inner/1", false));
  prefetch_.Feed();
  EXPECT_EQ(prefetch_.depth(), 2);
  Take("inner/0");
  Take("inner/1");
  prefetch_.EndPage();
  prefetch_.Feed();
  for (int i = room; i < room + 4; ++i) Take(outer(i));
  std::vector<std::string> asked = source_.asked();
  ASSERT_EQ(asked.size(), static_cast<size_t>(room + 6));
  // The inner page's two were queued before the outer page's last four, so
  // no worker took one of those first.
  EXPECT_TRUE(asked[room].rfind("inner/", 0) == 0 || asked[room + 1].rfind("inner/", 0) == 0);
}

// Lists used up between the innermost page and an outer one with links
// left are passed over, never a list with links left, also once a page whose
// list was used up is the innermost again and takes new links.
TEST_F(LinkPrefetchTest, PassesOverUsedUpListsOnly) {
  const int room = pool_.capacity();
  auto outer = [](int n) { return "outer/" + std::to_string(n); };
  prefetch_.BeginPage();
  for (int i = 0; i < room + 3; ++i) {
    ASSERT_TRUE(prefetch_.Add(outer(i).c_str(), ("p/" + outer(i)).c_str(), false));
  }
  prefetch_.Feed();
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("middle", "p/middle", false));
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("inner", "p/inner", false));
  prefetch_.Feed();
  EXPECT_FALSE(pool_.Holds("inner"));
  // Each download taken makes room for one more, the innermost first.
  const std::string expected[] = {"inner", "middle", outer(room), outer(room + 1)};
  for (int i = 0; i < 4; ++i) {
    Take(outer(i));
    prefetch_.Feed();
    EXPECT_TRUE(pool_.Holds(expected[i].c_str())) << i;
  }
  EXPECT_FALSE(pool_.Holds(outer(room + 2).c_str()));
  // The inner page ends; the middle one's record, used up, goes to a new
  // page, whose link comes before the outer page's last.
  prefetch_.EndPage();
  prefetch_.BeginPage();
  ASSERT_TRUE(prefetch_.Add("again", "p/again", false));
  Take(outer(4));
  prefetch_.Feed();
  EXPECT_TRUE(pool_.Holds("again"));
  EXPECT_FALSE(pool_.Holds(outer(room + 2).c_str()));
  Take(outer(5));
  prefetch_.Feed();
  EXPECT_TRUE(pool_.Holds(outer(room + 2).c_str()));
}

// A long chain of pages, each with one link, while the first page's list
// waits for room in the pool: the pages of the chain share one record, and
// ending them all returns to the first page's list.
TEST_F(LinkPrefetchTest, AChainOfPagesKeepsNoListPerLevel) {
  const int room = pool_.capacity();
  auto first = [](int n) { return "first/" + std::to_string(n); };
  prefetch_.BeginPage();
  for (int i = 0; i < room + 2; ++i) {
    ASSERT_TRUE(prefetch_.Add(first(i).c_str(), ("p/" + first(i)).c_str(), false));
  }
  prefetch_.Feed();
  for (int level = 0; level < 2000; ++level) {
    prefetch_.BeginPage();
    std::string url = "chain/" + std::to_string(level);
    ASSERT_TRUE(prefetch_.Add(url.c_str(), ("p/" + url).c_str(), false));
    prefetch_.Feed();
    // The pool is full: the crawl fetches the link itself.
    prefetch_.Passed(url.c_str());
    EXPECT_EQ(Take(url), url);
  }
  EXPECT_EQ(prefetch_.depth(), 2001);
  EXPECT_EQ(prefetch_.records(), 2u);
  for (int level = 0; level < 2000; ++level) prefetch_.EndPage();
  EXPECT_EQ(Take(first(0)), first(0));
  prefetch_.Feed();
  EXPECT_TRUE(pool_.Holds(first(room).c_str()));
  for (int i = 1; i < room + 2; ++i) EXPECT_EQ(Take(first(i)), first(i));
  EXPECT_EQ(source_.asked().size(), static_cast<size_t>(2000 + room + 2));
}

}  // namespace
