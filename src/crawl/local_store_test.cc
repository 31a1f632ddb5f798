#include "crawl/local_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::CapturedReports;
using testing_support::IsDirectory;
using testing_support::PathExists;
using testing_support::WriteFile;

#if defined(_WIN32)
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// `path` with each "/" turned into the platform's separator.
std::string Local(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kDirectorySeparator;
  }
  return path;
}

class LocalStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    target_ = temp_.path();
    ASSERT_FALSE(target_.empty());
  }
  std::string Path(const std::string& below) const { return target_ + Local(below); }
  // Calls MakeParentDirectories for the local path `below` the target,
  // keeping what it reported in `printed_`.
  bool MakeParents(LocalStore* store, const std::string& below) {
    CapturedReports reports;
    bool made = store->MakeParentDirectories(Path(below).c_str());
    printed_ = reports.TakeText();
    return made;
  }

  // How many entries the target directory holds.
  int EntriesOfTarget() const {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target_)) ++count;
    return count;
  }

  testing_support::ScopedTempDir temp_{"vdlstore"};
  std::string target_;
  std::string printed_;
};

TEST_F(LocalStoreTest, MakesTheDirectoriesALocalPathNeeds) {
  LocalStore store({target_.c_str(), ""});
  static const struct {
    const char* path;  // below the target
    const char* dir;   // the directory that must exist afterwards, or nullptr
  } kCases[] = {
      {"/default.html", nullptr},  {"/Sub/A.html", "/Sub"}, {"/a/b/c.gif", "/a/b"},
      {"/sub/", "/sub"},           {"/w/x/y.html", "/w/x"}, {"//x.html", nullptr},
      {"/..a/.a/a..b", "/..a/.a"}, {"/a/b/d.gif", "/a/b"},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(MakeParents(&store, c.path)) << c.path;
    EXPECT_EQ(printed_, "") << c.path;
    if (c.dir != nullptr) {
      EXPECT_TRUE(IsDirectory(Path(c.dir))) << c.path;
      EXPECT_TRUE(store.IsKnown(Path(c.dir).c_str())) << c.path;
    }
  }
}

TEST_F(LocalStoreTest, APlainFileOnTheWay) {
  LocalStore store({target_.c_str(), ""});
  ASSERT_TRUE(WriteFile(Path("/f"), ""));
  // A file where the parent is to be counts as present; nothing is made
  // below it.
  EXPECT_TRUE(MakeParents(&store, "/f/x.html"));
  EXPECT_EQ(printed_, "");
  EXPECT_FALSE(MakeParents(&store, "/f/g/x.html"));
  EXPECT_EQ(printed_, "Cannot create directory " + Path("/f/g") + "\n");
  // A URL inside the remainder keeps its password out of the message. (On
  // Windows its ":" is no name to store under.)
  if (!kWindowsNames) {
    EXPECT_FALSE(MakeParents(&store, "/f/r?to=http://u:pw@x/y.html"));
    EXPECT_EQ(printed_, "Cannot create directory " + target_ + "/f/r?to=http://u:***@x\n");
  }
}

TEST_F(LocalStoreTest, MakeDirectoriesOnlyBelowTheTarget) {
  LocalStore store({target_.c_str(), ""});
  EXPECT_TRUE(store.MakeDirectories(target_.c_str()));
  EXPECT_TRUE(store.MakeDirectories(Path("/p/q/r").c_str()));
  EXPECT_TRUE(IsDirectory(Path("/p/q/r")));
  EXPECT_TRUE(store.MakeDirectories(Path("/p/q/r").c_str()));
  EXPECT_FALSE(store.MakeDirectories(""));
  EXPECT_FALSE(store.MakeDirectories((target_ + "x").c_str()));
  ASSERT_TRUE(WriteFile(Path("/file"), ""));
  EXPECT_TRUE(store.MakeDirectories(Path("/file").c_str()));
  EXPECT_FALSE(store.MakeDirectories(Path("/file/sub/deeper").c_str()));
}

TEST_F(LocalStoreTest, PagesInProgressStandForTheirFiles) {
  // A page whose output is still under a temporary name: nothing is at its
  // path yet, but the directories are made as if its file were there.
  LocalStore store({target_.c_str(), ""});
  const std::string page = Path("/page");
  char temp[kPathSize];
  ScopedFile file;
  ASSERT_EQ(store.BeginPageOutput(page.c_str(), nullptr, temp, &file), PageOutputStart::kReady);
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(store.IsKnown(page.c_str()));
  EXPECT_TRUE(store.IsPresent(page.c_str()));
  EXPECT_FALSE(PathExists(page));
  EXPECT_TRUE(store.MakeDirectories(page.c_str()));
  EXPECT_FALSE(store.MakeDirectories(Path("/page/sub").c_str()));
  EXPECT_FALSE(MakeParents(&store, "/page/sub/a.html"));
  EXPECT_FALSE(IsDirectory(page));
  // Other paths are made as usual.
  EXPECT_TRUE(store.MakeDirectories(Path("/other/sub").c_str()));
  EXPECT_TRUE(IsDirectory(Path("/other/sub")));
  // A page that could not be stored is no longer in progress.
  EXPECT_FALSE(store.EndPageOutput(page.c_str(), temp, false));
  EXPECT_TRUE(RemoveFile(temp));
  EXPECT_FALSE(store.IsKnown(page.c_str()));
  EXPECT_TRUE(store.MakeDirectories(Path("/page/sub").c_str()));
}

