#include "crawl/link_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_services.h"
#include "testing/test_support.h"

namespace {

using testing_support::WriteFile;

// Records every link a listing gives as "url local-path-below-the-target".
class Recorder final : public LinkTaker {
 public:
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {}
  bool Take(const char* url, const char* localPath, bool) override {
    std::string below = localPath;
    if (below.compare(0, dir_.size(), dir_) == 0) below.erase(0, dir_.size());
    for (char& c : below) {
      if (c == kDirectorySeparator) c = '/';
    }
    taken.push_back(std::string(url) + " " + below);
    paths.push_back(localPath);
    return true;
  }
  std::vector<std::string> taken;
  std::vector<std::string> paths;

 private:
  std::string dir_;
};

class LinkRulesTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    std::memset(&settings_, 0, sizeof settings_);
    std::snprintf(settings_.RootUrl, sizeof settings_.RootUrl, "%s", "http://site/d/");
    std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s", dir_.c_str());
    std::snprintf(settings_.AbsoluteTarget, sizeof settings_.AbsoluteTarget, "%s", dir_.c_str());
    settings_.Browsable = GetParam();
    settings_.Connections = 4;
  }
  std::vector<std::string> List(const LinkRules& rules, const std::string& page,
                                Recorder* recorder) {
    rules.ListLinks(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                    rules.StartScanner(), "http://site/d/", &memo_, recorder);
    return recorder->taken;
  }

  // Kept from one listing to the next, as a listing's caller keeps it.
  LinkMemo memo_;
  testing_support::ScopedTempDir temp_{"vdlrules"};
  std::string dir_;
  RunSettings settings_;
};

// A listing depends on the page alone: the same links, however often it is
// listed (the second time from the memo) and whatever the run has stored,
// seen fail or found a directory for meanwhile; whether the crawl still
// wants a link, and under which local path, is asked apart.
TEST_P(LinkRulesTest, ListingDependsOnThePageAloneAndWantedOnTheRun) {
  LocalStore store({settings_.TargetDirectory, settings_.AbsoluteTarget});
  std::unique_ptr<LinkRules> rules = ChooseLinkRules(settings_, &store);
  ASSERT_TRUE(rules->ListsAhead());
  const std::string page =
      "<a href=\"a.html\">a</a> <img src=\"i.gif\"> <a href=\"a.html\">again</a> "
      "<a href=\"http://elsewhere/x.html\">out</a> <a href=\"LICENSE\">l</a>";
  const char* urls[] = {"http://site/d/a.html", "http://site/d/i.gif", "http://site/d/a.html",
                        "http://site/d/LICENSE"};
  Recorder first(dir_);
  std::vector<std::string> listed = List(*rules, page, &first);
  // A plain mirror takes "LICENSE" for a directory, made, never fetched.
  ASSERT_EQ(listed.size(), GetParam() ? 4u : 3u) << (listed.empty() ? "" : listed[0]);
  char wanted[kPathSize];
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].substr(0, listed[i].find(' ')), urls[i]);
    EXPECT_TRUE(rules->Want(urls[i], first.paths[i].c_str(), wanted)) << urls[i];
    EXPECT_EQ(std::string(wanted), first.paths[i]);
  }

  // a.html is stored; i.gif fails; a directory stands where LICENSE would go.
  WriteFile(first.paths[0], "stored");
  ASSERT_TRUE(store.IsPresent(first.paths[0].c_str()));
  rules->RememberFailure(urls[1]);
  ASSERT_TRUE(MakeDirectoryTreeBelow(dir_.c_str(), "LICENSE"));

  Recorder second(dir_);
  EXPECT_EQ(List(*rules, page, &second), listed);
  EXPECT_FALSE(rules->Want(urls[0], first.paths[0].c_str(), wanted));
  // Only the mode that remembers failures stops wanting what failed.
  EXPECT_EQ(rules->Want(urls[1], first.paths[1].c_str(), wanted), !GetParam());
  // The directory leaves the listed name as it was: the crawl, not the
  // listing, names the directory's page.
  if (GetParam()) {
    EXPECT_TRUE(rules->Want(urls[3], first.paths[3].c_str(), wanted));
    EXPECT_EQ(std::string(wanted), first.paths[3]);
  }
}

// A link rewritten to a page that is in progress is answered from the
// rules' memory while the page is known, and decided again once the run no
// longer knows it (its output could not be put in place).
TEST_P(LinkRulesTest, AForgottenCopyIsDecidedAgain) {
  LocalStore store({settings_.TargetDirectory, settings_.AbsoluteTarget});
  std::unique_ptr<LinkRules> rules = ChooseLinkRules(settings_, &store);
  const std::string pagePath = dir_ + kDirectorySeparator + "index.html";
  PendingLink link;
  link.kind = LinkKind::kHref;
  link.scanner = GetParam() ? PageScanner::kMarkup : PageScanner::kKeywords;
  link.place.slot.quote = ValueQuote::kDouble;
  link.pagePath = pagePath.c_str();
  std::snprintf(link.linkText, sizeof link.linkText, "%s", "a.html");
  const char* base = "http://site/d/";
  char replacement[kReplacementSize];
  LinkReading reading;
  ASSERT_EQ(rules->Recall(link, base, &reading, replacement), LinkRules::Recalled::kUnknown);
  char url[kUrlSize];
  ASSERT_EQ(rules->Resolve(link, base, &reading, url), LinkRules::Resolution::kResolved);
  char localPath[kPathSize];
  ASSERT_TRUE(rules->Name(url, localPath));
  PendingOutput none;
  char temp[kPathSize];
  ScopedFile output;
  ASSERT_EQ(store.BeginPageOutput(localPath, &none, temp, &output), PageOutputStart::kReady);
  ASSERT_EQ(rules->Rewrite(link, base, reading, url, LinkOutcome::kCopied, localPath, replacement),
            LinkDecision::kReplace);
  const std::string rewritten = replacement;
  ASSERT_EQ(rules->Recall(link, base, &reading, replacement), LinkRules::Recalled::kReplaced);
  EXPECT_EQ(std::string(replacement), rewritten);

  output.Close();
  EXPECT_FALSE(store.EndPageOutput(localPath, temp, false));
  RemoveFile(temp);
  EXPECT_EQ(rules->Recall(link, base, &reading, replacement), LinkRules::Recalled::kUnknown);
}

INSTANTIATE_TEST_SUITE_P(BothModes, LinkRulesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Browsable" : "Keywords");
                         });

}  // namespace
