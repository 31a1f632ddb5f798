#include "fetch/download_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetcher.h"
#include "fetch/internet.h"
#include "support/file_services.h"
#include "support/run_tally.h"
#include "support/temp_file.h"
#include "testing/loopback_server.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::Answer;
using testing_support::HttpResponse;
using testing_support::LoopbackServer;

// Pages by target: "/big" is longer than a page held in memory, "/dir"
// redirects to "/dir/", every other target answers its own name.
Answer Site(const std::string& target) {
  if (target == "/big") return Answer{HttpResponse(std::string(kHeldPageSize + 5000, 'b'))};
  if (target == "/dir") return Answer{HttpResponse("", "Location: /dir/\r\n", "301 Moved")};
  return Answer{HttpResponse("page " + target, "Content-Type: text/html\r\n")};
}

// A URL that cannot be opened: nothing listens on port 1.
const char kRefusedUrl[] = "http://127.0.0.1:1/gone";

// The reports with the time a failed connection took, which the library's
// text gives ("after 0 ms"), left out.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after ... ms");
}

// The targets `server` was asked for, in order.
std::vector<std::string> Targets(LoopbackServer& server) {
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) {
    size_t begin = request.head.find(' ') + 1;
    targets.push_back(request.head.substr(begin, request.head.find(' ', begin) - begin));
  }
  return targets;
}

class DownloadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  // Fetches `url` through `source` as the crawl does, into a new temporary
  // file; `*body` receives what arrived, held or in the file.
  FetchResult Take(PageSource* source, const std::string& url, std::string* body,
                   std::string* mediaType = nullptr, std::string* finalUrl = nullptr) {
    char path[kPathSize];
    FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
    EXPECT_NE(file, kNoFile);
    char type[kMediaTypeSize] = "unset";
    MappedFile held;
    FetchedDetails details;
    FetchResult result = source->Fetch(url.c_str(), file, "local/page.html", type, &held, &details);
    EXPECT_TRUE(CloseOutputFile(file));
    *body = held.view() != nullptr
                ? std::string(reinterpret_cast<const char*>(held.view()), held.size())
                : testing_support::ReadFile(path);
    RemoveFile(path);
    if (mediaType != nullptr) *mediaType = type;
    if (finalUrl != nullptr) *finalUrl = details.finalUrl;
    return result;
  }

  // The run's files in the directory, the crawl's own aside: the pool's
  // temporary files.
  int TempFileCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      if (entry.path().filename().string().rfind("vdl", 0) == 0) ++count;
    }
    return count;
  }

  ScopedInternetLibrary library_;
  testing_support::ScopedTempDir temp_{"download_pool_test_"};
  NetworkPageSource network_{nullptr, nullptr, nullptr, nullptr};
};

// Whatever the order in which downloads finish, the crawl sees each one's
// reports and body when it takes it, exactly as a fetch of its own shows
// them.
TEST_F(DownloadPoolTest, TakenDownloadsShowWhatADirectFetchShows) {
  LoopbackServer server(Site);
  const std::vector<std::string> urls = {server.Url("/a"), server.Url("/big"), kRefusedUrl,
                                         server.Url("/b"), server.Url("/a?x"), server.Url("/dir")};
  std::string direct;
  std::vector<std::string> directBodies;
  std::vector<std::string> directFinals;
  {
    testing_support::CapturedReports reports;
    for (const std::string& url : urls) {
      std::string body;
      std::string last;
      Take(&network_, url, &body, nullptr, &last);
      directBodies.push_back(body);
      directFinals.push_back(last);
    }
    direct = reports.text();
  }
  ASSERT_NE(direct.find("Error reading"), std::string::npos) << direct;
  EXPECT_EQ(directFinals[0], urls[0]);
  EXPECT_EQ(directFinals[2], "");
  EXPECT_EQ(directFinals[5], server.Url("/dir/"));

  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 3, temp_.path().c_str());
  for (const std::string& url : urls)
    EXPECT_EQ(pool.Queue(url.c_str(), url.c_str()), DownloadPool::Queued::kQueued);
  // Queued already: refused.
  EXPECT_EQ(pool.Queue(urls[0].c_str(), "local/other"), DownloadPool::Queued::kAlready);
  EXPECT_EQ(pool.Queue(server.Url("/other").c_str(), urls[0].c_str()),
            DownloadPool::Queued::kAlready);
  // The downloads run ahead, but nothing is shown before it is taken.
  EXPECT_EQ(reports.text(), "");
  std::vector<FetchResult> results;
  for (size_t i = 0; i < urls.size(); ++i) {
    std::string body;
    std::string type;
    std::string last;
    results.push_back(Take(&pool, urls[i], &body, &type, &last));
    EXPECT_EQ(body, directBodies[i]) << urls[i];
    EXPECT_EQ(type, i == 1 || i == 2 ? "" : "text/html") << urls[i];
    EXPECT_EQ(last, directFinals[i]) << urls[i];
  }
  EXPECT_EQ(WithoutTimes(reports.text()), WithoutTimes(direct));
  EXPECT_EQ(results[1], FetchResult::kStored);
  EXPECT_EQ(results[2], FetchResult::kFailed);
  // Each URL was asked for once more, by the pool.
  EXPECT_EQ(server.requests().size(), 2 * (urls.size() - 1) + 2);
  // Taken downloads leave no temporary file behind but the empty one each
  // connection keeps for its next transfer.
  EXPECT_LE(TempFileCount(), 3);
}

