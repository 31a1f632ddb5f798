#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, as test_support.h has it
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/file_services.h"
#include "testing/test_support.h"

namespace {

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  std::string Path(const char* name) const { return dir_ + "\\" + name; }

  void WriteFile(const std::string& path, const std::string& contents) {
    ASSERT_TRUE(testing_support::WriteFile(path, contents)) << path;
  }

  static std::string ReadFile(const std::string& path) {
    return testing_support::ReadFile(path, "<missing>");
  }

  static std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0) {
        names.insert(entry.cFileName);
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
  }
  std::set<std::string> Entries() const { return Entries(dir_); }

  testing_support::ScopedTempDir temp_{"vandrel-fs-"};
  std::string dir_;
};

TEST_F(FileServicesTest, QueryAttributesTellsDirectoryFileAndNothing) {
  WriteFile(Path("plain"), "x");
  ASSERT_TRUE(MakeDirectory(Path("sub").c_str()));
  static const struct {
    const char* name;  // relative to the test directory; nullptr for the directory itself
    bool exists;
    bool directory;
  } kCases[] = {
      {nullptr, true, true},     {"sub", true, true},         {"sub\\", true, true},
      {"sub/", true, true},      {"plain", true, false},      {"plain\\", false, false},
      {"missing", false, false}, {"missing\\", false, false}, {"sub\\missing", false, false},
  };
  for (const auto& c : kCases) {
    std::string path = c.name ? Path(c.name) : dir_ + "\\";
    unsigned attributes = QueryAttributes(path.c_str());
    if (!c.exists) {
      EXPECT_EQ(attributes, kInvalidFileAttributes) << path;
      continue;
    }
    ASSERT_NE(attributes, kInvalidFileAttributes) << path;
    EXPECT_EQ((attributes & kFileAttributeDirectory) != 0, c.directory) << path;
  }
}

TEST_F(FileServicesTest, MakeDirectoryMakesOneLevelOnly) {
  EXPECT_FALSE(MakeDirectory(Path("a\\b").c_str()));
  EXPECT_EQ(QueryAttributes(Path("a").c_str()), kInvalidFileAttributes);
  ASSERT_TRUE(MakeDirectory(Path("a").c_str()));
  EXPECT_TRUE(MakeDirectory(Path("a\\b").c_str()));
  EXPECT_NE(QueryAttributes(Path("a\\b").c_str()) & kFileAttributeDirectory, 0u);
  EXPECT_FALSE(MakeDirectory(Path("a").c_str()));
  WriteFile(Path("file"), "x");
  EXPECT_FALSE(MakeDirectory(Path("file").c_str()));
  EXPECT_FALSE(MakeDirectory(Path("file\\sub").c_str()));
}

TEST_F(FileServicesTest, TempFilesAreNewEmptyDistinctAndPrefixed) {
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) {
    char path[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", path, sizeof path)) << i;
    std::string p = path;
    ASSERT_EQ(p.compare(0, dir_.size() + 4, dir_ + "\\vdl"), 0) << p;
    EXPECT_EQ(ReadFile(p), "") << p;
    EXPECT_TRUE(made.insert(p).second) << "name given twice: " << p;
  }
  EXPECT_EQ(Entries().size(), made.size());
}

