// The operations below a base directory, the same on every platform: no
// link to a directory standing below the base is followed. The cases that
// need what only POSIX has (FIFOs, permissions, links to files) are in
// file_services_posix_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "support/file_services.h"
#include "testing/test_support.h"

namespace {

using testing_support::IsDirectory;
using testing_support::MakeDir;
using testing_support::PathExists;
using testing_support::ReadFile;

class BelowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base_.path().empty());
    ASSERT_FALSE(outside_.path().empty());
    ASSERT_TRUE(MakeDir(outside_.Child("dir")));
    ASSERT_TRUE(testing_support::WriteFile(outside_.Child("dir") + kDirectorySeparator + "x", "x"));
    ASSERT_TRUE(MakeDir(Path("sub")));
    ASSERT_TRUE(testing_support::WriteFile(Path("file"), "file"));
    ASSERT_TRUE(testing_support::WriteFile(Path("sub/inner"), "inner"));
    ASSERT_TRUE(testing_support::MakeDirectoryLink(outside_.Child("dir"), Path("to-dir")));
    ASSERT_TRUE(testing_support::MakeDirectoryLink(outside_.Child("dir"), Path("sub/deeper")));
  }
  // Nothing outside the base changed.
  void TearDown() override {
    std::string dir = outside_.Child("dir") + kDirectorySeparator;
    EXPECT_EQ(ReadFile(dir + "x", "<missing>"), "x");
    for (const char* name : {"y", "z", "moved", "sub"})
      EXPECT_FALSE(PathExists(dir + name)) << name;
  }

  // `name`, written with "/", below the base in the platform's form.
  std::string Path(std::string name) const {
    for (char& c : name) {
      if (c == '/') c = kDirectorySeparator;
    }
    return base_.Child(name);
  }

  testing_support::ScopedTempDir base_{"vandrel-below-"};
  testing_support::ScopedTempDir outside_{"vandrel-outside-"};
};

TEST_F(BelowTest, QueryEntryBelowSeesLinksAsLinks) {
  BaseDirectory base(base_.path().c_str());
  static const struct {
    const char* relative;
    EntryKind kind;
  } kCases[] = {
      {"", EntryKind::kDirectory},          {"file", EntryKind::kFile},
      {"sub", EntryKind::kDirectory},       {"sub//inner", EntryKind::kFile},
      {"/sub/inner", EntryKind::kFile},     {"to-dir", EntryKind::kLink},
      {"sub/deeper", EntryKind::kLink},     {"missing", EntryKind::kNothing},
      {"sub/missing", EntryKind::kNothing}, {"missing/x", EntryKind::kNoWay},
      {"file/x", EntryKind::kNoWay},        {"to-dir/x", EntryKind::kNoWay},
      {"sub/deeper/x", EntryKind::kNoWay},  {"sub/../file", EntryKind::kNoWay},
      {"./file", EntryKind::kNoWay},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(QueryEntryBelow(base, c.relative), c.kind) << c.relative;
  }
  // The base keeps the caller's path: it must outlive the base.
  const std::string missingPath = Path("missing");
  BaseDirectory missing(missingPath.c_str());
  EXPECT_EQ(QueryEntryBelow(missing, "x"), EntryKind::kNoWay);
}

TEST_F(BelowTest, MakeDirectoryTreeBelowMakesEachMissingSegment) {
  const char* base = base_.path().c_str();
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "a/b/c"));
  EXPECT_TRUE(IsDirectory(Path("a/b/c")));
  // Present already, with doubled separators, or below what exists.
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "a//b/c/"));
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "a/b/d"));
  EXPECT_TRUE(IsDirectory(Path("a/b/d")));
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, ""));
  // A file at the place itself counts as present; one on the way blocks it.
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "file"));
  EXPECT_FALSE(MakeDirectoryTreeBelow(base, "file/sub"));
  EXPECT_EQ(ReadFile(Path("file")), "file");
  EXPECT_FALSE(MakeDirectoryTreeBelow(base, "a/../escape"));
  EXPECT_FALSE(PathExists(Path("escape")));
}

TEST_F(BelowTest, MakeDirectoryTreeBelowRefusesLinks) {
  const char* base = base_.path().c_str();
  for (const char* relative :
       {"to-dir", "to-dir/y", "to-dir/sub/z", "sub/deeper", "sub/deeper/y"}) {
    EXPECT_FALSE(MakeDirectoryTreeBelow(base, relative)) << relative;
  }
  // The base itself may be a link: it is followed.
  EXPECT_TRUE(MakeDirectoryTreeBelow(Path("to-dir").c_str(), "made/deep"));
  EXPECT_TRUE(IsDirectory(outside_.Child("dir") + kDirectorySeparator + "made" +
                          kDirectorySeparator + "deep"));
}

TEST_F(BelowTest, ReplaceFileBelowMovesFilesAndRefusesWhatIsInTheWay) {
  BaseDirectory base(base_.path().c_str());
  ASSERT_TRUE(testing_support::WriteFile(Path("from"), "new"));
  ASSERT_TRUE(testing_support::WriteFile(Path("sub/old.html"), "old contents, longer than new"));
  static const struct {
    const char* from;
    const char* to;
  } kRefused[] = {
      {"from", "sub"},
      {"from", "to-dir/moved"},
      {"from", "missing/x"},
      {"from", "sub/../x"},
      {"from", ""},
      {"missing", "sub/x"},
      {"sub", "sub/x"},
      {"to-dir", "sub/x"},
      {"sub/deeper/x", "sub/x"},
  };
  for (const auto& c : kRefused) {
    EXPECT_FALSE(ReplaceFileBelow(base, c.from, c.to)) << c.from << " -> " << c.to;
    EXPECT_FALSE(MoveFileBelow(base, c.from, c.to)) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(ReadFile(Path("from")), "new");
  EXPECT_TRUE(IsDirectory(Path("sub")));
  EXPECT_FALSE(PathExists(Path("sub/x")));

  EXPECT_TRUE(ReplaceFileBelow(base, "from", "sub/old.html"));
  EXPECT_EQ(ReadFile(Path("sub/old.html")), "new");
  EXPECT_FALSE(PathExists(Path("from")));
  EXPECT_TRUE(MoveFileBelow(base, "sub/old.html", "new.html"));
  EXPECT_EQ(ReadFile(Path("new.html")), "new");
  EXPECT_FALSE(PathExists(Path("sub/old.html")));
}

}  // namespace

namespace {

// A time set through the open file is the one read back below the base, and
// later writes would move it; what is no regular file has no time.
TEST_F(BelowTest, ModificationTimesAreSetThroughTheFileAndReadBelowTheBase) {
  const std::string path = Path("sub/dated");
  FileHandle file = OpenOutputFile(path.c_str(), false);
  ASSERT_NE(file, kNoFile);
  ASSERT_TRUE(WriteFileBytes(file, "body", 4));
  EXPECT_TRUE(SetFileModificationTime(file, 784111777));
  ASSERT_TRUE(CloseOutputFile(file));
  BaseDirectory base(base_.path().c_str());
  int64_t seconds = -1;
  ASSERT_TRUE(QueryModificationTimeBelow(base, "sub/dated", &seconds));
  EXPECT_EQ(seconds, 784111777);
  EXPECT_EQ(ReadFile(path), "body");
  for (const char* relative : {"", "sub", "to-dir", "missing", "sub/deeper/x", "../file"}) {
    EXPECT_FALSE(QueryModificationTimeBelow(base, relative, &seconds)) << relative;
  }
}

}  // namespace