// A URL that was not queued is fetched while the crawl waits, and one taken
// once is no longer queued: asking again fetches again, as a failed link's
// next occurrence must.
TEST_F(DownloadPoolTest, FetchesWhatWasNotQueuedAndEachQueuedDownloadOnce) {
  LoopbackServer server(Site);
  std::string body;
  std::string failure;
  {
    testing_support::CapturedReports reports;
    Take(&network_, kRefusedUrl, &body);
    failure = reports.text();
  }
  ASSERT_NE(failure.find("Error reading"), std::string::npos) << failure;

  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 2, temp_.path().c_str());
  std::string last;
  EXPECT_EQ(Take(&pool, server.Url("/direct"), &body, nullptr, &last), FetchResult::kStored);
  EXPECT_EQ(body, "page /direct");
  EXPECT_EQ(last, server.Url("/direct"));
  ASSERT_EQ(pool.Queue(kRefusedUrl, "local/gone"), DownloadPool::Queued::kQueued);
  EXPECT_EQ(Take(&pool, kRefusedUrl, &body), FetchResult::kFailed);
  EXPECT_EQ(Take(&pool, kRefusedUrl, &body), FetchResult::kFailed);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(WithoutTimes(reports.text()),
            WithoutTimes("Reading from " + server.Url("/direct") + " .\n" + failure + failure));
}

// At most kDownloadsPerConnection x N downloads wait. A temporary file
// exists only while a transfer runs or for a body too long to hold; a
// dropped download is thrown away with its file, and the pool's end removes
// the rest.
TEST_F(DownloadPoolTest, HoldsAtMostItsDownloadsPerConnection) {
  LoopbackServer server(Site);
  testing_support::CapturedReports reports;
  {
    DownloadPool pool(&network_, 2, temp_.path().c_str());
    int queued = 0;
    for (int i = 0; i < 3 * 2 * kDownloadsPerConnection; ++i) {
      std::string url = server.Url("/p" + std::to_string(i));
      if (pool.Queue(url.c_str(), url.c_str()) == DownloadPool::Queued::kQueued) ++queued;
    }
    EXPECT_EQ(queued, 2 * kDownloadsPerConnection);
    EXPECT_LE(TempFileCount(), 2);
    // A dropped download is not taken: asked for, it is fetched again.
    pool.Drop(server.Url("/p0").c_str());
    std::string body;
    EXPECT_EQ(Take(&pool, server.Url("/p0"), &body), FetchResult::kStored);
    EXPECT_EQ(body, "page /p0");
    // A taken one makes room.
    EXPECT_EQ(Take(&pool, server.Url("/p1"), &body), FetchResult::kStored);
    EXPECT_EQ(pool.Queue(server.Url("/again").c_str(), "local/again"),
              DownloadPool::Queued::kQueued);
    EXPECT_LE(TempFileCount(), 2);
    EXPECT_LE(pool.busiest(), 2);
  }
  EXPECT_EQ(TempFileCount(), 0);
  // Only the taken downloads were shown.
  EXPECT_EQ(reports.text(),
            "Reading from " + server.Url("/p0") + " .\nReading from " + server.Url("/p1") + " .\n");
}

