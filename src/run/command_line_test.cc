#include "run/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

// Runs ParseCommandLine on a private copy of an argument vector, with
// "{tmp}", "{file}" and "{missing}" standing for a temporary directory, a
// plain file in it and a name that does not exist.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = temp_.path();
    ASSERT_FALSE(tmp_.empty());
    ASSERT_TRUE(testing_support::WriteFile(tmp_ + "/plain", ""));
  }

  std::string Expand(const std::string& text) const {
    static const struct {
      const char* name;
      const char* suffix;
    } kPlaceholders[] = {{"{tmp}", ""}, {"{file}", "/plain"}, {"{missing}", "/missing"}};
    std::string result = text;
    for (const auto& p : kPlaceholders) {
      for (size_t at; (at = result.find(p.name)) != std::string::npos;) {
        result.replace(at, std::strlen(p.name), tmp_ + p.suffix);
      }
    }
    return result;
  }

  // Parses "vandrel" followed by `args`; the stdout text goes to output_.
  int Parse(const std::vector<std::string>& args) {
    storage_.clear();
    storage_.push_back("vandrel");
    for (const std::string& a : args) storage_.push_back(Expand(a));
    argv_.clear();
    for (std::string& s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status =
        ParseCommandLine(static_cast<int>(storage_.size()), argv_.data(), &settings_, &startUrl_);
    output_ = testing::internal::GetCapturedStdout();
    return status;
  }

  static std::string Join(const char (*slots)[kIncludePrefixSize], int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += (i ? "|" : "") + std::string(slots[i]);
    return joined;
  }
  static std::string Join(const char (*slots)[kExcludedSuffixSize], int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += (i ? "|" : "") + std::string(slots[i]);
    return joined;
  }

  static std::string Show(const char* text) {
    if (text == nullptr) return "-";
    return text[0] == '\0' ? "''" : text;
  }

  // The parsed settings and starting URL in the form the tables use.
  std::string Describe() const {
    std::string includes = Join(settings_.IncludePrefixes, settings_.IncludePrefixCount);
    std::string excludes = Join(settings_.ExcludedSuffixes, settings_.ExcludedSuffixCount);
    const char* user = settings_.HasCredentials ? settings_.UserName : nullptr;
    const char* password = settings_.HasCredentials ? settings_.Password : nullptr;
    return Show(startUrl_) + " " + Show(settings_.RootUrl) + " " + Show(settings_.TargetDirectory) +
           " " + Show(settings_.Proxy) + " " + Show(includes.c_str()) + " " +
           Show(excludes.c_str()) + " " + Show(user) + " " + Show(password);
  }

  testing_support::ScopedTempDir temp_{"vandrel-cl-"};
  std::string tmp_;
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  RunSettings settings_;
  const char* startUrl_ = nullptr;
  std::string output_;
};

constexpr const char kUrlMessage[] =
    "Please entry the url in the form http://site/path/, i.e. with a terminating '/'\n";

TEST_F(CommandLineTest, RefusalsAndHelpRequests) {
  static const struct {
    std::vector<std::string> args;
    const char* output;
    int status;
  } kCases[] = {
      {{}, kUsageText, 2},
      {{"-?"}, kUsageText, 0},
      {{"/?"}, kUsageText, 0},
      {{"-?x"}, kUsageText, 2},
      {{"?"}, kUsageText, 2},
      {{"http://site/"}, kUsageText, 2},
      {{"-?", "http://site/", "{tmp}"}, kUsageText, 2},
      {{"-xgif", "-?", "http://site/", "{tmp}"}, kUsageText, 2},
      {{"-q", "http://site/", "{tmp}"}, "Unknown flag \"-q\"\n", 2},
      {{"-xgif", "-q", "http://site/", "{tmp}"}, "Unknown flag \"-q\"\n", 2},
      {{"-", "http://site/", "{tmp}"}, "Unknown flag \"-\"\n", 2},
      {{"-Q", "http://site/", "{tmp}"}, "Unknown flag \"-Q\"\n", 2},
      {{"--p", "http://site/", "{tmp}"}, "Unknown flag \"--p\"\n", 2},
      // Options that leave fewer than two arguments.
      {{"-xgif", "-pproxy"}, kUsageText, 2},
      {{"-xgif", "http://site/"}, kUsageText, 2},
      {{"-p", "http://site/"}, kUsageText, 2},
      // The URL check comes before the directory checks.
      {{"site", "{tmp}"}, kUrlMessage, 2},
      {{"//x", "{tmp}"}, kUrlMessage, 2},
      {{"site", "{missing}"}, kUrlMessage, 2},
      {{"", "{tmp}"}, kUrlMessage, 2},
      {{"http://site/", "{missing}"}, "The directory {missing} does not exist\n", 2},
      {{"http://site/", "{file}"}, "{file} is not a directory\n", 2},
      {{"http://site/", "{file}/"}, "The directory {file}/ does not exist\n", 2},
      {{"http://site/", ""}, "The directory  does not exist\n", 2},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    EXPECT_EQ(Parse(c.args), c.status) << shown;
    EXPECT_EQ(output_, Expand(c.output)) << shown;
    EXPECT_EQ(startUrl_, nullptr) << shown;
  }
}

