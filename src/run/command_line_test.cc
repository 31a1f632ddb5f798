#include "run/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/internet.h"
#include "support/file_services.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

// Runs ParseCommandLine on a private copy of an argument vector, with
// "{tmp}" standing for a temporary directory.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = temp_.path();
    ASSERT_FALSE(tmp_.empty());
  }

  std::string Expand(const std::string& text) const {
    std::string result = text;
    for (size_t at; (at = result.find("{tmp}")) != std::string::npos;) {
      result.replace(at, std::strlen("{tmp}"), tmp_);
    }
    return result;
  }

  // Parses "vandrel" followed by `args`; what it reported goes to output_.
  int Parse(const std::vector<std::string>& args) {
    storage_.clear();
    storage_.push_back("vandrel");
    for (const std::string& a : args) storage_.push_back(Expand(a));
    argv_.clear();
    for (std::string& s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    testing_support::CapturedReports reports;
    int status =
        ParseCommandLine(static_cast<int>(storage_.size()), argv_.data(), &settings_, &startUrl_);
    output_ = reports.text();
    return status;
  }

  // Appended, not "|" + std::string(...): GCC 12 at -O3 reports a false -Wrestrict for that.
  static std::string Join(const char (*slots)[kIncludePrefixSize], int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined.append(i ? "|" : "").append(slots[i]);
    return joined;
  }
  static std::string Join(const char (*slots)[kExcludedSuffixSize], int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined.append(i ? "|" : "").append(slots[i]);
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
  const std::string resolved = testing_support::RealPath(tmp_);
  ASSERT_NE(resolved, "");
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    ASSERT_EQ(Parse(c.args), -1) << shown << "\n" << output_;
    EXPECT_EQ(output_, "") << shown;
    EXPECT_EQ(Describe(), Expand(c.settings)) << shown;
    EXPECT_EQ(settings_.AbsoluteTarget, resolved) << shown;
  }
}

TEST_F(CommandLineTest, BrowsableMirrorIsAskedForByTheFlagAlone) {
  ASSERT_EQ(Parse({"http://site/", "{tmp}"}), -1);
  EXPECT_FALSE(settings_.Browsable);
  ASSERT_EQ(Parse({"-xgif", "-k", "-ihttp://other/", "http://site/", "{tmp}"}), -1) << output_;
  EXPECT_TRUE(settings_.Browsable);
  EXPECT_EQ(Describe(), Expand("http://site/ http://site/ {tmp} - http://other/ gif - -"));
  // Settings from an earlier parse do not carry over.
  ASSERT_EQ(Parse({"http://site/", "{tmp}"}), -1);
  EXPECT_FALSE(settings_.Browsable);
  for (const char* flag : {"-kx", "-k1", "-K"}) {
    EXPECT_EQ(Parse({flag, "http://site/", "{tmp}"}), kExitRefused) << flag;
    EXPECT_EQ(output_, std::string("Unknown flag \"") + flag + "\"\n");
    EXPECT_FALSE(settings_.Browsable) << flag;
  }
}

