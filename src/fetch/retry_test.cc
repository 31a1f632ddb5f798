#include "fetch/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "fetch/fetcher.h"
#include "fetch/internet.h"
#include "support/file_services.h"
#include "testing/loopback_server.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::Answer;
using testing_support::HttpResponse;
using testing_support::LoopbackServer;

TEST(RetryTest, BackoffDoublesFromOneSecondUpToAMinute) {
  const int64_t kExpected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (int tries = 1; tries <= 9; ++tries) {
    EXPECT_EQ(BackoffMilliseconds(tries), kExpected[tries - 1]) << tries;
  }
  EXPECT_EQ(BackoffMilliseconds(19), 60000);
}

TEST(RetryTest, RetryAfterIsSecondsOrADateAhead) {
  // 1994-11-06 08:49:37 UTC.
  const int64_t now = 784111777;
  static const struct {
    const char* value;
    int64_t milliseconds;
  } kCases[] = {
      {"0", 0},
      {"1", 1000},
      {" 120 ", 120000},
      {"301", 301000},
      {"99999999999999999999", 1000000000000LL},
      {"Sun, 06 Nov 1994 08:49:40 GMT", 3000},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60000},
      {"Sun Nov  6 08:49:39 1994", 2000},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400000},
      // A date that is not ahead names no wait: the back-off stands.
      {"Sun, 06 Nov 1994 08:49:37 GMT", -1},
      {"Thu, 01 Jan 1970 00:00:00 GMT", -1},
      // Not a wait at all.
      {"-5", -1},
      {"soon", -1},
      {"", -1},
      {"1.5", -1},
      {"5 s", -1},
      {"Sun, 06 Nov 1994 08:49:37", -1},
      {"Sun, 06 Nov 1994 25:49:37 GMT", -1},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadRetryAfter(c.value, now), c.milliseconds) << c.value;
  }
}

FetchedDetails Failed(bool transient, int64_t retryAfter = -1) {
  FetchedDetails details;
  details.transient = transient;
  details.retryAfter = retryAfter;
  return details;
}

