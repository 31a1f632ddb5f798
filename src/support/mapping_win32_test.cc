#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, as test_support.h has it
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/mapping.h"
#include "testing/test_support.h"

namespace {

// Handles are not counted: Wine reports no handle count. That the file was
// closed shows in whether another reader can open it.
using testing_support::CountMappings;

class MapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Create(const char* name, const std::string& contents) {
    std::string path = dir_ + "\\" + name;
    EXPECT_TRUE(testing_support::WriteFile(path, contents)) << path;
    return path;
  }
  void ExpectAbsent(const MappedFile& mapped) {
    EXPECT_EQ(mapped.view, nullptr);
    EXPECT_EQ(mapped.mappingHandle, -1);
    EXPECT_EQ(mapped.fileHandle, -1);
  }
  // Whether another reader can open the file now.
  static bool OthersCanOpen(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }

  testing_support::ScopedTempDir temp_{"mapping_test"};
  std::string dir_;
};

TEST_F(MapFileTest, FailuresReportAndLeaveNothingOpen) {
  std::string missing = dir_ + "\\missing.html";
  std::string empty = Create("empty.html", "");
  static const struct {
    const std::string* path;
    const char* format;
  } kCases[] = {
      {&missing, "Cannot open file %s to map it\n"},
      {&empty, "Cannot create mapping of file %s\n"},
      {&dir_, "Cannot open file %s to map it\n"},  // a directory is no page
  };
  for (const auto& c : kCases) {
    MappedFile mapped = {reinterpret_cast<const unsigned char*>(1), 7, 7, 7};
    testing::internal::CaptureStdout();
    const unsigned char* view = MapFile(c.path->c_str(), &mapped);
    std::string output = testing::internal::GetCapturedStdout();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, c.path->c_str());
    EXPECT_EQ(view, nullptr) << *c.path;
    EXPECT_EQ(output, expected) << *c.path;
    ExpectAbsent(mapped);
  }
  // The files were closed again: others can open them.
  EXPECT_TRUE(OthersCanOpen(empty));
  testing_support::WriteFile(missing, "now here");
  EXPECT_TRUE(OthersCanOpen(missing));
}

TEST_F(MapFileTest, MapsExactlyTheFileBytesUnsharedAndReleasesThem) {
  std::string contents("<a href=\"x\">\0\x80\xff\r\n tail", 21);
  std::string path = Create("page.html", contents);
  int mappingsBefore = CountMappings();
  MappedFile mapped;
  const unsigned char* view = MapFile(path.c_str(), &mapped);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(mapped.view, view);
  ASSERT_EQ(mapped.size, contents.size());
  EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
  EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  // No other open succeeds while the page is mapped.
  EXPECT_FALSE(OthersCanOpen(path));
  UnmapFile(&mapped);
  ExpectAbsent(mapped);
  EXPECT_EQ(mapped.size, 0u);
  EXPECT_EQ(CountMappings(), mappingsBefore);
  EXPECT_TRUE(OthersCanOpen(path));
  UnmapFile(&mapped);  // a second release finds nothing to do
  ExpectAbsent(mapped);
}

TEST_F(MapFileTest, UnmapReleasesOnlyWhatIsPresent) {
  std::string path = Create("half.html", "abc");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  MappedFile half = {nullptr, 0, -1, reinterpret_cast<intptr_t>(file)};
  EXPECT_FALSE(OthersCanOpen(path));
  UnmapFile(&half);
  ExpectAbsent(half);
  EXPECT_TRUE(OthersCanOpen(path));  // the file was closed
}

TEST_F(MapFileTest, ScopedMappingReleasesOnScopeExit) {
  std::string path = Create("scoped.html", "0123456789");
  int mappingsBefore = CountMappings();
  {
    ScopedMapping mapping;
    ASSERT_NE(MapFile(path.c_str(), mapping.get()), nullptr);
    EXPECT_EQ(mapping.size(), 10u);
    EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  }
  EXPECT_EQ(CountMappings(), mappingsBefore);
  EXPECT_TRUE(OthersCanOpen(path));
}

}  // namespace
