#include "naming/file_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/file_services.h"
#include "support/limits.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

// `path` with each "/" turned into the platform's separator.
std::string Local(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kDirectorySeparator;
  }
  return path;
}

#if defined(_WIN32)
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

using testing_support::CapturedReports;

// A fresh target directory for each test, removed afterwards.
class BuildFileNameTest : public testing::Test {
 protected:
  void SetUp() override {
    target_ = temp_.path();
    ASSERT_FALSE(target_.empty());
    root_ = "http://site/path/";
    directory_ = target_;
  }

  TargetLayout Layout() const { return {directory_.c_str(), ""}; }
  // Calls BuildFileName, keeping what it reported in `printed_`; "" for a
  // declined URL.
  std::string Build(const std::string& url) {
    char out[kPathSize];
    CapturedReports reports;
    const char* result = BuildFileName(Layout(), root_.c_str(), out, url.c_str());
    printed_ = reports.TakeText();
    if (result == nullptr) return "";
    EXPECT_EQ(result, out) << url;
    return out;
  }
  int EntriesInTarget() {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target_)) {
      (void)e;
      ++n;
    }
    return n;
  }

  testing_support::ScopedTempDir temp_{"vdlname"};
  std::string target_;
  // The starting directory and the target directory as typed.
  std::string root_;
  std::string directory_;
  std::string printed_;
};

TEST_F(BuildFileNameTest, NamesWithoutTouchingTheDisk) {
  static const struct {
    const char* url;
    const char* path;  // below the target, after its "/"
  } kCases[] = {
      {"http://site/path/", "default.html"},
      {"http://Site/Path/Sub/A.html", "Sub/A.html"},
      {"http://site/path/a/b/c.gif", "a/b/c.gif"},
      {"http://site/path/sub/", "sub/"},
      {"http://site/path/w\\x\\y.html", "w/x/y.html"},
      {"http://site/path//x.html", "/x.html"},  // doubled "/" stays inside
      {"http://site/path/..a/.a/a..b", "..a/.a/a..b"},
      {"http://site/path/COM0/con1.x/CONSOLE.html", "COM0/con1.x/CONSOLE.html"},
      // What Windows gives a meaning to (see WindowsNamesDeclined) is a plain
      // name elsewhere.
      {"http://site/path/q.cgi?a=1:2", kWindowsNames ? nullptr : "q.cgi?a=1:2"},
      {"http://site/path/.../x.", kWindowsNames ? nullptr : ".../x."},
  };
  for (const auto& c : kCases) {
    if (c.path == nullptr) continue;
    EXPECT_EQ(Build(c.url), target_ + Local("/") + Local(c.path)) << c.url;
    EXPECT_EQ(printed_, "") << c.url;
  }
  // The directories the paths need are the local store's to make.
  EXPECT_EQ(EntriesInTarget(), 0);
}

TEST_F(BuildFileNameTest, WindowsNamesDeclined) {
  // Names that Windows reads otherwise than they are written: a ":" (a drive
  // or a stream of another file), a device name with or without a suffix, a
  // trailing dot or blank (dropped, so "a." would be "a"), and the bytes no
  // Windows name can hold.
  static const char* const kRemainders[] = {
      "a:b.html", "x/c:",           "CON",      "con.txt",      "sub/NUL.tar.gz",
      "Aux",      "prn.html",       "COM1",     "lpt9.x",       "CON .txt",
      "a.",       "dir./x.html",    "a ",       "dir /x.html",  "s.css?2022.1",
      "a*b.html", "say\"hi\".html", "<b>.html", "dir|x/y.html", "q?/x.html",
  };
  for (const char* remainder : kRemainders) {
    const std::string url = root_ + remainder;
    if (kWindowsNames) {
      EXPECT_EQ(Build(url), "") << url;
      EXPECT_EQ(printed_, "BuildFileName: Unsafe path for URL " + url + "\n") << url;
    } else {
      EXPECT_EQ(Build(url), target_ + "/" + remainder) << url;
      EXPECT_EQ(printed_, "") << url;
    }
  }
  if (kWindowsNames) {
    EXPECT_EQ(EntriesInTarget(), 0);
  }
}