// Pages that arrive ahead of the crawl are handed over once each to the
// caller that asks for them, also while it waits for a fetch, and what it
// queues from them runs ahead too: a chain of pages is fetched before the
// crawl asks for it, each page once. Links listed ahead take at most half
// of the pool.
class ChainCrawl : public PageSource {
 public:
  explicit ChainCrawl(DownloadPool* pool, LoopbackServer* server)
      : pool_(pool), server_(server) {}
  // The pool's fetch in steps, taking what arrives meanwhile.
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held, FetchedDetails* details) override {
    TakeArrivals();
    pool_->BeginFetch(url, file, outputPath, held);
    for (;;) {
      switch (pool_->Await(true)) {
        case DownloadPool::Waited::kDone:
          return pool_->EndFetch(mediaType, details);
        case DownloadPool::Waited::kArrival:
          TakeArrivals();
          break;
        case DownloadPool::Waited::kInterrupted:
          return FetchResult::kInterrupted;
      }
    }
  }
  void TakeArrivals() {
    Arrival arrival;
    while (pool_->TakeArrival(&arrival)) {
      EXPECT_TRUE(pool_->ReadArrival(&arrival));
      Arrived(arrival.url, arrival.page, arrival.body, arrival.size);
      pool_->EndArrival(&arrival);
    }
  }
  std::vector<std::string> offered;
  std::vector<DownloadPool::Queued> queued;
  int wideQueued = 0;

 private:
  void Arrived(const char* url, const ArrivedPage& page, const unsigned char* body,
               uint64_t size) {
    offered.push_back(url);
    std::string text(reinterpret_cast<const char*>(body), size);
    if (text.rfind("next ", 0) == 0) {
      std::string next = server_->Url(text.substr(5));
      DownloadPool::QueueOptions options;
      options.mayBePage = true;
      options.ahead = &page;
      queued.push_back(pool_->Queue(next.c_str(), next.c_str(), options));
    } else if (text == "wide") {
      DownloadPool::QueueOptions options;
      options.ahead = &page;
      for (int i = 0; i < 3 * pool_->capacity(); ++i) {
        std::string link = server_->Url("/wide/" + std::to_string(i));
        if (pool_->Queue(link.c_str(), link.c_str(), options) == DownloadPool::Queued::kQueued) {
          ++wideQueued;
        }
      }
    }
  }

  DownloadPool* pool_;
  LoopbackServer* server_;
};

Answer Chain(const std::string& target) {
  if (target == "/wide") return Answer{HttpResponse("wide", "Content-Type: text/html\r\n")};
  if (target.rfind("/chain/", 0) != 0) return Answer{HttpResponse("page " + target)};
  int n = std::stoi(target.substr(7));
  std::string body = n < 5 ? "next /chain/" + std::to_string(n + 1) : "end";
  return Answer{HttpResponse(body, "Content-Type: text/html\r\n")};
}

