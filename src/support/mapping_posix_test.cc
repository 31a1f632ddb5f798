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

#include "support/mapping.h"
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

// A view needs no descriptor: neither a mapping nor a failure leaves one open.
TEST_F(MapFileTest, MappingsAndFailuresLeaveNoDescriptorOpen) {
  std::string path = Create("page.html", "page");
  std::string empty = Create("empty.html", "");
  int fdsBefore = CountOpenFds();
  MappedFile mapped;
  ASSERT_NE(MapFile(path.c_str(), &mapped), nullptr);
  EXPECT_TRUE(IsFileMapped(path));
  EXPECT_EQ(CountOpenFds(), fdsBefore);
  // What the failures print is the shared test's matter.
  testing_support::CapturedReports reports;
  int failed = 0;
  for (const std::string& failing : {empty, dir_ + "/missing.html", dir_}) {
    failed += MapFile(failing.c_str(), &mapped) == nullptr;
  }
  reports.TakeText();
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(CountOpenFds(), fdsBefore);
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
