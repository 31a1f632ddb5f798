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

// A file that cannot be mapped is closed again at once: others can open it.
TEST_F(MapFileTest, FailuresCloseTheFileAgain) {
  std::string empty = Create("empty.html", "");
  MappedFile mapped;
  testing_support::CapturedReports reports;
  EXPECT_EQ(MapFile(empty.c_str(), &mapped), nullptr);
  reports.TakeText();
  EXPECT_TRUE(OthersCanOpen(empty));
}

// No other open succeeds while a page is mapped, and every one does again
// once it is released.
TEST_F(MapFileTest, AMappedPageIsNotSharedUntilReleased) {
  std::string first = Create("first.html", "0123456789");
  std::string second = Create("second.html", "abc");
  MappedFile mapping;
  ASSERT_NE(MapFile(first.c_str(), &mapping), nullptr);
  EXPECT_FALSE(OthersCanOpen(first));
  ASSERT_NE(MapFile(second.c_str(), &mapping), nullptr);
  EXPECT_TRUE(OthersCanOpen(first));
  EXPECT_FALSE(OthersCanOpen(second));
  MappedFile moved(std::move(mapping));
  EXPECT_FALSE(OthersCanOpen(second));
  UnmapFile(&moved);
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