TEST_F(DownloadPoolTest, HandsArrivedPagesOverAndFetchesWhatIsListedAhead) {
  LoopbackServer server(Chain);
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 2, temp_.path().c_str());
  ChainCrawl crawl(&pool, &server);
  DownloadPool::QueueOptions page;
  page.mayBePage = true;
  const std::string first = server.Url("/chain/1");
  ASSERT_EQ(pool.Queue(first.c_str(), first.c_str(), page), DownloadPool::Queued::kQueued);
  // Not a page: never offered.
  const std::string image = server.Url("/image");
  ASSERT_EQ(pool.Queue(image.c_str(), image.c_str()), DownloadPool::Queued::kQueued);
  // The crawl's own fetches take what arrived meanwhile.
  std::string body;
  for (int i = 0; i < 500 && crawl.offered.size() < 5; ++i) {
    EXPECT_EQ(Take(&crawl, server.Url("/tick"), &body), FetchResult::kStored);
  }
  std::vector<std::string> chain;
  for (int n = 1; n <= 5; ++n) chain.push_back(server.Url("/chain/" + std::to_string(n)));
  EXPECT_EQ(crawl.offered, chain);
  EXPECT_EQ(crawl.queued, std::vector<DownloadPool::Queued>(4, DownloadPool::Queued::kQueued));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(Take(&pool, chain[n - 1], &body), FetchResult::kStored);
    EXPECT_EQ(body, n < 5 ? "next /chain/" + std::to_string(n + 1) : "end");
  }
  EXPECT_EQ(Take(&pool, image, &body), FetchResult::kStored);
  int chainRequests = 0;
  for (const auto& request : server.requests()) {
    if (request.head.rfind("GET /chain/", 0) == 0 || request.head.rfind("GET /image ", 0) == 0) {
      ++chainRequests;
    }
  }
  EXPECT_EQ(chainRequests, 6);

  // A page the crawl waits for is handed over before its fetch ends: its
  // links are on their way while the crawl reads it.
  const std::string again = server.Url("/chain/3?again");
  ASSERT_EQ(pool.Queue(again.c_str(), again.c_str(), page), DownloadPool::Queued::kQueued);
  EXPECT_EQ(Take(&crawl, again, &body), FetchResult::kStored);
  EXPECT_EQ(crawl.offered.back(), again);
  EXPECT_TRUE(pool.Holds(chain[3].c_str()));
  EXPECT_EQ(Take(&pool, chain[3], &body), FetchResult::kStored);

  // All of those taken: half the pool is there for links listed ahead.
  const std::string wide = server.Url("/wide");
  ASSERT_EQ(pool.Queue(wide.c_str(), wide.c_str(), page), DownloadPool::Queued::kQueued);
  for (int i = 0; i < 500 && crawl.wideQueued == 0; ++i) {
    EXPECT_EQ(Take(&crawl, server.Url("/tick"), &body), FetchResult::kStored);
  }
  EXPECT_EQ(crawl.wideQueued, pool.capacity() / 2);
}

// Reads each page as "media type:size:first bytes", noting where it ran.
class RecordingReader : public ArrivalReader {
 public:
  void Read(int worker, const char* url, const char*, const char* mediaType,
            const unsigned char* body, uint64_t size, std::string* reading) override {
    std::lock_guard<std::mutex> hold(lock_);
    urls.push_back(url);
    workers.insert(worker);
    if (std::this_thread::get_id() == crawl_) onCrawlThread = true;
    *reading = std::string(mediaType) + ":" + std::to_string(size) + ":" +
               std::string(reinterpret_cast<const char*>(body), size < 7 ? size : 7);
  }
  std::vector<std::string> urls;  // in the order the workers read them
  std::set<int> workers;
  bool onCrawlThread = false;

 private:
  std::mutex lock_;
  std::thread::id crawl_ = std::this_thread::get_id();
};

