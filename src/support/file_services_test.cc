// The file services' contract, the same on every platform.
#include "support/file_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "testing/test_support.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  // `name`, written with "/", below the test directory in the platform's form.
  std::string Path(std::string name) const {
    for (char& c : name) {
      if (c == '/') c = kDirectorySeparator;
    }
    return dir_ + kDirectorySeparator + name;
  }

  void WriteFile(const std::string& path, const std::string& contents) {
    ASSERT_TRUE(testing_support::WriteFile(path, contents)) << path;
  }

  testing_support::ScopedTempDir temp_{"vandrel-fs-"};
  std::string dir_;
};

TEST_F(FileServicesTest, QueryPathKindTellsDirectoryOtherAndNothing) {
  WriteFile(Path("plain"), "x");
  ASSERT_TRUE(testing_support::MakeDir(Path("sub")));
  static const struct {
    const char* name;  // below the test directory; "" for the directory with a separator
    PathKind kind;
  } kCases[] = {
      {"", PathKind::kDirectory},       {"sub", PathKind::kDirectory},
      {"sub/", PathKind::kDirectory},   {"plain", PathKind::kOther},
      {"plain/", PathKind::kNothing},   {"missing", PathKind::kNothing},
      {"missing/", PathKind::kNothing}, {"sub/missing", PathKind::kNothing},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(QueryPathKind(Path(c.name).c_str()), c.kind) << Path(c.name);
  }
  EXPECT_EQ(QueryPathKind(""), PathKind::kNothing);
}

// Each temporary file is new, empty, prefixed and handed back open for
// reading and writing; a file that exists already is never given again.
TEST_F(FileServicesTest, TempFilesAreNewEmptyDistinctPrefixedAndOpen) {
  char first[261];
  ScopedFile kept(CreateTempFile(dir_.c_str(), "vdl", first, sizeof first));
  ASSERT_TRUE(kept.is_open());
  ASSERT_TRUE(WriteFileBytes(kept.get(), "written through", 15));
  char back[7] = "";
  ASSERT_TRUE(ReadFileBytesAt(kept.get(), 8, back, 7));
  EXPECT_EQ(std::string(back, 7), "through");
  ASSERT_TRUE(WriteFileBytesAt(kept.get(), 0, "W", 1));
  EXPECT_TRUE(kept.Close());
  EXPECT_EQ(ReadFile(first), "Written through");

  std::set<std::string> made = {first};
  const std::string prefix = dir_ + kDirectorySeparator + "vdl";
  for (int i = 0; i < 100; ++i) {
    char path[261];
    ScopedFile file(CreateTempFile(dir_.c_str(), "vdl", path, sizeof path));
    ASSERT_TRUE(file.is_open()) << i;
    std::string p = path;
    ASSERT_EQ(p.compare(0, prefix.size(), prefix), 0) << p;
    EXPECT_EQ(ReadFile(p, "<missing>"), "") << p;
    EXPECT_TRUE(made.insert(p).second) << "name given twice: " << p;
  }
  EXPECT_EQ(ReadFile(first), "Written through");
}

TEST_F(FileServicesTest, TempFileFailsCleanly) {
  char path[261] = "x";
  EXPECT_EQ(CreateTempFile(Path("missing").c_str(), "vdl", path, sizeof path), kNoFile);
  EXPECT_STREQ(path, "");
  // The path must fit the caller's buffer.
  char small[30] = "x";
  EXPECT_EQ(CreateTempFile(dir_.c_str(), "vdl", small, sizeof small), kNoFile);
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(PathExists(Path("missing")));
}

TEST_F(FileServicesTest, RemoveFileRemovesFilesOnly) {
  WriteFile(Path("f"), "x");
  EXPECT_TRUE(RemoveFile(Path("f").c_str()));
  EXPECT_FALSE(PathExists(Path("f")));
  EXPECT_FALSE(RemoveFile(Path("f").c_str()));
  ASSERT_TRUE(testing_support::MakeDir(Path("d")));
  EXPECT_FALSE(RemoveFile(Path("d").c_str()));
  EXPECT_TRUE(testing_support::IsDirectory(Path("d")));
}

