#include "fetch/cookie_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fetch/internet.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

TEST(ParseCookieLine, ReadsTheSevenFieldsOfACookie) {
  static const struct {
    std::string line;
    const char* domain;
    bool subdomains;
    const char* path;
    bool secure;
    bool httpOnly;
    long long expires;
    const char* name;
    const char* value;
  } kCases[] = {
      {"example.org\tFALSE\t/\tFALSE\t0\tid\t42", "example.org", false, "/", false, false, 0, "id",
       "42"},
      {".Example.ORG\tTRUE\t/docs\tTRUE\t2000000000\tsid\ta b=c", "example.org", true, "/docs",
       true, false, 2000000000, "sid", "a b=c"},
      {"#HttpOnly_.example.org\ttrue\t/\tfalse\t1\tn\tv\r", "example.org", true, "/", false, true,
       1, "n", "v"},
      {"127.0.0.1\tFALSE\t/site/\tFALSE\t99999999999999999999\tempty\t", "127.0.0.1", false,
       "/site/", false, false, 253402300799LL, "empty", ""},
  };
  for (const auto& c : kCases) {
    FileCookie cookie;
    ASSERT_EQ(ParseCookieLine(c.line.data(), c.line.size(), &cookie), CookieLine::kCookie)
        << c.line;
    EXPECT_STREQ(cookie.domain, c.domain) << c.line;
    EXPECT_EQ(cookie.includeSubdomains, c.subdomains) << c.line;
    EXPECT_STREQ(cookie.path, c.path) << c.line;
    EXPECT_EQ(cookie.secure, c.secure) << c.line;
    EXPECT_EQ(cookie.httpOnly, c.httpOnly) << c.line;
    EXPECT_EQ(cookie.expires, c.expires) << c.line;
    EXPECT_STREQ(cookie.name, c.name) << c.line;
    EXPECT_STREQ(cookie.value, c.value) << c.line;
  }
}

TEST(ParseCookieLine, CommentsAndBlankLinesHoldNothing) {
  for (std::string line : {"", "\r", "   \t ", "# Netscape HTTP Cookie File", "  #x\ty"}) {
    FileCookie cookie;
    EXPECT_EQ(ParseCookieLine(line.data(), line.size(), &cookie), CookieLine::kNothing) << line;
  }
}

// The whole of a literal that holds a NUL byte.
template <size_t N>
std::string WithNul(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(ParseCookieLine, RefusesWhatCannotBeACookie) {
  const std::string kMalformed[] = {
      "example.org\tFALSE\t/",                         // three fields
      "example.org\tFALSE\t/\tFALSE\t0\tn\tv\textra",  // eight
      "example.org\tyes\t/\tFALSE\t0\tn\tv",           // a flag that is none
      "example.org\tFALSE\t/\tFALSE\tsoon\tn\tv",      // an expiry that is no number
      "example.org\tFALSE\t/\tFALSE\t-1\tn\tv",
      "example.org\tFALSE\tdocs\tFALSE\t0\tn\tv",  // a path not from the root
      "example.org\tFALSE\t/\tFALSE\t0\t\tv",      // no name
      "example.org\tFALSE\t/\tFALSE\t0\ta=b\tv",   // a name a header cannot carry
      "example.org\tFALSE\t/\tFALSE\t0\ta b\tv",
      "example.org\tFALSE\t/\tFALSE\t0\tn\tv;w",    // a value that would end early
      "example.org\tFALSE\t/\tFALSE\t0\tn\tv\x01",  // control bytes
      "example.org\tFALSE\t/\tFALSE\t0\tn\tcaf\xc3\xa9",
      WithNul("example.org\tFALSE\t/\tFALSE\t0\tn\tv\0w"),
      WithNul("exa\0mple.org\tFALSE\t/\tFALSE\t0\tn\tv"),
      "\tFALSE\t/\tFALSE\t0\tn\tv",  // no domain
      ".\tFALSE\t/\tFALSE\t0\tn\tv",
      "a..b\tFALSE\t/\tFALSE\t0\tn\tv",
      "exa mple.org\tFALSE\t/\tFALSE\t0\tn\tv",
      "example.org\tFALSE\t/\tFALSE\t0\tn\t" + std::string(kCookieValueSize, 'v'),
  };
  for (const std::string& line : kMalformed) {
    FileCookie cookie;
    EXPECT_EQ(ParseCookieLine(line.data(), line.size(), &cookie), CookieLine::kMalformed) << line;
  }
}

class LoadCookieFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  std::string Path(const std::string& name) const {
    return temp_.path() + kDirectorySeparator + name;
  }

  ScopedInternetLibrary library_;
  testing_support::ScopedTempDir temp_{"cookie_file_test_"};
};

TEST_F(LoadCookieFileTest, AFileThatCannotBeReadIsRefused) {
  ASSERT_TRUE(testing_support::MakeDir(Path("dir")));
  for (const char* name : {"missing", "dir"}) {
    testing_support::CapturedReports reports;
    EXPECT_FALSE(LoadCookieFile(Path(name).c_str(), 0)) << name;
    EXPECT_EQ(reports.text(), "The cookie file -c " + Path(name) + " cannot be read\n") << name;
  }
  // Larger than any export: refused before a line is read.
  std::string large(static_cast<size_t>(kMaxCookieFileSize) + 1, '#');
  ASSERT_TRUE(testing_support::WriteFile(Path("large"), large));
  testing_support::CapturedReports reports;
  EXPECT_FALSE(LoadCookieFile(Path("large").c_str(), 0));
  EXPECT_EQ(reports.text(), "The cookie file -c " + Path("large") + " is larger than 16 MiB\n");
}

TEST_F(LoadCookieFileTest, LinesThatAreNoCookieAreReportedByNumberAndSkipped) {
  std::string file =
      "# Netscape HTTP Cookie File\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tgood\t1\n"
      "127.0.0.1\tFALSE\t/\n"
      "\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tlong\t" +
      std::string(5000, 'x') +
      "\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tlast\t2";  // no line feed at the end
  ASSERT_TRUE(testing_support::WriteFile(Path("cookies.txt"), file));
  testing_support::CapturedReports reports;
  EXPECT_TRUE(LoadCookieFile(Path("cookies.txt").c_str(), 0));
  const std::string shown = Path("cookies.txt");
  EXPECT_EQ(reports.text(), "The cookie file " + shown +
                                ": line 3 is not a cookie and is skipped\n"
                                "The cookie file " +
                                shown + ": line 5 is not a cookie and is skipped\n");
}

}  // namespace
