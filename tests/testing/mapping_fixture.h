// The fixture the page mapping's tests share on every platform: files made
// in a directory of their own, and what a record looks like once released.
#ifndef VANDREL_TESTS_TESTING_MAPPING_FIXTURE_H_
#define VANDREL_TESTS_TESTING_MAPPING_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "support/mapping.h"
#include "testing/test_support.h"

namespace testing_support {

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  std::string Create(const char* name, const std::string& contents) {
    std::string path = temp_.Child(name);
    EXPECT_TRUE(WriteFile(path, contents)) << path;
    return path;
  }
  static void ExpectEmpty(const MappedFile& mapped) {
    EXPECT_EQ(mapped.view(), nullptr);
    EXPECT_EQ(mapped.size(), 0u);
    EXPECT_FALSE(mapped.held());
  }
  static std::string Text(const MappedFile& mapped) {
    return std::string(reinterpret_cast<const char*>(mapped.view()), mapped.size());
  }

  ScopedTempDir temp_{"mapping_test"};
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_MAPPING_FIXTURE_H_
