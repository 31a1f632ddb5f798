#include "naming/file_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/file_services.h"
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

using testing_support::IsDirectory;

// A fresh target directory for each test, removed afterwards.
class BuildFileNameTest : public testing::Test {
 protected:
  void SetUp() override {
    target_ = temp_.path();
    ASSERT_FALSE(target_.empty());
    settings_ = RunSettings{};
    SetRoot("http://site/path/");
    SetTarget(target_);
  }

  void SetRoot(const std::string& root) {
    std::snprintf(settings_.RootUrl, sizeof settings_.RootUrl, "%s", root.c_str());
  }
  void SetTarget(const std::string& target) {
    std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s",
                  target.c_str());
  }
  void MakePlainFile(const std::string& path) {
    ASSERT_TRUE(testing_support::WriteFile(path, "")) << path;
  }
  // Calls BuildFileName, keeping what it reported in `printed_`; "" for a
  // declined URL.
  std::string Build(const std::string& url) {
    char out[kPathSize];
    CapturedReports reports;
    const char* result = BuildFileName(settings_, out, url.c_str());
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
  RunSettings settings_;
  std::string printed_;
};

TEST_F(BuildFileNameTest, NamesAndCreatesDirectories) {
  static const struct {
    const char* url;
    const char* path;  // below the target, after its "/"
    const char* dir;   // directory that must exist afterwards, or nullptr
  } kCases[] = {
      {"http://site/path/", "default.html", nullptr},
      {"http://Site/Path/Sub/A.html", "Sub/A.html", "Sub"},
      {"http://site/path/a/b/c.gif", "a/b/c.gif", "a/b"},
      {"http://site/path/sub/", "sub/", "sub"},
      {"http://site/path/w\\x\\y.html", "w/x/y.html", "w/x"},
      {"http://site/path//x.html", "/x.html", nullptr},  // doubled "/" stays inside
      {"http://site/path/..a/.a/a..b", "..a/.a/a..b", "..a/.a"},
      {"http://site/path/COM0/con1.x/CONSOLE.html", "COM0/con1.x/CONSOLE.html", "COM0/con1.x"},
      // What Windows gives a meaning to (see WindowsNamesDeclined) is a plain
      // name elsewhere.
      {"http://site/path/q.cgi?a=1:2", kWindowsNames ? nullptr : "q.cgi?a=1:2", nullptr},
      {"http://site/path/.../x.", kWindowsNames ? nullptr : ".../x.", nullptr},
  };
  for (const auto& c : kCases) {
    if (c.path == nullptr) continue;
    EXPECT_EQ(Build(c.url), target_ + Local("/") + Local(c.path)) << c.url;
    EXPECT_EQ(printed_, "") << c.url;
    if (c.dir != nullptr) {
      EXPECT_TRUE(IsDirectory(target_ + "/" + c.dir)) << c.url;
    }
  }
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
    const std::string url = std::string(settings_.RootUrl) + remainder;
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
  SetTarget(target_ + Local("/"));
  EXPECT_EQ(Build("http://site/path/d/e.html"), target_ + Local("//d/e.html"));
  EXPECT_TRUE(IsDirectory(target_ + "/d"));
  EXPECT_EQ(Build("http://site/path/"), target_ + Local("//default.html"));
}

TEST_F(BuildFileNameTest, PlainFileCountsAsPresentParent) {
  MakePlainFile(target_ + "/f");
  EXPECT_EQ(Build("http://site/path/f/x.html"), target_ + Local("/f/x.html"));
  EXPECT_EQ(printed_, "");
}

TEST_F(BuildFileNameTest, DirectoryThatCannotBeMade) {
  MakePlainFile(target_ + "/f");
  EXPECT_EQ(Build("http://site/path/f/g/x.html"), "");
  EXPECT_EQ(printed_, "Cannot create directory " + target_ + Local("/f/g") + "\n");
  // A URL inside the remainder keeps its password out of the message. (On
  // Windows its ":" already declines the name.)
  if (!kWindowsNames) {
    EXPECT_EQ(Build("http://site/path/f/r?to=http://u:pw@x/y.html"), "");
    EXPECT_EQ(printed_, "Cannot create directory " + target_ + "/f/r?to=http://u:***@x\n");
  }
}