TEST(RetryTest, NextTryWaitsForTheServerOrBacksOff) {
  const char* url = "http://h/a.html";
  static const struct {
    const char* name;
    FetchedDetails details;
    int triesMade;
    int maxTries;
    int64_t least;  // -1: no next try
    int64_t most;
  } kCases[] = {
      {"a lasting failure", Failed(false), 1, 5, -1, -1},
      {"the tries used up", Failed(true), 3, 3, -1, -1},
      {"one try only", Failed(true), 1, 1, -1, -1},
      {"the first back-off", Failed(true), 1, 5, 1000, 1250},
      {"the third back-off", Failed(true), 3, 5, 4000, 5000},
      {"the longest back-off", Failed(true), 10, 20, 60000, 75000},
      {"the server's wait", Failed(true, 2500), 1, 5, 2500, 2500},
      {"no wait at all", Failed(true, 0), 1, 5, 0, 0},
      {"the longest wait taken", Failed(true, 300000), 1, 5, 300000, 300000},
      {"a longer wait ends the tries", Failed(true, 300001), 1, 5, -1, -1},
  };
  for (const auto& c : kCases) {
    int64_t wait = NextTryWait(url, c.details, c.triesMade, c.maxTries);
    EXPECT_GE(wait, c.least) << c.name;
    EXPECT_LE(wait, c.most) << c.name;
    // The same URL and try wait alike in every run.
    EXPECT_EQ(NextTryWait(url, c.details, c.triesMade, c.maxTries), wait) << c.name;
  }
  // Downloads that failed together do not all come back at once.
  std::vector<int64_t> waits;
  for (int i = 0; i < 8; ++i) {
    std::string other = "http://h/" + std::to_string(i) + ".html";
    waits.push_back(NextTryWait(other.c_str(), Failed(true), 1, 2));
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_GT(std::unique(waits.begin(), waits.end()) - waits.begin(), 1);
}

TEST(FormatWait, ShowsSecondsWithTheirDecimals) {
  static const struct {
    int64_t milliseconds;
    const char* shown;
  } kCases[] = {{0, "0"}, {1000, "1"}, {1250, "1.25"}, {500, "0.5"}, {75000, "75"}, {1, "0.001"}};
  for (const auto& c : kCases) {
    char out[32];
    FormatWait(c.milliseconds, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.milliseconds;
  }
}

// Answers each target with its answers in turn, the last one again and
// again; an unknown target gets a page of its name.
class Script {
 public:
  explicit Script(std::map<std::string, std::vector<Answer>> answers)
      : answers_(std::move(answers)) {}
  Answer Next(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = answers_.find(target);
    if (found == answers_.end()) return Answer{HttpResponse("page " + target)};
    int& at = asked_[target];
    size_t last = found->second.size() - 1;
    size_t next = static_cast<size_t>(at++);
    return found->second[next < last ? next : last];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::map<std::string, int> asked_;
};

// The reports with the servers' ports, which differ between two servers,
// left out.
std::string WithoutPort(const std::string& text) {
  return std::regex_replace(text, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
}

class RetryFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  // Fetches `url` through `source` into a new temporary file; `*body`
  // receives what the file holds.
  FetchResult Take(PageSource* source, const std::string& url, std::string* body) {
    char path[kPathSize];
    FileHandle file = CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path);
    EXPECT_NE(file, kNoFile);
    char type[kMediaTypeSize];
    FetchResult result =
        source->Fetch(url.c_str(), file, "local/page.html", type, nullptr, nullptr);
    EXPECT_TRUE(CloseOutputFile(file));
    *body = testing_support::ReadFile(path);
    RemoveFile(path);
    return result;
  }

  ScopedInternetLibrary library_;
  testing_support::ScopedTempDir temp_{"retry_test_"};
  NetworkPageSource network_{nullptr, nullptr, nullptr, nullptr};
};

// The answers of the two tests below: a 503 that asks for no wait, then
// the page; a body cut short, then the page; a 503 with a wait too long; a
// 404, which is stored and not tried again.
std::map<std::string, std::vector<Answer>> Flaky() {
  return {
      {"/busy",
       {Answer{HttpResponse("busy", "Retry-After: 0\r\n", "503 Busy")},
        Answer{HttpResponse("page busy")}}},
      {"/cut",
       {Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true},
        Answer{HttpResponse("whole")}}},
      {"/later", {Answer{HttpResponse("later", "Retry-After: 301\r\n", "503 Busy")}}},
      {"/gone", {Answer{HttpResponse("gone", "", "404 Not Found")}}},
  };
}

// A try followed by another shows one line in place of its reports; the
// last try shows what a single fetch shows; what a try that broke off wrote
// is not kept.
TEST_F(RetryFetchTest, EachRetryShowsOneLineAndTheLastTryItsReports) {
  Script script(Flaky());
  LoopbackServer server([&](const std::string& target) { return script.Next(target); });
  RetryingSource source(&network_, 3);
  testing_support::CapturedReports reports;
  std::string body;
  EXPECT_EQ(Take(&source, server.Url("/busy"), &body), FetchResult::kStored);
  EXPECT_EQ(body, "page busy");
  EXPECT_EQ(reports.TakeText(), "Will try " + server.Url("/busy") +
                                    " again in 0 s (try 2 of 3): the server answered 503\n"
                                    "Reading from " +
                                    server.Url("/busy") + " .\n");

  // Waits a back-off of 1 to 1.25 s.
  EXPECT_EQ(Take(&source, server.Url("/cut"), &body), FetchResult::kStored);
  EXPECT_EQ(body, "whole");
  std::string cut = reports.TakeText();
  EXPECT_EQ(cut.rfind("Will try " + server.Url("/cut") + " again in 1", 0), 0u) << cut;
  EXPECT_NE(cut.find(" s (try 2 of 3): "), std::string::npos) << cut;
  EXPECT_EQ(cut.find("Error reading"), std::string::npos) << cut;

  // A wait beyond 300 s, and a lasting answer, end the tries at once.
  EXPECT_EQ(Take(&source, server.Url("/later"), &body), FetchResult::kFailed);
  EXPECT_EQ(reports.TakeText(),
            "Error reading " + server.Url("/later") + "\nThe server answered 503\n");
  EXPECT_EQ(Take(&source, server.Url("/gone"), &body), FetchResult::kStored);
  EXPECT_EQ(body, "gone");
  EXPECT_EQ(reports.TakeText(), "Reading from " + server.Url("/gone") + " .\n");
  EXPECT_EQ(server.requests().size(), 6u);
}

// The tries of downloads that run ahead show, when the crawl takes them,
// exactly what the same tries show one download at a time; a download
// waiting for its next try leaves its connection to the others.
TEST_F(RetryFetchTest, ThePoolTriesAgainAndShowsWhatOneAtATimeShows) {
  const std::vector<std::string> targets = {"/busy", "/a", "/later", "/gone", "/b"};
  std::string alone;
  {
    Script script(Flaky());
    LoopbackServer server([&](const std::string& target) { return script.Next(target); });
    RetryingSource source(&network_, 2);
    testing_support::CapturedReports reports;
    for (const std::string& target : targets) {
      std::string body;
      Take(&source, server.Url(target), &body);
    }
    alone = reports.text();
  }
  Script script(Flaky());
  LoopbackServer server([&](const std::string& target) { return script.Next(target); });
  testing_support::CapturedReports reports;
  DownloadPool pool(&network_, 2, temp_.path().c_str(), 2);
  for (const std::string& target : targets) {
    std::string url = server.Url(target);
    EXPECT_EQ(pool.Queue(url.c_str(), url.c_str()), DownloadPool::Queued::kQueued);
  }
  std::vector<std::string> bodies;
  for (const std::string& target : targets) {
    std::string body;
    Take(&pool, server.Url(target), &body);
    bodies.push_back(body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"page busy", "page /a", "", "gone", "page /b"}));
  EXPECT_EQ(WithoutPort(reports.text()), WithoutPort(alone));
  EXPECT_NE(alone.find("Will try"), std::string::npos) << alone;
  EXPECT_EQ(server.requests().size(), 6u);

  // One that was not queued goes into the crawl's own file, which a try
  // that broke off leaves empty for the next.
  std::string body;
  EXPECT_EQ(Take(&pool, server.Url("/cut"), &body), FetchResult::kStored);
  EXPECT_EQ(body, "whole");
  EXPECT_EQ(server.requests().size(), 8u);
}

}  // namespace