TEST_F(CommandLineTest, AcceptedCommandLinesFillTheSettings) {
  // The settings are shown as "start root target proxy includes excludes
  // user password", a missing value as "-" and an empty one as "''".
  static const struct {
    std::vector<std::string> args;
    const char* settings;
  } kCases[] = {
      {{"http://site/path/", "{tmp}"}, "http://site/path/ http://site/path/ {tmp} - '' '' - -"},
      {{"http://site/path/page.html", "{tmp}/"},
       "http://site/path/page.html http://site/path/ {tmp}/ - '' '' - -"},
      {{"http://site", "{tmp}"}, "http://site http:// {tmp} - '' '' - -"},
      {{"/?", "{tmp}"}, "/? / {tmp} - '' '' - -"},
      // A separate argument after -p is the URL; the proxy is empty.
      {{"-p", "http://site/", "{tmp}"}, "http://site/ http://site/ {tmp} '' '' '' - -"},
      {{"-pone:80", "-Ptwo:8080", "http://site/", "{tmp}"},
       "http://site/ http://site/ {tmp} two:8080 '' '' - -"},
      {{"-i", "-x", "-x.", "-ihttp://other/", "-Ihttp://third/a", "-x.gif", "-Xjpg", "-x..gz",
        "http://site/", "{tmp}"},
       "http://site/ http://site/ {tmp} - http://other/|http://third/a gif|jpg|.gz - -"},
      // Options after the URL are positional.
      {{"http://site/", "{tmp}", "-xgif", "-ppw"},
       "http://site/ http://site/ {tmp} - '' '' -xgif -ppw"},
      {{"http://site/", "{tmp}", "alone"}, "http://site/ http://site/ {tmp} - '' '' - -"},
      {{"http://site/", "{tmp}", "user", "secret", "extra", "more"},
       "http://site/ http://site/ {tmp} - '' '' user secret"},
      {{"http://site/", "{tmp}", "", ""}, "http://site/ http://site/ {tmp} - '' '' '' ''"},
  };
  char resolved[4096];
  ASSERT_NE(realpath(tmp_.c_str(), resolved), nullptr);
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    ASSERT_EQ(Parse(c.args), -1) << shown << "\n" << output_;
    EXPECT_EQ(output_, "") << shown;
    EXPECT_EQ(Describe(), Expand(c.settings)) << shown;
    EXPECT_STREQ(settings_.AbsoluteTarget, resolved) << shown;
  }
}

TEST_F(CommandLineTest, PasswordIsCopiedAndBlankedInTheArguments) {
  ASSERT_EQ(Parse({"-pproxy:3128", "http://site/", "{tmp}", "user", "pass word"}), -1) << output_;
  char* passwordArg = argv_[5];
  for (size_t i = 0; i < std::strlen("pass word"); ++i) {
    EXPECT_EQ(passwordArg[i], '\0') << "password character " << i << " still in argv";
  }
  ASSERT_TRUE(settings_.HasCredentials);
  EXPECT_STREQ(settings_.Password, "pass word");
  EXPECT_NE(settings_.Password, passwordArg);
  // Nothing else in the argument vector is touched.
  EXPECT_STREQ(argv_[1], "-pproxy:3128");
  EXPECT_STREQ(argv_[3], Expand("{tmp}").c_str());
  EXPECT_STREQ(argv_[4], "user");
  EXPECT_STREQ(settings_.UserName, "user");
  EXPECT_STREQ(settings_.Proxy, "proxy:3128");
}

TEST_F(CommandLineTest, ManyIncludesAndExcludesWarnOncePerSurplusValue) {
  std::vector<std::string> args;
  std::string includes, excludes;
  for (int i = 1; i <= 18; ++i) {
    args.push_back("-ihttp://site/p" + std::to_string(i) + "/");
    args.push_back("-x.s" + std::to_string(i));
    if (i <= 16) {
      includes += (i > 1 ? "|" : "") + ("http://site/p" + std::to_string(i) + "/");
      excludes += (i > 1 ? "|" : "") + ("s" + std::to_string(i));
    }
  }
  args.push_back("http://site/");
  args.push_back("{tmp}");
  ASSERT_EQ(Parse(args), -1) << output_;
  // Values 17 and 18 of each kind are dropped with a warning each, in order.
  const std::string includeWarning = "The number of included paths exceeds the maximum of 16\n";
  const std::string excludeWarning = "The number of excluded suffices exceeds the maximum of 16\n";
  EXPECT_EQ(output_, includeWarning + excludeWarning + includeWarning + excludeWarning);
  EXPECT_EQ(settings_.IncludePrefixCount, 16);
  EXPECT_EQ(settings_.ExcludedSuffixCount, 16);
  EXPECT_EQ(Join(settings_.IncludePrefixes, settings_.IncludePrefixCount), includes);
  EXPECT_EQ(Join(settings_.ExcludedSuffixes, settings_.ExcludedSuffixCount), excludes);
}

