#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/file_services.h"
#include "testing/test_support.h"

namespace {

using testing_support::PathExists;
using testing_support::WriteFile;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string Path(const std::string& name) const { return dir_.Child(name); }

  testing_support::ScopedTempDir dir_;
};

TEST_F(TempFileTest, ScopedTempFileRemovesItsFileUnlessReleased) {
  const std::string removed = Path("removed");
  const std::string replaced = Path("replaced");
  const std::string kept = Path("kept");
  for (const std::string* path : {&removed, &replaced, &kept}) ASSERT_TRUE(WriteFile(*path, "x"));
  {
    ScopedTempFile owner(replaced.c_str());
    EXPECT_TRUE(owner.owns());
    owner.Reset(removed.c_str());
    EXPECT_FALSE(PathExists(replaced));
    ScopedTempFile keeper(kept.c_str());
    keeper.Release();
    EXPECT_FALSE(keeper.owns());
    // A released file is no longer the registry's either.
    RemoveRegisteredTempFiles();
    EXPECT_TRUE(PathExists(kept));
    EXPECT_FALSE(PathExists(removed));
    ASSERT_TRUE(WriteFile(removed, "again"));
  }
  // The registry forgot the file, the owner did not.
  EXPECT_FALSE(PathExists(removed));
  EXPECT_TRUE(PathExists(kept));
}

TEST_F(TempFileTest, RegistryRemovesExactlyTheFilesStillRegistered) {
  constexpr int kCount = 12;
  std::string paths[kCount];
  for (int n = 0; n < kCount; ++n) {
    // Appended, not added to a literal: GCC 12 at -O3 warns falsely there.
    paths[n] = Path(std::string("f").append(std::to_string(n)));
    ASSERT_TRUE(WriteFile(paths[n], "x"));
  }
  std::string moved = Path("moved");
  ASSERT_TRUE(WriteFile(moved, "x"));
  {
    std::unique_ptr<RegisteredTempFile> records[kCount];
    for (int n = 0; n < kCount; ++n) {
      records[n] = std::make_unique<RegisteredTempFile>();
      records[n]->Register(paths[n].c_str());
    }
    // Unregistered from the front, the back and the middle of the list.
    for (int n : {0, 11, 5, 6, 3}) records[n]->Unregister();
    // Destroyed while registered.
    records[8].reset();
    // Registered again under another path: the first one is forgotten.
    records[9]->Register(moved.c_str());
    EXPECT_FALSE(records[0]->registered());
    EXPECT_TRUE(records[1]->registered());

    RemoveRegisteredTempFiles();
    for (int n = 0; n < kCount; ++n) {
      bool removed = n == 1 || n == 2 || n == 4 || n == 7 || n == 10;
      EXPECT_EQ(PathExists(paths[n]), !removed) << n;
      if (records[n] != nullptr) {
        EXPECT_FALSE(records[n]->registered()) << n;
      }
    }
    EXPECT_FALSE(PathExists(moved));

    // Nothing stays registered after the removal.
    ASSERT_TRUE(WriteFile(paths[1], "again"));
    RemoveRegisteredTempFiles();
    EXPECT_TRUE(PathExists(paths[1]));
  }
}

// A clean-up removes what its owner keeps track of; each registered one runs
// once, and one unregistered or gone does not run.
TEST_F(TempFileTest, RegisteredCleanUpsRunOnceEach) {
  struct Owner {
    std::vector<std::string> files;
    int runs = 0;
    static void Remove(void* context) {
      Owner* owner = static_cast<Owner*>(context);
      ++owner->runs;
      for (const std::string& file : owner->files) RemoveFile(file.c_str());
    }
  };
  Owner kept, dropped, gone;
  kept.files = {Path("k1"), Path("k2")};
  dropped.files = {Path("d1")};
  gone.files = {Path("g1")};
  for (Owner* owner : {&kept, &dropped, &gone}) {
    for (const std::string& file : owner->files) ASSERT_TRUE(WriteFile(file, "x"));
  }
  RegisteredCleanup keptRecord;
  RegisteredCleanup droppedRecord;
  keptRecord.Register(&Owner::Remove, &kept);
  droppedRecord.Register(&Owner::Remove, &dropped);
  {
    RegisteredCleanup goneRecord;
    goneRecord.Register(&Owner::Remove, &gone);
  }
  droppedRecord.Unregister();
  RemoveRegisteredTempFiles();
  RemoveRegisteredTempFiles();
  EXPECT_EQ(kept.runs, 1);
  EXPECT_EQ(dropped.runs, 0);
  EXPECT_EQ(gone.runs, 0);
  EXPECT_FALSE(PathExists(kept.files[0]));
  EXPECT_FALSE(PathExists(kept.files[1]));
  EXPECT_TRUE(PathExists(dropped.files[0]));
  EXPECT_TRUE(PathExists(gone.files[0]));
}

}  // namespace
