#include "support/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/report_capture.h"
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
    EXPECT_EQ(mapped.view(), nullptr);
    EXPECT_EQ(mapped.size(), 0u);
  }

  testing_support::ScopedTempDir temp_{"mapping_test"};
  std::string dir_;
};

// True while the file at `path` is mapped into the process.
bool IsFileMapped(const std::string& path) {
  char resolved[4096];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t at = line.find(resolved);
    if (at != std::string::npos && at + std::strlen(resolved) == line.size()) return true;
  }
  return false;
}

TEST_F(MapFileTest, FailuresReportAndLeaveNothingOpen) {
  std::string missing = dir_ + "/missing.html";
  std::string empty = Create("empty.html", "");
  std::string earlier = Create("earlier.html", "held before the failure");
  static const struct {
    const std::string* path;
    const char* format;
  } kCases[] = {
      {&missing, "Cannot open file %s to map it\n"},
      {&empty, "Cannot create mapping of file %s\n"},
      {&dir_, "Cannot open file %s to map it\n"},  // only a regular file opens as a page
  };
  for (const auto& c : kCases) {
    MappedFile mapped;
    ASSERT_NE(MapFile(earlier.c_str(), &mapped), nullptr);
    int fdsBefore = CountOpenFds();
    testing_support::CapturedReports reports;
    const unsigned char* view = MapFile(c.path->c_str(), &mapped);
    std::string output = reports.TakeText();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, c.path->c_str());
    EXPECT_EQ(view, nullptr) << *c.path;
    EXPECT_EQ(output, expected) << *c.path;
    ExpectAbsent(mapped);
    // What the record held before was released, not leaked.
    EXPECT_FALSE(IsFileMapped(earlier)) << *c.path;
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
  EXPECT_EQ(mapped.view(), view);
  ASSERT_EQ(mapped.size(), contents.size());
  EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
  EXPECT_EQ(CountOpenFds(), fdsBefore);  // the view needs no open descriptor
  UnmapFile(&mapped);
  ExpectAbsent(mapped);
  EXPECT_FALSE(IsFileMapped(path));
  UnmapFile(&mapped);  // a second release finds nothing to do
  ExpectAbsent(mapped);
}

TEST_F(MapFileTest, ReleasedOnRemapOnScopeExitAndOnceAfterAMove) {
  std::string first = Create("first.html", "0123456789");
  std::string second = Create("second.html", "abc");
  const unsigned char* secondView;
  {
    MappedFile mapping;
    ASSERT_NE(MapFile(first.c_str(), &mapping), nullptr);
    secondView = MapFile(second.c_str(), &mapping);
    ASSERT_NE(secondView, nullptr);
    EXPECT_FALSE(IsFileMapped(first));  // a re-map releases the earlier view
    EXPECT_EQ(mapping.size(), 3u);

    MappedFile moved(std::move(mapping));
    ExpectAbsent(mapping);
    EXPECT_EQ(moved.view(), secondView);
    EXPECT_EQ(moved.size(), 3u);
    MappedFile assigned;
    assigned = std::move(moved);
    ExpectAbsent(moved);
    EXPECT_EQ(assigned.view(), secondView);
    EXPECT_TRUE(IsFileMapped(second));
  }
  EXPECT_FALSE(IsFileMapped(second));
}

// A page is mapped through the handle it was written through, which stays
// the caller's; what cannot be mapped that way fails silently.
TEST_F(MapFileTest, MapsAnOpenFileSilentlyAndLeavesItOpen) {
  std::string path = dir_ + "/written.html";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FileHandle file = static_cast<FileHandle>(fd);
  MappedFile mapped;
  testing_support::CapturedReports reports;
  EXPECT_FALSE(MapOpenFile(file, &mapped));  // still empty
  ExpectAbsent(mapped);
  ASSERT_TRUE(WriteFileBytes(file, "written, then mapped", 20));
  EXPECT_TRUE(MapOpenFile(file, &mapped));
  EXPECT_FALSE(MapOpenFile(kNoFile, &mapped));
  ExpectAbsent(mapped);  // released by the failed call
  EXPECT_TRUE(MapOpenFile(file, &mapped));
  EXPECT_EQ(reports.TakeText(), "");
  EXPECT_TRUE(CloseOutputFile(file));  // the view outlives the handle
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.view()), mapped.size()),
            "written, then mapped");
  EXPECT_TRUE(IsFileMapped(path));
  UnmapFile(&mapped);
  EXPECT_FALSE(IsFileMapped(path));
}

// A view kept while other pages are processed may be used again only while
// its file is still the one mapped; otherwise the message is the one a new
// mapping of it would print.
TEST_F(MapFileTest, KeptMappingIsCurrentOnlyWhileItsFileIsUnchanged) {
  static const struct {
    const char* name;
    void (*change)(const std::string& path);
    const char* printed;  // %s: the path
    bool current;
  } kCases[] = {
      {"unchanged", [](const std::string&) {}, "", true},
      {"removed", [](const std::string& path) { unlink(path.c_str()); },
       "Cannot open file %s to map it\n", false},
      {"emptied", [](const std::string& path) { testing_support::WriteFile(path, ""); },
       "Cannot create mapping of file %s\n", false},
      {"shortened", [](const std::string& path) { testing_support::WriteFile(path, "page"); }, "",
       false},
      {"now a directory",
       [](const std::string& path) {
         unlink(path.c_str());
         mkdir(path.c_str(), 0700);
       },
       "Cannot open file %s to map it\n", false},
  };
  for (const auto& c : kCases) {
    std::string path = Create("kept.html", "the page as it was mapped");
    MappedFile mapped;
    ASSERT_NE(MapFile(path.c_str(), &mapped), nullptr) << c.name;
    c.change(path);
    testing_support::CapturedReports reports;
    EXPECT_EQ(IsMappingCurrent(path.c_str(), mapped), c.current) << c.name;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.printed, path.c_str());
    EXPECT_EQ(reports.TakeText(), expected) << c.name;
    // The view stays as it was (reading it past a cut file's end would
    // fault, so only its extent is looked at).
    EXPECT_NE(mapped.view(), nullptr) << c.name;
    EXPECT_EQ(mapped.size(), 25u) << c.name;
    UnmapFile(&mapped);
    rmdir(path.c_str());
    unlink(path.c_str());
  }
}

TEST_F(MapFileTest, FilesOverFourGibibytesMapWhole) {
  std::string path = dir_ + "/large.bin";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const uint64_t size = (uint64_t{1} << 32) + 10;
  // A sparse file: only its last byte takes room on the disk.
  ASSERT_EQ(pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
  close(fd);
  MappedFile mapping;
  ASSERT_NE(MapFile(path.c_str(), &mapping), nullptr);
  EXPECT_EQ(mapping.size(), size);
  EXPECT_EQ(mapping.view()[size - 1], 'z');
  EXPECT_EQ(mapping.view()[uint64_t{1} << 32], 0);
}

}  // namespace
