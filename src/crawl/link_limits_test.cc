/*
 * Checks how the crawl's limits decide whether a download may start or be queued, with no network:
 * a page source that gives one canned answer stands in for the site. Each test fills in zeroed
 * settings before it builds the limits, because the constructor copies the depth, quota and robots
 * switch. The robots tests then ask about URLs in a chosen order, since the first question that
 * fetches fixes the rules for the rest, and compare the decisions, the requests recorded and the
 * text reported.
 */
#include "crawl/link_limits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

// Answers every robots.txt with one canned answer and records what was
// asked for.
class CannedAnswers : public PageSource {
 public:
  FetchResult Fetch(const char* url, FileHandle file, const char*, char* mediaType, MappedFile*,
                    FetchedDetails* details) override {
    asked.push_back(url);
    // Written whatever `result` says, so a failed fetch can still leave part of a body in the
    // file.
    if (!body.empty()) WriteFileBytes(file, body.data(), body.size());
    mediaType[0] = '\0';
    if (details != nullptr) details->status = answerStatus;
    return result;
  }

  FetchResult result = FetchResult::kStored;
  int answerStatus = 200;
  std::string body;
  std::vector<std::string> asked;
};

class LinkLimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    target_ = temp_.path();
    ASSERT_FALSE(target_.empty());
    // All zero means no limit: no depth limit, a quota of 0 and robots.txt not obeyed.
    std::memset(&settings_, 0, sizeof settings_);
  }
  // Names of the files left in the target directory.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing_support::ScopedTempDir temp_{"vdllimits"};
  std::string target_;
  RunSettings settings_;
};

