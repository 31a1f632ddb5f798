/*
 * Checks how Windows itself shapes the file services: the length limit on a temporary file's
 * directory, the form of an absolute path, and the names Windows keeps for itself. The directory
 * tests work on real entries below a temporary directory, and the first of them lists what each
 * call left there. The reserved-name table touches no disk. One test changes the process's current
 * directory and must put it back before it checks its results.
 */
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

class Win32FileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so Path() never builds "\name" at a
  // drive's root from an empty dir_.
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

  // A directory that cannot be listed gives an empty set, just as an empty one does, so callers
  // first assert that it exists.
  static std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled in the first entry, so the body runs before the next one
    // is asked for.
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

TEST_F(Win32FileTest, TempFileDirectoryLengthIsCheckedFirst) {
  // The temporary name adds "\", the prefix, up to four hexadecimal digits
  // and ".tmp": a directory of 246 characters is the longest accepted. Longer ones fail
  // cleanly (the library itself may not) and leave nothing behind.
  static const struct {
    size_t directoryLength;
    bool fits;
  } kCases[] = {{246, true}, {247, false}, {258, false}};
  for (const auto& c : kCases) {
    ASSERT_LT(dir_.size() + 1, c.directoryLength);
    // Pads with one long name to the exact length: with a dir_ of 40 characters, 246 - 40 - 1
    // leaves 205 times "d". The assertion above keeps this unsigned subtraction from wrapping.
    std::string directory = dir_ + "\\" + std::string(c.directoryLength - dir_.size() - 1, 'd');
    ASSERT_TRUE(testing_support::MakeDir(directory)) << directory;
    char path[261];
    EXPECT_EQ(MakeTempFile(directory.c_str(), "vdl", path, sizeof path), c.fits)
        << c.directoryLength;
    EXPECT_EQ(Entries(directory).size(), c.fits ? 1u : 0u) << c.directoryLength;
    if (c.fits) {
      // With "vdl" the name adds 1 + 3 + 4 + 4 = 12 characters at most and, with a single digit, 1
      // + 3 + 1 + 4 = 9 at least.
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

TEST_F(Win32FileTest, MakeAbsolutePathResolvesRelativeAndDropsTheTrailingSeparator) {
  ASSERT_TRUE(testing_support::MakeDir(Path("sub")));
  char cwd[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  // The current directory belongs to the whole process, and Windows will not remove a directory
  // while it is current. Until it is restored, results are only stored, since a fatal assertion in
  // between would leave later tests running here.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  char out[4096];
  bool relative = MakeAbsolutePath("sub", out, sizeof out);
  // Copied out because the next call overwrites the buffer.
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
  // "C:" alone would mean the current directory on that drive, so stripping stops at the three
  // characters of the root.
  EXPECT_STREQ(out, "C:\\");
  char tiny[4];
  EXPECT_FALSE(MakeAbsolutePath(dir_.c_str(), tiny, sizeof tiny));
}

// The device name is sought before the first dot, with trailing blanks dropped: "CON .txt" comes
// down to "CON", while "x.con" has only "x" there. The length must match too, so "LPT10" is an
// ordinary name, and "COM0" lies outside the digits 1 to 9.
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
  // Within three bytes there is no dot to find, so the whole of "NUL" is the base name.
  EXPECT_TRUE(IsReservedName("NUL.html", 3));
}

}  // namespace