TEST_F(CommandLineTest, ValuesThatDoNotFitTheirSlotsAreRefused) {
  const std::string prefix256 = "http://site/" + std::string(256 - 12, 'p');
  const std::string dir260 = "/" + std::string(259, 'd');
  static const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string output;
  } kCases[] = {
      {"prefix of 256", {"-i" + prefix256, "http://site/", "{tmp}"}, -1, ""},
      {"prefix of 257",
       {"-i" + prefix256 + "q", "http://site/", "{tmp}"},
       2,
       "The included path " + prefix256 + "q exceeds the maximum length of 256\n"},
      {"suffix of 7", {"-x.1234567", "http://site/", "{tmp}"}, -1, ""},
      {"suffix of 8",
       {"-x12345678", "http://site/", "{tmp}"},
       2,
       "The excluded suffix 12345678 exceeds the maximum length of 7\n"},
      {"suffix of 8 after its dot",
       {"-x..1234567", "http://site/", "{tmp}"},
       2,
       "The excluded suffix .1234567 exceeds the maximum length of 7\n"},
      // A directory of 260 characters passes the length check and is then
      // looked for; one of 261 is refused before that.
      {"directory of 260",
       {"http://site/", dir260},
       2,
       "The directory " + dir260 + " does not exist\n"},
      {"directory of 261",
       {"http://site/", dir260 + "d"},
       2,
       "The directory " + dir260 + "d exceeds the maximum length of 260\n"},
      {"URL check first", {"site", dir260 + "d"}, 2, kUrlMessage},
      // "user:password" must fit the 12,261 characters the fetcher can send.
      {"password of 12260", {"http://site/", "{tmp}", "", std::string(12260, 'w')}, -1, ""},
      {"password of 12261",
       {"http://site/", "{tmp}", "", std::string(12261, 'w')},
       2,
       "The password exceeds the maximum length of 12260\n"},
      {"credentials of 12261", {"http://site/", "{tmp}", "us", std::string(12258, 'w')}, -1, ""},
      {"credentials of 12262",
       {"http://site/", "{tmp}", "us", std::string(12259, 'w')},
       2,
       "The user name and password exceed the maximum length of 12261\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Parse(c.args), c.status) << c.what;
    EXPECT_EQ(output_, c.output) << c.what;
  }
  // The longest values land whole in their slots.
  ASSERT_EQ(Parse({"-i" + prefix256, "-x.1234567", "http://site/", "{tmp}"}), -1);
  EXPECT_EQ(settings_.IncludePrefixes[0], prefix256);
  EXPECT_STREQ(settings_.ExcludedSuffixes[0], "1234567");
}

TEST_F(CommandLineTest, LongUrlGivesRootUrlOfItsFirst260Characters) {
  const std::string head = "http://site/" + std::string(240, 'a') + "/";
  const std::string url = head + std::string(100, 'b') + "/page.html";
  ASSERT_EQ(Parse({url, "{tmp}"}), -1) << output_;
  EXPECT_EQ(settings_.RootUrl, head);
  EXPECT_EQ(std::string(startUrl_), url);
}

TEST_F(CommandLineTest, RelativeTargetIsMadeAbsolute) {
  ASSERT_EQ(mkdir((tmp_ + "/mirror").c_str(), 0777), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp_.c_str()), 0);
  int status = Parse({"http://site/", "mirror/"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(status, -1) << output_;
  EXPECT_STREQ(settings_.TargetDirectory, "mirror/");
  char resolved[4096];
  ASSERT_NE(realpath((tmp_ + "/mirror").c_str(), resolved), nullptr);
  EXPECT_STREQ(settings_.AbsoluteTarget, resolved);
}

TEST_F(CommandLineTest, EarlierSettingsAreCleared) {
  ASSERT_EQ(Parse({"-ia", "-xb", "-pc", "http://site/", "{tmp}", "u", "p"}), -1);
  ASSERT_EQ(Parse({"http://other/", "{tmp}"}), -1);
  EXPECT_EQ(settings_.IncludePrefixCount, 0);
  EXPECT_EQ(settings_.ExcludedSuffixCount, 0);
  EXPECT_EQ(settings_.Proxy, nullptr);
  EXPECT_FALSE(settings_.HasCredentials);
  EXPECT_EQ(settings_.UserName, nullptr);
  EXPECT_STREQ(settings_.Password, "");
  EXPECT_STREQ(settings_.RootUrl, "http://other/");
}

}  // namespace
