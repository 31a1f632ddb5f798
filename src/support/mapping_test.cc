#include "support/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using testing_support::CountOpenFds;

class MapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Create(const char* name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testing_support::WriteFile(path, contents)) << path;
    return path;
  }
  void ExpectAbsent(const MappedFile& mapped) {
    EXPECT_EQ(mapped.view, nullptr);
    EXPECT_EQ(mapped.mappingHandle, -1);
    EXPECT_EQ(mapped.fileHandle, -1);
  }

  testing_support::ScopedTempDir temp_{"mapping_test"};
  std::string dir_;
};

TEST_F(MapFileTest, FailuresReportAndLeaveNothingOpen) {
  std::string missing = dir_ + "/missing.html";
  std::string empty = Create("empty.html", "");
  static const struct {
    const std::string* path;
    const char* format;
  } kCases[] = {
      {&missing, "Cannot open file %s to map it\n"},
      {&empty, "Cannot create mapping of file %s\n"},
      {&dir_, "Cannot open file %s to map it\n"},  // only a regular file opens as a page
  };
  for (const auto& c : kCases) {
    int fdsBefore = CountOpenFds();
    MappedFile mapped = {reinterpret_cast<const unsigned char*>(1), 7, 7, 7};
    testing::internal::CaptureStdout();
    const unsigned char* view = MapFile(c.path->c_str(), &mapped);
    std::string output = testing::internal::GetCapturedStdout();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, c.path->c_str());
    EXPECT_EQ(view, nullptr) << *c.path;
    EXPECT_EQ(output, expected) << *c.path;
    ExpectAbsent(mapped);
    EXPECT_EQ(CountOpenFds(), fdsBefore) << *c.path;
  }
}

TEST_F(MapFileTest, MapsExactlyTheFileBytesAndReleasesThem) {
  std::string contents("<a href=\"x\">\0\x80\xff tail", 19);
  std::string path = Create("page.html", contents);
  int fdsBefore = CountOpenFds();
  MappedFile mapped;
  const unsigned char* view = MapFile(path.c_str(), &mapped);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(mapped.view, view);
  ASSERT_EQ(mapped.size, contents.size());
  EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
  EXPECT_EQ(CountOpenFds(), fdsBefore);  // the view needs no open descriptor
  UnmapFile(&mapped);
  ExpectAbsent(mapped);
  EXPECT_EQ(mapped.size, 0u);
  UnmapFile(&mapped);  // a second release finds nothing to do
  ExpectAbsent(mapped);
}

TEST_F(MapFileTest, UnmapReleasesOnlyWhatIsPresent) {
  std::string path = Create("half.html", "abc");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  MappedFile half = {nullptr, 0, -1, fd};
  UnmapFile(&half);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor was closed
  ExpectAbsent(half);
}

TEST_F(MapFileTest, ScopedMappingReleasesOnScopeExit) {
  std::string path = Create("scoped.html", "0123456789");
  const unsigned char* view;
  {
    ScopedMapping mapping;
    view = MapFile(path.c_str(), mapping.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(mapping.size(), 10u);
  }
  // The range was unmapped: mincore on it fails with ENOMEM.
  unsigned char present;
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(view) & ~uintptr_t{4095});
  EXPECT_EQ(mincore(page, 1, &present), -1);
}

TEST_F(MapFileTest, FilesOverFourGibibytesMapWhole) {
  std::string path = dir_ + "/large.bin";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const uint64_t size = (uint64_t{1} << 32) + 10;
  // A sparse file: only its last byte takes room on the disk.
  ASSERT_EQ(pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
  close(fd);
  ScopedMapping mapping;
  ASSERT_NE(MapFile(path.c_str(), mapping.get()), nullptr);
  EXPECT_EQ(mapping.size(), size);
  EXPECT_EQ(mapping.view()[size - 1], 'z');
  EXPECT_EQ(mapping.view()[uint64_t{1} << 32], 0);
}

}  // namespace