TEST_F(FileServicesTest, OutputFilesAreBinaryTruncatedOrAppended) {
  const std::string bytes("line\nend\r\n\x1a\0tail", 16);
  std::string path = Path("out.bin");
  WriteFile(path, "previous contents, longer than what follows");
  ScopedFile file(OpenOutputFile(path.c_str(), false));
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(WriteFileBytes(file.get(), bytes.data(), bytes.size()));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(path), bytes);

  file.Reset(OpenOutputFile(path.c_str(), true));
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(WriteFileBytes(file.get(), "\n+", 2));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(path), bytes + "\n+");

  // Appending needs the file; writing creates it, but not its directory.
  EXPECT_EQ(OpenOutputFile(Path("absent").c_str(), true), kNoFile);
  EXPECT_FALSE(PathExists(Path("absent")));
  file.Reset(OpenOutputFile(Path("new").c_str(), false));
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(Path("new"), "<missing>"), "");
  EXPECT_EQ(OpenOutputFile(Path("nodir/x").c_str(), false), kNoFile);
}

// A file emptied while open is written from its start again.
TEST_F(FileServicesTest, EmptiedOutputFilesAreWrittenFromTheirStart) {
  std::string path = Path("out.bin");
  ScopedFile file(OpenOutputFile(path.c_str(), false));
  ASSERT_TRUE(file.is_open());
  ASSERT_TRUE(WriteFileBytes(file.get(), "a first, longer try", 19));
  EXPECT_TRUE(EmptyOutputFile(file.get()));
  ASSERT_TRUE(WriteFileBytes(file.get(), "next", 4));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(path), "next");
}

// Only an existing directory has an absolute form here; the platform tests
// hold the forms themselves.
TEST_F(FileServicesTest, MakeAbsolutePathNeedsAnExistingDirectory) {
  WriteFile(Path("plain"), "x");
  char out[4096] = "x";
  for (const char* name : {"plain", "missing"}) {
    EXPECT_FALSE(MakeAbsolutePath(Path(name).c_str(), out, sizeof out)) << name;
    EXPECT_STREQ(out, "") << name;
  }
  EXPECT_FALSE(MakeAbsolutePath("", out, sizeof out));
  EXPECT_TRUE(MakeAbsolutePath(dir_.c_str(), out, sizeof out));
  EXPECT_EQ(QueryPathKind(out), PathKind::kDirectory) << out;
}

// The calls on no file fail, closing one included: nothing reached a disk.
TEST(FileServicesNoFile, EveryCallOnNoFileFails) {
  char byte = 'x';
  EXPECT_FALSE(WriteFileBytes(kNoFile, &byte, 1));
  EXPECT_FALSE(WriteFileBytesAt(kNoFile, 0, &byte, 1));
  EXPECT_FALSE(ReadFileBytesAt(kNoFile, 0, &byte, 1));
  EXPECT_FALSE(GiveOrdinaryPermissions(kNoFile));
  EXPECT_FALSE(EmptyOutputFile(kNoFile));
  EXPECT_FALSE(CloseOutputFile(kNoFile));
}

// The owner closes what it holds once: when it goes, when it takes another
// file, or on Close; a file it gave up or handed on stays open.
TEST_F(FileServicesTest, ScopedFileClosesWhatItHoldsOnce) {
  ScopedFile empty;
  EXPECT_FALSE(empty.is_open());
  EXPECT_TRUE(empty.Close());

  FileHandle raw = OpenOutputFile(Path("a").c_str(), false);
  ASSERT_NE(raw, kNoFile);
  { ScopedFile owner(raw); }
  // Closed by the owner's destructor, so it cannot be closed again.
  EXPECT_FALSE(CloseOutputFile(raw));

  ScopedFile first(OpenOutputFile(Path("b").c_str(), false));
  ASSERT_TRUE(first.is_open());
  ScopedFile second(std::move(first));
  EXPECT_FALSE(first.is_open());
  ASSERT_TRUE(WriteFileBytes(second.get(), "moved", 5));
  raw = second.Release();
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(second.Close());
  ASSERT_TRUE(WriteFileBytes(raw, " on", 3));  // still open after Release
  first = ScopedFile(raw);
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(ReadFile(Path("b")), "moved on");
}

}  // namespace