TEST_F(CommandLineTest, RefreshIsAskedForByTheFlagAlone) {
  ASSERT_EQ(Parse({"http://site/", "{tmp}"}), -1);
  EXPECT_FALSE(settings_.Refresh);
  for (const char* flag : {"-u", "-U"}) {
    ASSERT_EQ(Parse({"-k", flag, "-xgif", "http://site/", "{tmp}"}), -1) << flag << output_;
    EXPECT_TRUE(settings_.Refresh) << flag;
    EXPECT_TRUE(settings_.Browsable) << flag;
    EXPECT_EQ(Describe(), Expand("http://site/ http://site/ {tmp} - '' gif - -")) << flag;
  }
  for (const char* flag : {"-ux", "-U1", "-uk"}) {
    EXPECT_EQ(Parse({flag, "http://site/", "{tmp}"}), kExitRefused) << flag;
    EXPECT_EQ(output_, std::string("Unknown flag \"") + flag + "\"\n");
    EXPECT_FALSE(settings_.Refresh) << flag;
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

TEST_F(CommandLineTest, PasswordInTheStartingUrlIsBlankedInItsArgument) {
  static const struct {
    const char* url;
    const char* blanked;  // the argument, "_" standing for a blanked byte
    bool copied;
  } kCases[] = {
      {"http://user:secret@site/dir/", "http://user:______@site/dir/", true},
      {"http://us@er:p@ss@site:81/x?y", "http://us@er:____@site:81/x?y", true},
      {"http://user:@site/", "http://user:@site/", false},  // nothing to blank
      {"http://user@site/", "http://user@site/", false},
      {"http://site/a:b@c/", "http://site/a:b@c/", false},  // "@" after the host
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(Parse({c.url, "{tmp}"}), -1) << c.url << ": " << output_;
    EXPECT_STREQ(startUrl_, c.url);
    EXPECT_EQ(startUrl_ != argv_[1], c.copied) << c.url;
    std::string argument(argv_[1], std::strlen(c.url));
    for (char& byte : argument) {
      if (byte == '\0') byte = '_';
    }
    EXPECT_EQ(argument, c.blanked);
    EXPECT_EQ(argv_[1][std::strlen(c.url)], '\0') << c.url;
    EXPECT_STREQ(settings_.RootUrl,
                 std::string(c.url).substr(0, std::string(c.url).rfind('/') + 1).c_str());
  }
}

TEST_F(CommandLineTest, ControlBytesInEchoedArgumentsAreEscaped) {
  EXPECT_EQ(Parse({"-q\x1b[31m", "http://site/", "{tmp}"}), 2);
  EXPECT_EQ(output_, "Unknown flag \"-q\\x1B[31m\"\n");
  EXPECT_EQ(Parse({"http://site/", "{tmp}/no\x07such"}), 2);
  EXPECT_EQ(output_, "The directory " + Expand("{tmp}") + "/no\\x07such does not exist\n");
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

// What the program prints for values one longer than their slots is in the
// end-to-end table; here the longest values that fit must land whole.
TEST_F(CommandLineTest, LongestValuesLandWholeInTheirSlots) {
  const std::string prefix256 = "http://site/" + std::string(256 - 12, 'p');
  // With the user name, ":" and the password the credentials take 12,261
  // characters, the most the fetcher can send.
  const std::string password(12256, 'w');
  // A target directory of 260 characters, made of names short enough to
  // exist. On Windows the longest one whose absolute form the file calls can
  // give is 259 characters (the 260 bytes of a path buffer hold the NUL too).
  const size_t longest = kDirectorySeparator == '\\' ? 259 : 260;
  std::string dir260 = tmp_;
  while (dir260.size() < longest) {
    size_t room = longest - dir260.size() - 1;
    dir260 += "/" + std::string(room > 200 ? 100 : room, 'd');
    ASSERT_TRUE(testing_support::MakeDir(dir260)) << dir260;
  }
  ASSERT_EQ(dir260.size(), longest);
  ASSERT_EQ(Parse({"-i" + prefix256, "-x.1234567", "http://site/", dir260, "user", password}), -1)
      << output_;
  EXPECT_EQ(output_, "");
  EXPECT_EQ(settings_.IncludePrefixes[0], prefix256);
  EXPECT_STREQ(settings_.ExcludedSuffixes[0], "1234567");
  EXPECT_EQ(settings_.TargetDirectory, dir260);
  ASSERT_TRUE(settings_.HasCredentials);
  EXPECT_EQ(settings_.Password, password);
}

TEST_F(CommandLineTest, LongUrlGivesRootUrlOfItsFirst260Characters) {
  const std::string head = "http://site/" + std::string(240, 'a') + "/";
  const std::string url = head + std::string(100, 'b') + "/page.html";
  ASSERT_EQ(Parse({url, "{tmp}"}), -1) << output_;
  EXPECT_EQ(settings_.RootUrl, head);
  EXPECT_EQ(std::string(startUrl_), url);
}

TEST_F(CommandLineTest, RelativeTargetIsMadeAbsolute) {
  ASSERT_TRUE(testing_support::MakeDir(tmp_ + "/mirror"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp_.c_str()), 0);
  int status = Parse({"http://site/", "mirror/"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(status, -1) << output_;
  EXPECT_STREQ(settings_.TargetDirectory, "mirror/");
  const std::string resolved = testing_support::RealPath(tmp_ + "/mirror");
  ASSERT_NE(resolved, "");
  EXPECT_EQ(settings_.AbsoluteTarget, resolved);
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

TEST_F(CommandLineTest, VersionFlagPrintsTheVersionAndTheLibraryAndEndsTheRun) {
  char library[128];
  DescribeInternetLibrary(library, sizeof library);
#if defined(_WIN32)
  EXPECT_STREQ(library, "WinINet");
#else
  // libcurl's version, then its TLS library.
  EXPECT_EQ(std::strncmp(library, "libcurl ", 8), 0) << library;
  EXPECT_NE(std::strstr(library, ", "), nullptr) << library;
  EXPECT_EQ(std::strstr(library, "no TLS library"), nullptr) << library;
#endif
  const std::string version = std::string("vandrel ") + VANDREL_VERSION + "\n" + library + "\n";
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* output;  // nullptr: the version text
  } kCases[] = {
      {{"-v"}, 0, nullptr},
      {{"-V"}, 0, nullptr},
      // Reached in the option walk, it ends the run before anything is checked.
      {{"-v", "http://site/", "{tmp}"}, 0, nullptr},
      {{"-k", "-j4", "-V", "site", "/nonexistent"}, 0, nullptr},
      // Options before it are walked first.
      {{"-q", "-v", "http://site/", "{tmp}"}, 2, "Unknown flag \"-q\"\n"},
      {{"-j0", "-v", "http://site/", "{tmp}"}, 2,
       "The number of connections must be between 1 and 16\n"},
      // A flag without a value.
      {{"-vx"}, 2, nullptr},
      {{"-v1", "http://site/", "{tmp}"}, 2, "Unknown flag \"-v1\"\n"},
      // After the starting URL it is a positional argument, here the directory.
      {{"http://site/", "-v"}, 2, "The directory -v does not exist\n"},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    EXPECT_EQ(Parse(c.args), c.status) << shown;
    if (c.output != nullptr) {
      EXPECT_EQ(output_, c.output) << shown;
    } else if (c.status == 0) {
      EXPECT_EQ(output_, version) << shown;
    } else {
      // A lone unknown argument: the usage, as for any one argument.
      EXPECT_EQ(output_, MessageText(Message::kUsage)) << shown;
    }
  }
}

}  // namespace

TEST_F(CommandLineTest, ConnectionsAreOneToSixteen) {
  static const struct {
    std::vector<std::string> args;
    int connections;  // 0: refused
  } kCases[] = {
      {{"http://site/", "{tmp}"}, 1},
      {{"-j1", "http://site/", "{tmp}"}, 1},
      {{"-j8", "http://site/", "{tmp}"}, 8},
      {{"-J16", "http://site/", "{tmp}"}, 16},
      {{"-j016", "http://site/", "{tmp}"}, 16},
      {{"-j4", "-j2", "http://site/", "{tmp}"}, 2},
      {{"-j0", "http://site/", "{tmp}"}, 0},
      {{"-j17", "http://site/", "{tmp}"}, 0},
      {{"-j99999999999", "http://site/", "{tmp}"}, 0},
      {{"-j", "http://site/", "{tmp}"}, 0},
      {{"-j", "8", "http://site/", "{tmp}"}, 0},
      {{"-j-1", "http://site/", "{tmp}"}, 0},
      {{"-j+4", "http://site/", "{tmp}"}, 0},
      {{"-j4x", "http://site/", "{tmp}"}, 0},
      {{"-j 4", "http://site/", "{tmp}"}, 0},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    int status = Parse(c.args);
    if (c.connections == 0) {
      EXPECT_EQ(status, 2) << shown;
      EXPECT_EQ(output_, "The number of connections must be between 1 and 16\n") << shown;
    } else {
      EXPECT_EQ(status, -1) << shown << "\n" << output_;
      EXPECT_EQ(output_, "") << shown;
      EXPECT_EQ(settings_.Connections, c.connections) << shown;
    }
  }
}

TEST_F(CommandLineTest, NetworkOptionsTakeTheirValuesOrEndTheRun) {
  static const struct {
    std::vector<std::string> args;
    const char* settings;  // "agent cookies wait tries", or the message of a refusal
  } kCases[] = {
      {{"http://site/", "{tmp}"}, "- - 0 1"},
      {{"-aMy Agent/1.0", "-w0.5", "http://site/", "{tmp}"}, "My Agent/1.0 - 500 1"},
      {{"-Aone", "-W2", "http://site/", "{tmp}"}, "one - 2000 1"},
      {{"-aone", "-atwo", "-w1", "-w0", "http://site/", "{tmp}"}, "two - 0 1"},
      {{"-t20", "-T3", "http://site/", "{tmp}"}, "- - 0 3"},
      {{"-cone.txt", "-Ccookies.txt", "http://site/", "{tmp}"}, "- cookies.txt 0 1"},
      {{"-c", "http://site/", "{tmp}"}, "The cookie file -c needs a name\n"},
      {{"-t0", "http://site/", "{tmp}"}, "The number of tries -t must be between 1 and 20\n"},
      {{"-t21", "http://site/", "{tmp}"}, "The number of tries -t must be between 1 and 20\n"},
      {{"-t", "http://site/", "{tmp}"}, "The number of tries -t must be between 1 and 20\n"},
      {{"-t2x", "http://site/", "{tmp}"}, "The number of tries -t must be between 1 and 20\n"},
      {{"-a", "http://site/", "{tmp}"},
       "The user agent -a must be 1 to 256 printable ASCII characters\n"},
      {{"-abad\ragent", "http://site/", "{tmp}"},
       "The user agent -a must be 1 to 256 printable ASCII characters\n"},
      {{"-w", "http://site/", "{tmp}"},
       "The wait -w must be a number of seconds from 0 to 3600, with at most three decimals\n"},
      {{"-w3600.5", "http://site/", "{tmp}"},
       "The wait -w must be a number of seconds from 0 to 3600, with at most three decimals\n"},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    int status = Parse(c.args);
    if (status == -1) {
      EXPECT_EQ(output_, "") << shown;
      EXPECT_EQ(Show(settings_.Agent) + " " + Show(settings_.CookieFile) + " " +
                    std::to_string(settings_.WaitMilliseconds) + " " +
                    std::to_string(settings_.Tries),
                c.settings)
          << shown;
    } else {
      EXPECT_EQ(status, 2) << shown;
      EXPECT_EQ(output_, c.settings) << shown;
    }
  }
}

TEST_F(CommandLineTest, RobotsDepthAndQuotaOptions) {
  const std::string depthMessage = "The depth limit -l must be a number between 0 and 1000000\n";
  const std::string quotaMessage =
      "The quota -m must be a number of bytes of at least 1, with K, M or G for KiB, MiB or GiB\n";
  static const struct {
    std::vector<std::string> args;
    bool robots;
    int depth;  // -1: no limit
    unsigned long long quota;
    int refused;  // 0: accepted; 1: the depth message; 2: the quota message; 3: unknown flag
  } kCases[] = {
      {{}, false, -1, 0, 0},
      {{"-r"}, true, -1, 0, 0},
      {{"-R"}, true, -1, 0, 0},
      {{"-l0"}, false, 0, 0, 0},
      {{"-L2", "-l007"}, false, 7, 0, 0},
      {{"-l1000000"}, false, 1000000, 0, 0},
      {{"-m1"}, false, -1, 1, 0},
      {{"-m1k"}, false, -1, 1024, 0},
      {{"-M3K"}, false, -1, 3072, 0},
      {{"-m2M"}, false, -1, 2ULL << 20, 0},
      {{"-m5g", "-r", "-l3"}, true, 3, 5ULL << 30, 0},
      {{"-m1048576G"}, false, -1, 1ULL << 50, 0},
      {{"-m1125899906842624"}, false, -1, 1ULL << 50, 0},
      {{"-l"}, false, -1, 0, 1},
      {{"-l-1"}, false, -1, 0, 1},
      {{"-l+1"}, false, -1, 0, 1},
      {{"-l1000001"}, false, -1, 0, 1},
      {{"-l99999999999999999999999"}, false, -1, 0, 1},
      {{"-l2x"}, false, -1, 0, 1},
      {{"-l", "2"}, false, -1, 0, 1},
      {{"-m"}, false, -1, 0, 2},
      {{"-m0"}, false, -1, 0, 2},
      {{"-m0K"}, false, -1, 0, 2},
      {{"-mK"}, false, -1, 0, 2},
      {{"-m1T"}, false, -1, 0, 2},
      {{"-m1KB"}, false, -1, 0, 2},
      {{"-m1 K"}, false, -1, 0, 2},
      {{"-m-1"}, false, -1, 0, 2},
      {{"-m1048577G"}, false, -1, 0, 2},
      {{"-m1125899906842625"}, false, -1, 0, 2},
      {{"-m99999999999999999999999999"}, false, -1, 0, 2},
      {{"-rx"}, false, -1, 0, 3},
      {{"-r1"}, false, -1, 0, 3},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back("http://site/");
    args.push_back("{tmp}");
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    int status = Parse(args);
    if (c.refused != 0) {
      EXPECT_EQ(status, kExitRefused) << shown;
      const std::string expected =
          c.refused == 1 ? depthMessage
          : c.refused == 2 ? quotaMessage
                           : "Unknown flag \"" + c.args[0] + "\"\n";
      EXPECT_EQ(output_, expected) << shown;
      continue;
    }
    ASSERT_EQ(status, -1) << shown << "\n" << output_;
    EXPECT_EQ(output_, "") << shown;
    EXPECT_EQ(settings_.ObeyRobots, c.robots) << shown;
    EXPECT_EQ(settings_.LimitsDepth, c.depth >= 0) << shown;
    EXPECT_EQ(settings_.LimitsDepth ? settings_.MaxDepth : -1, c.depth) << shown;
    EXPECT_EQ(settings_.Quota, c.quota) << shown;
  }
}