// How each answer to robots.txt decides for the whole origin.
TEST_F(LinkLimitsTest, TheAnswerToRobotsTxtDecidesForItsOrigin) {
  const std::string unreadable =
      "The robots.txt of http://site:8080 could not be read: nothing more is requested from "
      "there\n";
  // The status and the fetch result decide together. The 404 case carries "Disallow: /" to show
  // that such a body is not read, and status 0 fits neither the reading nor the allowing branch,
  // so it ends in a refusal and a report.
  static const struct {
    const char* name;
    FetchResult result;
    int status;
    const char* body;
    bool allowsPublic;
    bool allowsPrivate;
    bool reported;
  } kCases[] = {
      {"rules", FetchResult::kStored, 200, "User-agent: *\nDisallow: /private/\n", true, false,
       false},
      {"an empty file", FetchResult::kFailed, 200, "", true, true, false},
      {"a page that is not there", FetchResult::kStored, 404, "Disallow: /\n", true, true, false},
      {"asked to wait", FetchResult::kFailed, 429, "", true, true, false},
      {"a server error", FetchResult::kFailed, 503, "", false, false, true},
      {"no answer", FetchResult::kFailed, 0, "", false, false, true},
      {"a body that broke off", FetchResult::kFailed, 0, "User-agent: *\n", false, false, true},
  };
  for (const auto& c : kCases) {
    settings_.ObeyRobots = true;
    // Built anew for each case, because the limits keep an origin's rules once they have them and
    // the first answer would otherwise decide the later cases.
    LocalStore store({target_.c_str(), ""});
    CannedAnswers source;
    source.result = c.result;
    source.answerStatus = c.status;
    source.body = c.body;
    LinkLimits limits(settings_, &store, &source);
    testing_support::CapturedReports reports;
    // Must come before the first MayFetch: the origin's rules are not known yet, so queueing is
    // refused in each case, even where the answer will allow everything.
    EXPECT_EQ(limits.MayQueue("http://site:8080/public.html", 1), false) << c.name;
    EXPECT_EQ(limits.MayFetch("http://site:8080/public.html", 1), c.allowsPublic) << c.name;
    EXPECT_EQ(limits.MayFetch("HTTP://SITE:8080/private/a.html", 1), c.allowsPrivate) << c.name;
    EXPECT_EQ(limits.MayQueue("http://site:8080/private/b.html", 1), c.allowsPrivate) << c.name;
    // Asked for once, from the origin of the first URL, its user-info kept.
    EXPECT_EQ(source.asked, std::vector<std::string>{"http://site:8080/robots.txt"}) << c.name;
    EXPECT_EQ(reports.TakeText(), c.reported ? unreadable : "") << c.name;
    // Another origin has rules of its own.
    source.result = FetchResult::kFailed;
    // Without :8080 the key differs, so a second request is made. User-info is no part of the key,
    // but it is copied into the robots.txt URL with the rest of the authority.
    source.answerStatus = 404;
    EXPECT_TRUE(limits.MayFetch("http://u:pw@site/private/a.html", 1)) << c.name;
    EXPECT_EQ(source.asked.back(), "http://u:pw@site/robots.txt") << c.name;
    // Nothing of the file stays behind.
    EXPECT_EQ(Left(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(LinkLimitsTest, TheStartingPageMeetsTheRulesFirst) {
  settings_.ObeyRobots = true;
  LocalStore store({target_.c_str(), ""});
  CannedAnswers source;
  source.body = "User-agent: *\nDisallow: /site/\n";
  LinkLimits limits(settings_, &store, &source);
  testing_support::CapturedReports reports;
  EXPECT_FALSE(limits.MayFetchStart("http://h/site/index.html"));
  EXPECT_EQ(reports.TakeText(),
            "The robots.txt of its site excludes the starting URL http://h/site/index.html\n");
  EXPECT_TRUE(limits.MayFetchStart("http://h/other/index.html"));
  // The second question was answered from the rules kept by the first.
  EXPECT_EQ(source.asked.size(), 1u);
}

TEST_F(LinkLimitsTest, DepthAndQuota) {
  LocalStore store({target_.c_str(), ""});
  CannedAnswers source;
  settings_.LimitsDepth = true;
  settings_.MaxDepth = 2;
  settings_.Quota = 100;
  LinkLimits limits(settings_, &store, &source);
  EXPECT_TRUE(limits.active());
  EXPECT_FALSE(limits.allowsRunningAhead());
  EXPECT_TRUE(limits.MayFetch("http://h/a", 2));
  // Refused for its depth, before the quota is looked at, so this refusal does not count as the
  // quota ending the run.
  EXPECT_FALSE(limits.MayFetch("http://h/a", 3));
  // Nothing is queued ahead under a quota.
  EXPECT_FALSE(limits.MayQueue("http://h/a", 1));
  limits.Stored(99);
  // 99 of 100 bytes are used, so a download may still start, whatever its size; one byte more
  // reaches the quota and the next is refused.
  EXPECT_TRUE(limits.MayFetch("http://h/a", 1));
  testing_support::CapturedReports reports;
  // Silent until the quota has actually refused a download.
  limits.ReportEnd();
  EXPECT_EQ(reports.TakeText(), "");
  limits.Stored(1);
  EXPECT_FALSE(limits.MayFetch("http://h/a", 1));
  limits.ReportEnd();
  EXPECT_EQ(reports.TakeText(),
            "The quota of 100 bytes is used up: no more downloads were started\n");
  EXPECT_TRUE(source.asked.empty());

  RunSettings depthOnly;
  std::memset(&depthOnly, 0, sizeof depthOnly);
  depthOnly.LimitsDepth = true;
  // With LimitsDepth set, 0 is a real limit that refuses even the starting page's links, at depth
  // 1.
  depthOnly.MaxDepth = 0;
  LinkLimits shallow(depthOnly, &store, &source);
  EXPECT_TRUE(shallow.allowsRunningAhead());
  EXPECT_FALSE(shallow.MayFetch("http://h/a", 1));
  // Ahead of the crawl a depth that is not known is too deep.
  EXPECT_FALSE(shallow.MayQueue("http://h/a", 0));

  RunSettings none;
  std::memset(&none, 0, sizeof none);
  LinkLimits unlimited(none, &store, &source);
  EXPECT_FALSE(unlimited.active());
  EXPECT_TRUE(unlimited.MayFetch("http://h/a", 1000));
  EXPECT_TRUE(unlimited.MayQueue("http://h/a", 0));
}

}  // namespace