// Pages, held in memory or in their files, are read on the workers as they
// arrive, and the reading comes with the page, taken as an arrival or by
// the fetch that waits for it; nothing else is read, and nothing once the
// reader is taken away.
TEST_F(DownloadPoolTest, ReadsPagesOnTheWorkersAndHandsTheReadingsOver) {
  LoopbackServer server(Site);
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 2, temp_.path().c_str());
  RecordingReader reader;
  pool.SetArrivalReader(&reader);
  DownloadPool::QueueOptions page;
  page.mayBePage = true;
  const std::string a = server.Url("/a"), big = server.Url("/big"), image = server.Url("/i");
  const std::string ahead = server.Url("/ahead"), later = server.Url("/later");
  ASSERT_EQ(pool.Queue(a.c_str(), a.c_str(), page), DownloadPool::Queued::kQueued);
  ASSERT_EQ(pool.Queue(big.c_str(), big.c_str(), page), DownloadPool::Queued::kQueued);
  ASSERT_EQ(pool.Queue(image.c_str(), image.c_str()), DownloadPool::Queued::kQueued);
  ASSERT_EQ(pool.Queue(ahead.c_str(), ahead.c_str(), page), DownloadPool::Queued::kQueued);
  // Each fetch as the crawl makes it, asking for the reading.
  auto fetch = [&](const std::string& url) {
    char path[kPathSize];
    FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
    MappedFile held;
    char type[kMediaTypeSize];
    std::string reading = "unset";
    pool.BeginFetch(url.c_str(), file, url.c_str(), &held);
    EXPECT_EQ(pool.Await(false), DownloadPool::Waited::kDone);
    EXPECT_EQ(pool.EndFetch(type, nullptr, &reading), FetchResult::kStored) << url;
    CloseOutputFile(file);
    RemoveFile(path);
    return reading;
  };
  const std::string bigSize = std::to_string(kHeldPageSize + 5000);
  EXPECT_EQ(fetch(a), "text/html:7:page /a");
  EXPECT_EQ(fetch(big), ":" + bigSize + ":bbbbbbb");
  EXPECT_EQ(fetch(image), "");
  EXPECT_EQ(fetch(server.Url("/direct")), "");
  // The page that was not fetched yet is an arrival, with its reading.
  Arrival arrival;
  bool taken = false;
  for (int i = 0; i < 500 && !(taken = pool.TakeArrival(&arrival)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::string(arrival.url), ahead);
  ASSERT_NE(arrival.reading, nullptr);
  EXPECT_EQ(*arrival.reading, "text/html:11:page /a");
  pool.EndArrival(&arrival);
  pool.SetArrivalReader(nullptr);
  ASSERT_EQ(pool.Queue(later.c_str(), later.c_str(), page), DownloadPool::Queued::kQueued);
  EXPECT_EQ(fetch(later), "");
  std::set<std::string> read(reader.urls.begin(), reader.urls.end());
  EXPECT_EQ(reader.urls.size(), 3u);
  EXPECT_EQ(read, (std::set<std::string>{a, big, ahead}));
  EXPECT_FALSE(reader.onCrawlThread);
  for (int worker : reader.workers) EXPECT_TRUE(worker == 0 || worker == 1) << worker;
}

// N connections at most, each kept alive for the transfers that follow.
TEST_F(DownloadPoolTest, UsesAtMostItsConnectionsAndKeepsThemAlive) {
  LoopbackServer server(Site);
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 3, temp_.path().c_str());
  const int kPages = 30;
  int next = 0;
  for (int taken = 0; taken < kPages; ++taken) {
    while (next < kPages) {
      std::string url = server.Url("/p" + std::to_string(next));
      if (pool.Queue(url.c_str(), url.c_str()) != DownloadPool::Queued::kQueued) break;
      ++next;
    }
    std::string body;
    EXPECT_EQ(Take(&pool, server.Url("/p" + std::to_string(taken)), &body), FetchResult::kStored);
    EXPECT_EQ(body, "page /p" + std::to_string(taken));
  }
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kPages));
  EXPECT_LE(server.connectionCount(), 3);
  EXPECT_LE(pool.busiest(), 3);
}