TEST_F(BuildFileNameTest, OutsideRootDeclinedSilently) {
  static const char* const kUrls[] = {"http://site/other.html", "http://site/path",
                                      "https://site/path/x.html", "http://a/"};
  for (const char* url : kUrls) {
    EXPECT_EQ(Build(url), "") << url;
    EXPECT_EQ(printed_, "") << url;
  }
  EXPECT_EQ(EntriesInTarget(), 0);
}

TEST_F(BuildFileNameTest, TargetWithTrailingSlashDoublesSeparator) {
  directory_ = target_ + Local("/");
  EXPECT_EQ(Build("http://site/path/d/e.html"), target_ + Local("//d/e.html"));
  EXPECT_EQ(Build("http://site/path/"), target_ + Local("//default.html"));
}

TEST_F(BuildFileNameTest, LengthLimit) {
  const std::string root = root_;
  // Target, "/" and the remainder make exactly 260 characters.
  const std::string fits(259 - target_.size(), 'n');
  EXPECT_EQ(Build(root + fits), target_ + Local("/") + fits);
  EXPECT_EQ(Build(root + fits).size(), 260u);
  EXPECT_EQ(printed_, "");

  const std::string url = root + fits + "n";
  EXPECT_EQ(Build(url), "");
  EXPECT_EQ(printed_, "BuildFileName: File name too long for URL " + url + "\n");

  // The password of the starting URL is not shown.
  root_ = "http://u:secret@site/path/";
  EXPECT_EQ(Build("http://u:secret@site/path/" + fits + "n"), "");
  EXPECT_EQ(printed_,
            "BuildFileName: File name too long for URL http://u:***@site/path/" + fits + "n\n");
}

TEST_F(BuildFileNameTest, UnsafeRemaindersDeclined) {
  static const char* const kRemainders[] = {
      "..",        "../x.html",    "a/../../x.html", "a/..",   ".", "./x.html",
      "a/./b.gif", "a\\..\\..\\x", "..\\x",          "a\\.",   "/", "\\",
      "///",       "/\\/",         "a/../",          "sub/./",
  };
  for (const char* remainder : kRemainders) {
    const std::string url = root_ + remainder;
    EXPECT_EQ(Build(url), "") << url;
    EXPECT_EQ(printed_, "BuildFileName: Unsafe path for URL " + url + "\n") << url;
  }
}

TEST(ParentDirectory, Cases) {
  static const struct {
    const char* path;
    size_t max;
    const char* parent;
  } kCases[] = {
      {"a/b/c", 260, "a/b"}, {"a/b/", 260, "a/b"}, {"abc", 260, ""}, {"/a", 260, ""},
      {"//a", 260, "/"},     {"abc/d", 4, "abc"},  {"abc/d", 3, ""}, {"", 260, ""},
  };
  for (const auto& c : kCases) {
    char out[kPathSize];
    EXPECT_EQ(ParentDirectory(Local(c.path).c_str(), out, c.max), Local(c.parent))
        << c.path << " max " << c.max;
  }
}

TEST(BelowTarget, Cases) {
  static const struct {
    const char* target;
    const char* path;
    const char* below;  // nullptr: not below the target
  } kCases[] = {
      {"/t", "/t", ""},         {"/t", "/t/a/b", "/a/b"}, {"/t/", "/t/a", "a"},
      {"/t", "/tx/a", nullptr}, {"/t", "/u/a", nullptr},  {"", "/t/a", nullptr},
  };
  for (const auto& c : kCases) {
    const TargetLayout layout = {c.target, ""};
    const char* below = BelowTarget(layout, c.path);
    if (c.below == nullptr) {
      EXPECT_EQ(below, nullptr) << c.target << " " << c.path;
    } else {
      ASSERT_NE(below, nullptr) << c.target << " " << c.path;
      EXPECT_STREQ(below, c.below) << c.target << " " << c.path;
    }
  }
  const TargetLayout typed = {"t", ""};
  const TargetLayout resolved = {"t", "/home/t"};
  EXPECT_STREQ(TargetBase(typed), "t");
  EXPECT_STREQ(TargetBase(resolved), "/home/t");
}

}  // namespace