// A stored page kept as it is and read only for its links: no temporary
// file is made for it, it is in progress while it is read, and at its end
// it stands as it was and is present. One held in memory (its download's
// empty file handed over) still writes a temporary output.
TEST_F(LocalStoreTest, AKeptPageIsReadForItsLinksWithoutAnOutput) {
  LocalStore store({target_.c_str(), ""});
  const std::string page = Path("/kept.html");
  ASSERT_TRUE(WriteFile(page, "stored bytes"));
  ASSERT_TRUE(store.KeepStoredPage(page.c_str()));
  char temp[kPathSize];
  ScopedFile file;
  ASSERT_EQ(store.BeginPageOutput(page.c_str(), nullptr, temp, &file),
            PageOutputStart::kLinksOnly);
  EXPECT_FALSE(file.is_open());
  EXPECT_STREQ(temp, "");
  EXPECT_EQ(EntriesOfTarget(), 1);
  EXPECT_FALSE(store.MakeDirectories(Path("/kept.html/sub").c_str()));  // in progress
  EXPECT_TRUE(store.EndPageOutput(page.c_str(), temp, true));
  EXPECT_EQ(testing_support::ReadFile(page, "<missing>"), "stored bytes");
  EXPECT_TRUE(store.IsPresent(page.c_str()));

  const std::string held = Path("/held.html");
  ASSERT_TRUE(WriteFile(held, "stored bytes"));
  ASSERT_TRUE(store.KeepStoredPage(held.c_str()));
  PendingOutput made;
  made.Take(store.MakeTempFile(made.path));
  ASSERT_TRUE(made.file.is_open());
  ASSERT_EQ(store.BeginPageOutput(held.c_str(), &made, temp, &file), PageOutputStart::kReady);
  EXPECT_TRUE(file.is_open());
  EXPECT_STRNE(temp, "");
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(store.EndPageOutput(held.c_str(), temp, true));
  EXPECT_FALSE(PathExists(temp));
  EXPECT_EQ(testing_support::ReadFile(held, "<missing>"), "stored bytes");
}

TEST_F(LocalStoreTest, PresenceIsLookedUpOnceAndAbsenceNever) {
  LocalStore store({target_.c_str(), ""});
  const std::string copy = Path("/copy.gif");
  EXPECT_FALSE(store.IsPresent(copy.c_str()));
  EXPECT_FALSE(store.IsKnown(copy.c_str()));
  ASSERT_TRUE(WriteFile(copy, "GIF"));
  EXPECT_TRUE(store.IsPresent(copy.c_str()));
  EXPECT_TRUE(store.IsKnown(copy.c_str()));
  // Kept as present for the run, whatever happens to the file meanwhile.
  ASSERT_TRUE(RemoveFile(copy.c_str()));
  EXPECT_TRUE(store.IsPresent(copy.c_str()));
}

// What the run found or stored keeps its kind: a file is never taken for a
// directory, while a directory found, or a path the run knows nothing of,
// is looked at on the disk.
TEST_F(LocalStoreTest, AFileFoundOrStoredIsNoDirectoryForTheRun) {
  LocalStore store({target_.c_str(), ""});
  const std::string found = Path("/found");
  const std::string dir = Path("/dir");
  const std::string unknown = Path("/unknown");
  ASSERT_TRUE(WriteFile(found, "x"));
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  ASSERT_TRUE(store.IsPresent(found.c_str()));
  ASSERT_TRUE(store.IsPresent(dir.c_str()));
  EXPECT_TRUE(store.IsDirectory(dir.c_str()));
  EXPECT_FALSE(store.IsDirectory(found.c_str()));
  EXPECT_FALSE(store.IsDirectory(unknown.c_str()));
  ASSERT_TRUE(std::filesystem::create_directory(unknown));
  EXPECT_TRUE(store.IsDirectory(unknown.c_str()));

  char temp[kPathSize];
  ScopedFile file = store.MakeTempFile(temp);
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(file.Close());
  const std::string stored = Path("/stored");
  ASSERT_TRUE(store.MoveIntoPlace(temp, stored.c_str()));
  // Swapped for directories behind the run's back, both stay files to it.
  for (const std::string& path : {found, stored}) {
    ASSERT_TRUE(RemoveFile(path.c_str()));
    ASSERT_TRUE(std::filesystem::create_directory(path));
    EXPECT_FALSE(store.IsDirectory(path.c_str())) << path;
  }
}

TEST_F(LocalStoreTest, MovesIntoPlaceBelowTheTargetOnly) {
  LocalStore store({target_.c_str(), ""});
  char temp[kPathSize];
  ScopedFile file = store.MakeTempFile(temp);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(std::string(temp).rfind(target_ + Local("/vdl"), 0), 0u) << temp;
  EXPECT_TRUE(WriteFileBytes(file.get(), "abc", 3));
  EXPECT_TRUE(store.GivePermissions(file.get()));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(store.MoveIntoPlace(temp, (target_ + "x" + Local("/a.gif")).c_str()));
  EXPECT_TRUE(PathExists(temp));
  const std::string copy = Path("/a.gif");
  EXPECT_TRUE(store.MoveIntoPlace(temp, copy.c_str()));
  EXPECT_FALSE(PathExists(temp));
  EXPECT_TRUE(store.IsKnown(copy.c_str()));
  std::string contents;
  EXPECT_TRUE(testing_support::ReadFile(copy, &contents));
  EXPECT_EQ(contents, "abc");
}

}  // namespace