// While the one connection is busy, what is queued waits; then the download
// the crawl waits for starts first, then the links of the innermost page,
// each page's in the order they were queued.
TEST_F(DownloadPoolTest, StartsWhatTheCrawlWaitsForThenTheInnermostPagesLinks) {
  std::atomic<bool> released{false};
  LoopbackServer server([&released](const std::string& target) {
    while (target == "/busy" && !released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Answer{HttpResponse("page " + target)};
  });
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 1, temp_.path().c_str());
  // Whatever happens below, the busy answer ends before the pool does.
  struct Release {
    std::atomic<bool>* released;
    ~Release() { *released = true; }
  } release{&released};
  ASSERT_EQ(pool.Queue(server.Url("/busy").c_str(), "local/busy"), DownloadPool::Queued::kQueued);
  for (int i = 0; i < 5000 && server.requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(server.requests().size(), 1u);
  const struct {
    const char* path;
    int depth;
  } kQueued[] = {{"/outer/1", 0}, {"/inner/1", 1}, {"/outer/2", 0}, {"/inner/2", 1}, {"/wanted", 0}};
  for (const auto& q : kQueued) {
    DownloadPool::QueueOptions options;
    options.depth = q.depth;
    EXPECT_EQ(pool.Queue(server.Url(q.path).c_str(), q.path, options),
              DownloadPool::Queued::kQueued);
  }
  // The crawl asks for the last one queued before the busy answer ends.
  char path[kPathSize];
  FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
  ASSERT_NE(file, kNoFile);
  MappedFile held;
  pool.BeginFetch(server.Url("/wanted").c_str(), file, "local/wanted", &held);
  released = true;
  ASSERT_EQ(pool.Await(false), DownloadPool::Waited::kDone);
  char type[kMediaTypeSize];
  EXPECT_EQ(pool.EndFetch(type, nullptr), FetchResult::kStored);
  EXPECT_TRUE(CloseOutputFile(file));
  RemoveFile(path);
  const std::vector<std::string> order = {"/busy",     "/wanted",  "/inner/1",
                                          "/inner/2", "/outer/1", "/outer/2"};
  std::string body;
  for (size_t i = 2; i < order.size(); ++i) {
    EXPECT_EQ(Take(&pool, server.Url(order[i]), &body), FetchResult::kStored);
  }
  EXPECT_EQ(Targets(server), order);
}

// Finished bodies are held in memory up to kHeldBodyBudget bytes together
// and the rest go to their files; a body taken gives its share back.
TEST_F(DownloadPoolTest, HoldsBodiesWithinTheirBudgetAndGivesTheirShareBack) {
  const std::string page(kHeldPageSize, 'h');
  LoopbackServer server([&page](const std::string&) {
    return Answer{HttpResponse(page, "Content-Type: text/html\r\n")};
  });
  testing_support::CapturedReports reports;
  const int connections = 3;
  DownloadPool pool(&network_, connections, temp_.path().c_str());
  const int heldAtOnce = static_cast<int>(kHeldBodyBudget / kHeldPageSize);
  const int total = heldAtOnce + 16;
  ASSERT_LE(total, pool.capacity());
  int next = 0;
  // Queues `count` pages and waits until they have all arrived.
  auto queueAndWait = [&](int count) {
    DownloadPool::QueueOptions options;
    options.mayBePage = true;
    for (int i = 0; i < count; ++i, ++next) {
      std::string url = server.Url("/p" + std::to_string(next));
      EXPECT_EQ(pool.Queue(url.c_str(), url.c_str(), options), DownloadPool::Queued::kQueued);
    }
    int arrived = 0;
    Arrival arrival;
    for (int i = 0; i < 10000 && arrived < count; ++i) {
      if (pool.TakeArrival(&arrival)) {
        ++arrived;
        pool.EndArrival(&arrival);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_EQ(arrived, count);
  };
  queueAndWait(total);
  // A held body leaves its file empty, kept by the connection for its next
  // transfer; the rest are in their files.
  EXPECT_GE(TempFileCount(), total - heldAtOnce);
  EXPECT_LE(TempFileCount(), total - heldAtOnce + connections);
  std::string body;
  for (int i = 0; i < total; ++i) {
    ASSERT_EQ(Take(&pool, server.Url("/p" + std::to_string(i)), &body), FetchResult::kStored);
    ASSERT_EQ(body, page);
  }
  // Everything taken: as many as before are held again.
  queueAndWait(heldAtOnce);
  EXPECT_LE(TempFileCount(), connections);
}

// A body that waits in the pool's own file is handed over in that file,
// which is the caller's from then on, even once the pool has gone; the
// caller's file stays empty. A body held in memory, or one fetched while the
// caller waited, comes in the caller's file as before.
TEST_F(DownloadPoolTest, HandsABodyInItsOwnFileOver) {
  LoopbackServer server(Site);
  testing_support::CapturedReports reports;
  const std::string big = server.Url("/big");
  const std::string small = server.Url("/a");
  std::vector<std::string> handedPaths;
  {
    DownloadPool pool(&network_, 2, temp_.path().c_str());
    ASSERT_EQ(pool.Queue(big.c_str(), "local/big"), DownloadPool::Queued::kQueued);
    ASSERT_EQ(pool.Queue(small.c_str(), "local/a"), DownloadPool::Queued::kQueued);
    const struct {
      std::string url;
      bool handed;
      std::string body;
    } kCases[] = {{big, true, std::string(kHeldPageSize + 5000, 'b')},
                  {small, false, "page /a"},
                  // Taken already: fetched while the caller waits.
                  {big, false, std::string(kHeldPageSize + 5000, 'b')}};
    for (const auto& c : kCases) {
      char path[kPathSize];
      FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
      ASSERT_NE(file, kNoFile);
      pool.BeginFetch(c.url.c_str(), file, "local/page", nullptr);
      ASSERT_EQ(pool.Await(false), DownloadPool::Waited::kDone) << c.url;
      HandedFile handed;
      char type[kMediaTypeSize];
      EXPECT_EQ(pool.EndFetch(type, nullptr, nullptr, &handed), FetchResult::kStored) << c.url;
      EXPECT_EQ(handed.file != kNoFile, c.handed) << c.url;
      EXPECT_TRUE(CloseOutputFile(file));
      if (handed.file != kNoFile) {
        EXPECT_TRUE(CloseOutputFile(handed.file));
        EXPECT_EQ(testing_support::ReadFile(path), "") << c.url;
        EXPECT_TRUE(testing_support::ReadFile(handed.path) == c.body) << c.url;
        handedPaths.push_back(handed.path);
      } else {
        EXPECT_TRUE(testing_support::ReadFile(path) == c.body) << c.url;
      }
      RemoveFile(path);
    }
  }
  ASSERT_EQ(handedPaths.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(handedPaths[0]));
  EXPECT_TRUE(RemoveFile(handedPaths[0].c_str()));
  EXPECT_EQ(TempFileCount(), 0);
}

// An interruption removes the pool's temporary files, the empty ones that
// idle connections keep for their next transfers too.
TEST_F(DownloadPoolTest, AnInterruptionRemovesTheFilesIdleConnectionsKeep) {
  LoopbackServer server(Site);
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 2, temp_.path().c_str());
  std::string body;
  for (const char* path : {"/a", "/b"}) {
    std::string url = server.Url(path);
    ASSERT_EQ(pool.Queue(url.c_str(), url.c_str()), DownloadPool::Queued::kQueued);
    EXPECT_EQ(Take(&pool, url, &body), FetchResult::kStored);
  }
  ASSERT_GT(TempFileCount(), 0);
  RemoveRegisteredTempFiles();
  EXPECT_EQ(TempFileCount(), 0);
}

// A source whose fetches wait until it is opened, and then fail.
class GatedSource : public PageSource {
 public:
  FetchResult Fetch(const char*, FileHandle, const char*, char* mediaType, MappedFile*,
                    FetchedDetails*) override {
    if (mediaType != nullptr) mediaType[0] = '\0';
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return FetchResult::kFailed;
  }
  bool WaitForStarted(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this, count] { return started_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
};

// The status line shows the downloads running and those queued or finished
// and not taken yet.
TEST_F(DownloadPoolTest, CountsItsRunningAndWaitingDownloadsInTheRunTally) {
  GatedSource source;
  ResetRunTally();
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back("http://h/p" + std::to_string(i));
  {
    testing_support::CapturedReports reports;
    DownloadPool pool(&source, 2, temp_.path().c_str());
    for (const std::string& url : urls) pool.Queue(url.c_str(), url.c_str());
    ASSERT_TRUE(source.WaitForStarted(2));
    RunTally tally = ReadRunTally();
    EXPECT_EQ(tally.downloadsRunning, 2);
    EXPECT_EQ(tally.downloadsWaiting, 3);
    source.Open();
    // Each download taken leaves the others running or waiting.
    for (size_t i = 0; i < urls.size(); ++i) {
      std::string body;
      EXPECT_EQ(Take(&pool, urls[i], &body), FetchResult::kFailed);
      tally = ReadRunTally();
      EXPECT_EQ(tally.downloadsRunning + tally.downloadsWaiting, static_cast<int>(4 - i)) << i;
    }
  }
  RunTally tally = ReadRunTally();
  EXPECT_EQ(tally.downloadsRunning, 0);
  EXPECT_EQ(tally.downloadsWaiting, 0);
  ResetRunTally();
}

// A download dropped while its transfer runs keeps its room until the
// transfer has ended, and then gives it back.
TEST_F(DownloadPoolTest, ADownloadDroppedWhileItRunsGivesItsRoomBackOnceEnded) {
  GatedSource source;
  testing_support::CapturedReports reports;
  DownloadPool pool(&source, 2, temp_.path().c_str());
  ASSERT_EQ(pool.Queue("http://h/running", "local/running"), DownloadPool::Queued::kQueued);
  ASSERT_TRUE(source.WaitForStarted(1));
  pool.Drop("http://h/running");
  EXPECT_FALSE(pool.Holds("http://h/running"));
  int queued = 0;
  for (int i = 0; i <= pool.capacity(); ++i) {
    std::string url = "http://h/q" + std::to_string(i);
    if (pool.Queue(url.c_str(), url.c_str()) == DownloadPool::Queued::kQueued) ++queued;
  }
  EXPECT_EQ(queued, pool.capacity() - 1);
  // Every fetch fails from now on; the ones queued stay to be taken.
  source.Open();
  bool room = false;
  for (int i = 0; i < 5000 && !room; ++i) {
    room = pool.Queue("http://h/later", "local/later") == DownloadPool::Queued::kQueued;
    if (!room) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(room);
}

// Answers every URL at once with a short body, without a network.
class InstantSource final : public PageSource {
 public:
  FetchResult Fetch(const char*, FileHandle file, const char*, char* mediaType, MappedFile*,
                    FetchedDetails*) override {
    mediaType[0] = '\0';
    // Transfers end at staggered times.
    unsigned n = calls_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds((n * 37) % 150));
    return WriteFileBytes(file, "body", 4) ? FetchResult::kStored : FetchResult::kFailed;
  }

 private:
  std::atomic<unsigned> calls_{0};
};

// Downloads queued in bursts all start, however the idle connections'
// watching and waking interleave: a wake-up meant for a connection that was
// watching without sleeping must not leave the sleeping ones unwoken for
// good. Three crawls run side by side, so that their connections' turns
// interleave more ways; a crawl that never ends its rounds is the fault,
// which the watchdog reports instead of hanging.
TEST_F(DownloadPoolTest, DownloadsQueuedInBurstsAllStart) {
  constexpr int kRounds = 2000;
  constexpr int kCrawls = 3;
  std::atomic<int> rounds{0};
  std::atomic<bool> failed{false};
  // The pools are made and ended on this thread, which registers their
  // clean-ups as the crawl's thread does; each crawl thread drives one.
  InstantSource sources[kCrawls];
  std::vector<std::unique_ptr<DownloadPool>> pools;
  for (InstantSource& source : sources) {
    pools.push_back(std::make_unique<DownloadPool>(&source, 2, temp_.path().c_str()));
  }
  std::vector<std::thread> crawls;
  for (int c = 0; c < kCrawls; ++c) {
    crawls.emplace_back([&, c] {
      DownloadPool& pool = *pools[c];
      // Each burst is queued while the one before is still being fetched,
      // so that connections come back for more while others watch.
      std::vector<std::string> previous;
      for (int round = 0; round <= kRounds; ++round) {
        std::vector<std::string> urls;
        for (int k = 0; round < kRounds && k < 3; ++k) {
          urls.push_back("http://example.test/" + std::to_string(c) + "/" +
                         std::to_string(round) + "/" + std::to_string(k));
          if (pool.Queue(urls.back().c_str(), urls.back().c_str()) !=
              DownloadPool::Queued::kQueued) {
            failed = true;
          }
        }
        for (const std::string& url : previous) {
          std::string body;
          if (Take(&pool, url, &body) != FetchResult::kStored || body != "body") failed = true;
        }
        previous = urls;
        // Now and then every connection goes to sleep before the next burst.
        if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        ++rounds;
      }
    });
  }
  const int total = kCrawls * (kRounds + 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  while (rounds < total && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (rounds < total) {
    std::fprintf(stderr, "stuck after %d of %d rounds: a queued download never started\n",
                 rounds.load(), total);
    std::_Exit(1);
  }
  for (std::thread& crawl : crawls) crawl.join();
  pools.clear();
  EXPECT_FALSE(failed);
}

}  // namespace
