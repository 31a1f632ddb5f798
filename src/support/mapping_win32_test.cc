#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, as test_support.h has it
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "support/mapping.h"
#include "testing/report_capture.h"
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
  void ExpectEmpty(const MappedFile& mapped) {
    EXPECT_EQ(mapped.view(), nullptr);
    EXPECT_EQ(mapped.size(), 0u);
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
    // A record that held a mapping gives it up first.
    std::string held = Create("held.html", "held");
    MappedFile mapped;
    ASSERT_NE(MapFile(held.c_str(), &mapped), nullptr);
    testing_support::CapturedReports reports;
    const unsigned char* view = MapFile(c.path->c_str(), &mapped);
    std::string output = reports.TakeText();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, c.path->c_str());
    EXPECT_EQ(view, nullptr) << *c.path;
    EXPECT_EQ(output, expected) << *c.path;
    ExpectEmpty(mapped);
    EXPECT_TRUE(OthersCanOpen(held)) << *c.path;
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
  EXPECT_EQ(mapped.view(), view);
  ASSERT_EQ(mapped.size(), contents.size());
  EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
  EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  // No other open succeeds while the page is mapped.
  EXPECT_FALSE(OthersCanOpen(path));
  UnmapFile(&mapped);
  ExpectEmpty(mapped);
  EXPECT_EQ(CountMappings(), mappingsBefore);
  EXPECT_TRUE(OthersCanOpen(path));
  UnmapFile(&mapped);  // a second release finds nothing to do
  ExpectEmpty(mapped);
}

TEST_F(MapFileTest, ReleasedOnRemapOnScopeExitAndOnceAfterAMove) {
  std::string first = Create("first.html", "0123456789");
  std::string second = Create("second.html", "abc");
  int mappingsBefore = CountMappings();
  {
    MappedFile mapping;
    ASSERT_NE(MapFile(first.c_str(), &mapping), nullptr);
    ASSERT_NE(MapFile(second.c_str(), &mapping), nullptr);
    EXPECT_TRUE(OthersCanOpen(first));
    EXPECT_FALSE(OthersCanOpen(second));
    EXPECT_EQ(mapping.size(), 3u);
    EXPECT_EQ(CountMappings(), mappingsBefore + 1);

    MappedFile moved(std::move(mapping));
    ExpectEmpty(mapping);
    EXPECT_EQ(moved.size(), 3u);
    MappedFile assigned;
    ASSERT_NE(MapFile(first.c_str(), &assigned), nullptr);
    assigned = std::move(moved);
    EXPECT_TRUE(OthersCanOpen(first));
    EXPECT_FALSE(OthersCanOpen(second));
    EXPECT_EQ(std::memcmp(assigned.view(), "abc", 3), 0);
    EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  }
  EXPECT_EQ(CountMappings(), mappingsBefore);
  EXPECT_TRUE(OthersCanOpen(second));
}

TEST_F(MapFileTest, AFileLargerThanTheAddressSpaceFailsToMap) {
  // Over 4 GiB, sparse where the file system allows it. A 32-bit process
  // cannot hold a view of the whole file.
  if (sizeof(void*) > 4) GTEST_SKIP() << "a 64-bit process maps it whole";
  std::string path = dir_ + "\\large.bin";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = (int64_t{1} << 32) + 10;
  bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  ASSERT_TRUE(sized);
  MappedFile mapping;
  testing_support::CapturedReports reports;
  const unsigned char* view = MapFile(path.c_str(), &mapping);
  std::string output = reports.TakeText();
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(output, "Cannot map file " + path + "\n");
  ExpectEmpty(mapping);
  EXPECT_TRUE(OthersCanOpen(path));
}

}  // namespace
