#include "support/output_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace {

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const char* name) const { return temp_.Child(name); }
  std::string Read(const char* name) const {
    return testing_support::ReadFile(Path(name), "<missing>");
  }

  testing_support::ScopedTempDir temp_{"vandrel-output-"};
  std::string dir_;
};

// One buffer serves a page and, while that page waits with its file open,
// the page nested in it: each file gets exactly its own bytes, in order.
TEST_F(OutputFileTest, DetachedFileTakesUpWhereItStoodAfterTheBufferServedAnother) {
  OutputFile out;
  ASSERT_TRUE(out.Open(Path("outer").c_str(), false));
  out.Write("outer before ", 13);
  FileHandle outer = kNoFile;
  ASSERT_TRUE(out.Detach(&outer));
  ASSERT_NE(outer, kNoFile);
  EXPECT_FALSE(out.is_open());
  // Written out on detaching, though far less than a buffer's worth.
  EXPECT_EQ(Read("outer"), "outer before ");

  ASSERT_TRUE(out.Open(Path("inner").c_str(), false));
  out.Write("inner page", 10);
  ASSERT_TRUE(out.Close());

  ASSERT_TRUE(out.Adopt(outer));
  out.Write("and after", 9);
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(Read("outer"), "outer before and after");
  EXPECT_EQ(Read("inner"), "inner page");
  EXPECT_FALSE(out.Adopt(kNoFile));
}

// A write that failed before the file was given up is reported by Detach,
// and the next file starts with a clean record.
TEST_F(OutputFileTest, DetachReportsAFailedWriteAndTheNextFileStartsClean) {
  ASSERT_TRUE(testing_support::WriteFile(Path("read-only"), ""));
  FileHandle readOnly = testing_support::OpenForReading(Path("read-only"));
  ASSERT_NE(readOnly, kNoFile);
  OutputFile out;
  ASSERT_TRUE(out.Adopt(readOnly));
  out.Write("cannot land", 11);
  FileHandle detached = kNoFile;
  EXPECT_FALSE(out.Detach(&detached));
  EXPECT_EQ(detached, readOnly);
  EXPECT_TRUE(CloseOutputFile(detached));

  ASSERT_TRUE(out.Open(Path("next").c_str(), false));
  out.Write("fine", 4);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Read("next"), "fine");
}

// A page read only for its links: while the output discards, nothing
// reaches a file, nothing is handed out, and the next file it serves gets
// its own bytes only.
TEST_F(OutputFileTest, DiscardingDropsEveryWriteUntilTheNextFile) {
  OutputFile out;
  ASSERT_TRUE(out.Open(Path("before").c_str(), false));
  out.Write("kept", 4);
  out.Discard();
  EXPECT_EQ(Read("before"), "kept");  // closed with what it had
  EXPECT_TRUE(out.discarding());
  std::string large(100000, 'x');  // more than the buffer holds
  out.Write(large.data(), large.size());
  out.Write("dropped", 7);
  FileHandle detached = kNoFile;
  EXPECT_TRUE(out.Detach(&detached));
  EXPECT_EQ(detached, kNoFile);
  EXPECT_FALSE(out.discarding());

  out.Discard();
  out.Write("dropped", 7);
  out.GiveOrdinaryPermissions();
  out.SetModificationTime(784111777);
  EXPECT_TRUE(out.Close());
  EXPECT_FALSE(out.discarding());

  out.Discard();
  out.Write("dropped", 7);
  ASSERT_TRUE(out.Open(Path("after").c_str(), false));
  out.Write("own", 3);
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(Read("after"), "own");
  EXPECT_EQ(Read("before"), "kept");
}

}  // namespace