TEST_F(FileServicesTest, TempFileNeverReusesAnExistingFile) {
  char path[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", path, sizeof path));
  WriteFile(path, "keep me");
  for (int i = 0; i < 20; ++i) {
    char other[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", other, sizeof other));
    EXPECT_STRNE(other, path);
  }
  EXPECT_EQ(ReadFile(path), "keep me");
}

TEST_F(FileServicesTest, TempFileDirectoryLengthIsCheckedFirst) {
  // The temporary name adds "\", the prefix, up to four hexadecimal digits
  // and ".tmp": a directory of 246 characters is the longest accepted. Longer ones fail
  // cleanly (the library itself may not) and leave nothing behind.
  static const struct {
    size_t directoryLength;
    bool fits;
  } kCases[] = {{246, true}, {247, false}, {258, false}};
  for (const auto& c : kCases) {
    ASSERT_LT(dir_.size() + 1, c.directoryLength);
    std::string directory = dir_ + "\\" + std::string(c.directoryLength - dir_.size() - 1, 'd');
    ASSERT_TRUE(MakeDirectory(directory.c_str())) << directory;
    char path[261];
    EXPECT_EQ(MakeTempFile(directory.c_str(), "vdl", path, sizeof path), c.fits)
        << c.directoryLength;
    EXPECT_EQ(Entries(directory).size(), c.fits ? 1u : 0u) << c.directoryLength;
    if (c.fits) {
      EXPECT_LE(std::strlen(path), c.directoryLength + 12) << path;
      EXPECT_GE(std::strlen(path), c.directoryLength + 9) << path;
    } else {
      EXPECT_STREQ(path, "");
    }
  }
  // The library writes up to 260 characters and the NUL.
  char small[100];
  EXPECT_FALSE(MakeTempFile(dir_.c_str(), "vdl", small, sizeof small));
}

TEST_F(FileServicesTest, TempFileFailsInMissingDirectory) {
  char path[261];
  EXPECT_FALSE(MakeTempFile(Path("missing").c_str(), "vdl", path, sizeof path));
}

TEST_F(FileServicesTest, CopyReplacesExistingFileAndKeepsTheSource) {
  char temp[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
  const std::string binary("GIF\0\r\n\n\x1a bytes", 14);
  WriteFile(temp, binary);
  std::string to = Path("page.html");
  WriteFile(to, "old contents that are longer than the new ones");
  ASSERT_TRUE(CopyFileOver(temp, to.c_str()));
  EXPECT_EQ(ReadFile(to), binary);
  RemoveFile(temp);  // what callers do afterwards
  EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});
}

TEST_F(FileServicesTest, FailedCopyLeavesTheTargetAsItWas) {
  std::string to = Path("out.html");
  EXPECT_FALSE(CopyFileOver(Path("missing").c_str(), to.c_str()));
  EXPECT_EQ(QueryAttributes(to.c_str()), kInvalidFileAttributes);
  WriteFile(to, "earlier copy");
  EXPECT_FALSE(CopyFileOver(Path("missing").c_str(), to.c_str()));
  EXPECT_EQ(ReadFile(to), "earlier copy");

  WriteFile(Path("from"), "data");
  EXPECT_FALSE(CopyFileOver(Path("from").c_str(), Path("nodir\\out.html").c_str()));
  EXPECT_EQ(QueryAttributes(Path("nodir").c_str()), kInvalidFileAttributes);

  // A directory in the way is not replaced.
  ASSERT_TRUE(MakeDirectory(Path("taken").c_str()));
  WriteFile(Path("taken\\inside"), "x");
  EXPECT_FALSE(CopyFileOver(Path("from").c_str(), Path("taken").c_str()));
  EXPECT_NE(QueryAttributes(Path("taken").c_str()) & kFileAttributeDirectory, 0u);
  EXPECT_EQ(ReadFile(Path("taken\\inside")), "x");
}

TEST_F(FileServicesTest, RemoveFileRemovesFilesOnly) {
  WriteFile(Path("f"), "x");
  EXPECT_TRUE(RemoveFile(Path("f").c_str()));
  EXPECT_EQ(QueryAttributes(Path("f").c_str()), kInvalidFileAttributes);
  EXPECT_FALSE(RemoveFile(Path("f").c_str()));
  ASSERT_TRUE(MakeDirectory(Path("d").c_str()));
  EXPECT_FALSE(RemoveFile(Path("d").c_str()));
}

TEST_F(FileServicesTest, MakeAbsolutePathResolvesRelativeAndDropsTheTrailingSeparator) {
  ASSERT_TRUE(MakeDirectory(Path("sub").c_str()));
  char cwd[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  char out[4096];
  bool relative = MakeAbsolutePath("sub", out, sizeof out);
  std::string relativeOut = out;
  bool dotted = MakeAbsolutePath(".\\sub\\..\\sub\\", out, sizeof out);
  std::string dottedOut = out;
  bool slashed = MakeAbsolutePath("./sub/", out, sizeof out);
  std::string slashedOut = out;
  bool missing = MakeAbsolutePath("nothing", out, sizeof out);
  ASSERT_TRUE(SetCurrentDirectoryA(cwd));

  std::string expected = dir_ + "\\sub";
  EXPECT_TRUE(relative);
  EXPECT_EQ(relativeOut, expected);
  EXPECT_TRUE(dotted);
  EXPECT_EQ(dottedOut, expected);
  EXPECT_TRUE(slashed);
  EXPECT_EQ(slashedOut, expected);
  EXPECT_FALSE(missing);

  // A drive's root keeps its separator.
  ASSERT_TRUE(MakeAbsolutePath("C:\\", out, sizeof out));
  EXPECT_STREQ(out, "C:\\");
  char tiny[4];
  EXPECT_FALSE(MakeAbsolutePath(dir_.c_str(), tiny, sizeof tiny));
  // A plain file is no directory to mirror into.
  WriteFile(Path("plain"), "x");
  EXPECT_FALSE(MakeAbsolutePath(Path("plain").c_str(), out, sizeof out));
}

TEST(ReservedNames, WhatWindowsReadsOtherwise) {
  static const struct {
    const char* segment;
    bool reserved;
  } kCases[] = {
      {"a:b", true},      {":", true},           {"c:", true},         {"CON", true},
      {"con", true},      {"Con.txt", true},     {"nul.tar.gz", true}, {"AUX", true},
      {"prn.html", true}, {"COM1", true},        {"com9.x", true},     {"LPT1", true},
      {"lpt9", true},     {"CON .txt", true},    {"a.", true},         {"a ", true},
      {"...", true},      {"index.html", false}, {"COM0", false},      {"LPT10", false},
      {"CONSOLE", false}, {"x.con", false},      {"a.b", false},       {".a", false},
      {"a..b", false},    {" a", false},         {"COMA", false},      {"nul-x", false},
      {"q.css?1", true},  {"*", true},           {"a\"b", true},       {"<a>", true},
      {"a|b", true},      {"a\x01", true},       {"tab\t", true},      {"a\x7f", false},
      {"a%3Fb", false},   {"a#b", false},        {"a+b", false},       {"\xe9t\xe9", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsReservedName(c.segment, std::strlen(c.segment)), c.reserved) << c.segment;
  }
  // Only the given length counts.
  EXPECT_FALSE(IsReservedName("ab:", 2));
  EXPECT_TRUE(IsReservedName("NUL.html", 3));
}

TEST_F(FileServicesTest, OutputFilesAreBinaryTruncatedOrAppended) {
  const std::string bytes("line\nend\r\n\x1a\0tail", 16);
  std::string path = Path("out.bin");
  WriteFile(path, "previous contents, longer than what follows");
  FileHandle file = OpenOutputFile(path.c_str(), false);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(WriteFileBytes(file, bytes.data(), bytes.size()));
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(ReadFile(path), bytes);

  file = OpenOutputFile(path.c_str(), true);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(WriteFileBytes(file, "\n+", 2));
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(ReadFile(path), bytes + "\n+");

  // Appending needs the file; writing creates it.
  EXPECT_EQ(OpenOutputFile(Path("absent").c_str(), true), kNoFile);
  EXPECT_EQ(QueryAttributes(Path("absent").c_str()), kInvalidFileAttributes);
  file = OpenOutputFile(Path("new").c_str(), false);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(ReadFile(Path("new")), "");
  EXPECT_EQ(OpenOutputFile(Path("nodir\\x").c_str(), false), kNoFile);
  EXPECT_FALSE(WriteFileBytes(kNoFile, "x", 1));
}

}  // namespace