TEST_F(BuildFileNameTest, LengthLimit) {
  const std::string root = settings_.RootUrl;
  // Target, "/" and the remainder make exactly 260 characters.
  const std::string fits(259 - target_.size(), 'n');
  EXPECT_EQ(Build(root + fits), target_ + Local("/") + fits);
  EXPECT_EQ(Build(root + fits).size(), 260u);
  EXPECT_EQ(printed_, "");

  const std::string url = root + fits + "n";
  EXPECT_EQ(Build(url), "");
  EXPECT_EQ(printed_, "BuildFileName: File name too long for URL " + url + "\n");

  // The password of the starting URL is not shown.
  SetRoot("http://u:secret@site/path/");
  EXPECT_EQ(Build("http://u:secret@site/path/" + fits + "n"), "");
  EXPECT_EQ(printed_,
            "BuildFileName: File name too long for URL http://u:***@site/path/" + fits + "n\n");
  EXPECT_EQ(EntriesInTarget(), 0);  // the fitting name's parent is the target itself
}

TEST_F(BuildFileNameTest, UnsafeRemaindersDeclined) {
  static const char* const kRemainders[] = {
      "..",        "../x.html",    "a/../../x.html", "a/..",   ".", "./x.html",
      "a/./b.gif", "a\\..\\..\\x", "..\\x",          "a\\.",   "/", "\\",
      "///",       "/\\/",         "a/../",          "sub/./",
  };
  for (const char* remainder : kRemainders) {
    const std::string url = std::string(settings_.RootUrl) + remainder;
    EXPECT_EQ(Build(url), "") << url;
    EXPECT_EQ(printed_, "BuildFileName: Unsafe path for URL " + url + "\n") << url;
  }
  EXPECT_EQ(EntriesInTarget(), 0);
  EXPECT_FALSE(IsDirectory(target_ + "/a"));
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

TEST_F(BuildFileNameTest, CreateDirectoryTreeMakesWhatIsMissing) {
  EXPECT_TRUE(CreateDirectoryTree(settings_, target_.c_str()));
  EXPECT_TRUE(CreateDirectoryTree(settings_, (target_ + Local("/p/q/r")).c_str()));
  EXPECT_TRUE(IsDirectory(target_ + "/p/q/r"));
  EXPECT_TRUE(CreateDirectoryTree(settings_, (target_ + Local("/p/q/r")).c_str()));
  EXPECT_FALSE(CreateDirectoryTree(settings_, ""));
  MakePlainFile(target_ + "/file");
  EXPECT_TRUE(CreateDirectoryTree(settings_, (target_ + Local("/file")).c_str()));
  EXPECT_FALSE(CreateDirectoryTree(settings_, (target_ + Local("/file/sub/deeper")).c_str()));
}

TEST_F(BuildFileNameTest, PagesInProgressStandForTheirFiles) {
  // A page whose output is still under a temporary name: nothing is at its
  // path yet, but the directories are made as if its file were there.
  PathTable pages;
  ASSERT_TRUE(pages.Set((target_ + Local("/host:80")).c_str(), PathState::kInProgress));
  EXPECT_TRUE(CreateDirectoryTree(settings_, (target_ + Local("/host:80")).c_str(), &pages));
  EXPECT_FALSE(CreateDirectoryTree(settings_, (target_ + Local("/host:80/sub")).c_str(), &pages));
  EXPECT_EQ(EntriesInTarget(), 0);
  // A starting URL without a path: the starting page and the links of its
  // host share the name. (Windows declines that name for its ":".)
  if (!kWindowsNames) {
    SetRoot("http://");
    char out[kPathSize];
    CapturedReports reports;
    EXPECT_EQ(BuildFileName(settings_, out, "http://host:80/a.html", &pages), out);
    EXPECT_EQ(reports.TakeText(), "");
    EXPECT_STREQ(out, (target_ + "/host:80/a.html").c_str());
    EXPECT_EQ(EntriesInTarget(), 0);
  }
  // Other paths are made as usual.
  EXPECT_TRUE(CreateDirectoryTree(settings_, (target_ + Local("/other/sub")).c_str(), &pages));
  EXPECT_TRUE(IsDirectory(target_ + "/other/sub"));
}

}  // namespace
