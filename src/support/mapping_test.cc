// The page mapping's contract, the same on every platform.
#include "support/mapping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::CountMappings;

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  std::string Create(const char* name, const std::string& contents) {
    std::string path = temp_.Child(name);
    EXPECT_TRUE(testing_support::WriteFile(path, contents)) << path;
    return path;
  }
  static void ExpectEmpty(const MappedFile& mapped) {
    EXPECT_EQ(mapped.view(), nullptr);
    EXPECT_EQ(mapped.size(), 0u);
    EXPECT_FALSE(mapped.held());
  }
  // The size is passed because a view has no NUL at its end and may hold zero bytes of its own.
  static std::string Text(const MappedFile& mapped) {
    return std::string(reinterpret_cast<const char*>(mapped.view()), mapped.size());
  }

  testing_support::ScopedTempDir temp_{"mapping_test"};
};

TEST_F(MappingTest, FailuresReportAndReleaseWhatTheRecordHeld) {
  std::string missing = temp_.Child("missing.html");
  std::string empty = Create("empty.html", "");
  std::string directory = temp_.path();
  static const struct {
    const std::string* path;
    const char* format;
  } kCases[] = {
      {&missing, "Cannot open file %s to map it\n"},
      {&empty, "Cannot create mapping of file %s\n"},
      {&directory, "Cannot open file %s to map it\n"},  // only a regular file opens as a page
  };
  // Mapped anew for each case, so that the failing call has a view to release. The count is taken
  // before that mapping: it comes out equal only if the failure let the earlier view go and left
  // none of its own.
  std::string earlier = Create("earlier.html", "held before the failure");
  for (const auto& c : kCases) {
    int mappingsBefore = CountMappings();
    MappedFile mapped;
    ASSERT_NE(MapFile(earlier.c_str(), &mapped), nullptr);
    testing_support::CapturedReports reports;
    const unsigned char* view = MapFile(c.path->c_str(), &mapped);
    std::string output = reports.TakeText();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.format, c.path->c_str());
    EXPECT_EQ(view, nullptr) << *c.path;
    EXPECT_EQ(output, expected) << *c.path;
    ExpectEmpty(mapped);
    EXPECT_EQ(CountMappings(), mappingsBefore) << *c.path;
  }
}

TEST_F(MappingTest, MapsExactlyTheFileBytesAndReleasesThem) {
  // The length is given because a NUL follows the first 12 characters, where a plain C string
  // would end. The bytes 0x80 and 0xff and the "\r\n" would show any conversion of the text on its
  // way through the file and the view.
  std::string contents("<a href=\"x\">\0\x80\xff\r\n tail", 21);
  std::string path = Create("page.html", contents);
  int mappingsBefore = CountMappings();
  MappedFile mapped;
  const unsigned char* view = MapFile(path.c_str(), &mapped);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(mapped.view(), view);
  EXPECT_FALSE(mapped.held());
  EXPECT_EQ(Text(mapped), contents);
  EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  UnmapFile(&mapped);
  ExpectEmpty(mapped);
  EXPECT_EQ(CountMappings(), mappingsBefore);
  UnmapFile(&mapped);  // a second release finds nothing to do
  ExpectEmpty(mapped);
}

TEST_F(MappingTest, ReleasedOnRemapOnScopeExitAndOnceAfterAMove) {
  std::string first = Create("first.html", "0123456789");
  std::string second = Create("second.html", "abc");
  int mappingsBefore = CountMappings();
  {
    // The inner scope ends the lives of all three records before the last count, which then shows
    // what their destructors released.
    MappedFile mapping;
    ASSERT_NE(MapFile(first.c_str(), &mapping), nullptr);
    const unsigned char* secondView = MapFile(second.c_str(), &mapping);
    ASSERT_NE(secondView, nullptr);
    EXPECT_EQ(mapping.size(), 3u);
    EXPECT_EQ(CountMappings(), mappingsBefore + 1);  // a re-map releases the earlier view

    // The source has to give up its pointer: both records are destroyed at the end of the scope,
    // and a view left in both would be unmapped twice.
    MappedFile moved(std::move(mapping));
    ExpectEmpty(mapping);
    EXPECT_EQ(moved.view(), secondView);
    MappedFile assigned;
    ASSERT_NE(MapFile(first.c_str(), &assigned), nullptr);
    // Two views exist just before this, the second file's in `moved` and the first file's in
    // `assigned`. The assignment unmaps the target's own view before it takes over the other, so
    // the count falls from two above the start to one.
    assigned = std::move(moved);
    ExpectEmpty(moved);
    EXPECT_EQ(assigned.view(), secondView);
    EXPECT_EQ(Text(assigned), "abc");
    EXPECT_EQ(CountMappings(), mappingsBefore + 1);
  }
  EXPECT_EQ(CountMappings(), mappingsBefore);
}

// A page is mapped through the temporary file it was written through, which
// stays the caller's; what cannot be mapped that way fails silently.
TEST_F(MappingTest, MapsAnOpenFileSilentlyAndLeavesItOpen) {
  // Room for the longest local path, 260 characters and the NUL, as kPathSize has it.
  char path[261];
  ScopedFile file(CreateTempFile(temp_.path().c_str(), "vdl", path, sizeof path));
  ASSERT_TRUE(file.is_open());
  int mappingsBefore = CountMappings();
  MappedFile mapped;
  testing_support::CapturedReports reports;
  EXPECT_FALSE(MapOpenFile(file.get(), &mapped));  // still empty
  ExpectEmpty(mapped);
  // The size is looked up when MapOpenFile is called, so the same handle that was refused while
  // the file was empty is accepted after these 20 bytes.
  ASSERT_TRUE(WriteFileBytes(file.get(), "written, then mapped", 20));
  EXPECT_TRUE(MapOpenFile(file.get(), &mapped));
  EXPECT_FALSE(MapOpenFile(kNoFile, &mapped));
  ExpectEmpty(mapped);  // released by the failed call
  // Mapped once more because the failed call left the record empty, and the check after Close
  // needs a view.
  EXPECT_TRUE(MapOpenFile(file.get(), &mapped));
  EXPECT_EQ(reports.TakeText(), "");
  EXPECT_TRUE(file.Close());  // the view outlives the handle
  EXPECT_EQ(Text(mapped), "written, then mapped");
  UnmapFile(&mapped);
  EXPECT_EQ(CountMappings(), mappingsBefore);
  EXPECT_TRUE(RemoveFile(path));
}

// The views of the file at `path` that are mapped. Windows counts mapped
// views alone, so there the count of all of them tells; elsewhere the
// process's mappings of other kinds come and go with its allocations.
int CountViewsOf(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return CountMappings();
#else
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  // Not 0, which would pass for "no views": if the list could not be opened either time, the test
  // below would compare -1 with -2 and fail.
  if (maps == nullptr) return -1;
  int count = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::string text(line);
    // fgets keeps the line's newline, which would spoil the comparison with the end of the line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // A line names the mapped file last, so the path is compared with its end. The length is
    // checked first because the subtraction is unsigned: for a line shorter than the path it would
    // wrap to a huge position, and compare would throw.
    if (text.size() >= path.size() &&
        text.compare(text.size() - path.size(), path.size(), path) == 0) {
      ++count;
    }
  }
  std::fclose(maps);
  return count;
#endif
}

TEST_F(MappingTest, HeldBytesAreTheViewUntilReleased) {
  std::string path = Create("page.html", "mapped");
  MappedFile mapped;
  ASSERT_NE(MapFile(path.c_str(), &mapped), nullptr);
  int viewsWithFile = CountViewsOf(path);
  // Has to come from new[], since the record frees a held view with delete[].
  unsigned char* bytes = new (std::nothrow) unsigned char[4];
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, "held", 4);
  // The record takes over the array itself and makes no copy, which is why the view equals `bytes`
  // below and the test never deletes it.
  HoldBytes(bytes, 4, &mapped);  // the file's view goes first
  EXPECT_EQ(CountViewsOf(path), viewsWithFile - 1);
  EXPECT_TRUE(mapped.held());
  EXPECT_EQ(mapped.view(), bytes);
  EXPECT_EQ(Text(mapped), "held");
  // The held flag has to move along with the pointer. Without it the new record would treat heap
  // memory as a file's view and try to unmap it; left set in the old one, it would no longer
  // describe an empty record.
  MappedFile moved(std::move(mapped));
  ExpectEmpty(mapped);
  EXPECT_TRUE(moved.held());
  UnmapFile(&moved);
  ExpectEmpty(moved);
}

}  // namespace
