#include "support/path_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(PathTable, FindsWhatWasSetAndNothingElse) {
  PathTable table;
  EXPECT_EQ(table.Find("m/a.html"), PathState::kAbsent);
  ASSERT_TRUE(table.Set("m/a.html", PathState::kInProgress));
  ASSERT_TRUE(table.Set("m/sub/b.html", PathState::kPresent));
  EXPECT_EQ(table.Find("m/a.html"), PathState::kInProgress);
  EXPECT_EQ(table.Find("m/sub/b.html"), PathState::kPresent);
  static const char* const kOthers[] = {"m/A.html", "m/a.htm", "m/a.html/", "m/sub", "", "m"};
  for (const char* other : kOthers) EXPECT_EQ(table.Find(other), PathState::kAbsent) << other;
  EXPECT_EQ(table.size(), 2u);

  // Setting again changes the state; kAbsent and Remove take it out.
  ASSERT_TRUE(table.Set("m/a.html", PathState::kPresent));
  EXPECT_EQ(table.Find("m/a.html"), PathState::kPresent);
  EXPECT_EQ(table.size(), 2u);
  ASSERT_TRUE(table.Set("m/a.html", PathState::kAbsent));
  EXPECT_EQ(table.Find("m/a.html"), PathState::kAbsent);
  table.Remove("m/sub/b.html");
  table.Remove("m/never.html");
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find("m/sub/b.html"), PathState::kAbsent);
}

TEST(PathTable, RunsOfSeparatorsCountAsOne) {
  PathTable table;
  ASSERT_TRUE(table.Set("m//sub///a.html", PathState::kInProgress));
  EXPECT_EQ(table.Find("m/sub/a.html"), PathState::kInProgress);
  EXPECT_EQ(table.Find("m//sub/a.html"), PathState::kInProgress);
  EXPECT_EQ(table.Find("m/sub/a.html/"), PathState::kAbsent);
  EXPECT_EQ(table.Find("msub/a.html"), PathState::kAbsent);
  ASSERT_TRUE(table.Set("m/sub/a.html", PathState::kPresent));
  EXPECT_EQ(table.size(), 1u);
  table.Remove("m/sub//a.html");
  EXPECT_EQ(table.size(), 0u);
}

// A run of separators is found wherever it stands in the path: at every
// offset, so across every boundary of the eight-byte steps the table reads,
// and a single "/" before or after one.
TEST(PathTable, FindsARunOfSeparatorsAtEveryOffset) {
  for (size_t at = 0; at < 20; ++at) {
    for (const char* run : {"//", "///", "/"}) {
      std::string path = std::string(at, 'a') + run + "b.html";
      std::string single = std::string(at, 'a') + "/b.html";
      PathTable table;
      ASSERT_TRUE(table.Set(path.c_str(), PathState::kPresent));
      EXPECT_EQ(table.Find(single.c_str()), PathState::kPresent) << path;
      EXPECT_EQ(table.Find((std::string(at, 'a') + "b.html").c_str()), PathState::kAbsent) << path;
    }
  }
}

TEST(PathTable, GenerationChangesOnlyWhenAPathLeaves) {
  PathTable table;
  const uint64_t first = table.generation();
  EXPECT_NE(first, 0u);
  ASSERT_TRUE(table.Set("m/a.html", PathState::kInProgress));
  ASSERT_TRUE(table.Set("m/a.html", PathState::kPresent));
  table.Remove("m/never.html");
  EXPECT_EQ(table.generation(), first);
  ASSERT_TRUE(table.Set("m/a.html", PathState::kAbsent));
  const uint64_t second = table.generation();
  EXPECT_NE(second, first);
  ASSERT_TRUE(table.Set("m/b.html", PathState::kPresent));
  table.Remove("m/b.html");
  EXPECT_NE(table.generation(), second);
}

// Many paths set and removed in a random order, checked against a map after
// every step: removal must keep every other path reachable.
TEST(PathTable, AgreesWithAMapThroughGrowthAndRemoval) {
  PathTable table;
  std::map<std::string, PathState> expected;
  std::mt19937 random(12345);
  for (int step = 0; step < 40000; ++step) {
    std::string path = "mirror/p" + std::to_string(random() % 5000) + ".html";
    switch (random() % 4) {
      case 0:
      case 1:
        ASSERT_TRUE(table.Set(path.c_str(), PathState::kInProgress));
        expected[path] = PathState::kInProgress;
        break;
      case 2:
        ASSERT_TRUE(table.Set(path.c_str(), PathState::kPresent));
        expected[path] = PathState::kPresent;
        break;
      default:
        table.Remove(path.c_str());
        expected.erase(path);
    }
    ASSERT_EQ(table.size(), expected.size()) << step;
    if (step % 1000 == 0) {
      for (int n = 0; n < 5000; ++n) {
        std::string probe = "mirror/p" + std::to_string(n) + ".html";
        auto found = expected.find(probe);
        ASSERT_EQ(table.Find(probe.c_str()),
                  found == expected.end() ? PathState::kAbsent : found->second)
            << probe << " at step " << step;
      }
    }
  }
  for (const auto& [path, state] : expected) table.Remove(path.c_str());
  EXPECT_EQ(table.size(), 0u);
}

// Tables kept at their first size and half full, emptied in a random order:
// with so many slots taken, probe runs that wrap past the table's end are
// built again and again, and each removal must keep every other path of such
// a run reachable.
TEST(PathTable, RemovalKeepsRunsThatWrapPastTheEnd) {
  std::mt19937 random(2024);
  for (int trial = 0; trial < 300; ++trial) {
    PathTable table;
    std::vector<std::string> paths;
    for (int i = 0; i < 32; ++i) {
      // Built by appending: g++ 12 warns falsely (-Wrestrict) on a chain of "+".
      std::string path = "t";
      path += std::to_string(trial);
      path += "/p";
      path += std::to_string(i);
      path += ".html";
      paths.push_back(path);
      ASSERT_TRUE(table.Set(paths.back().c_str(), PathState::kInProgress));
    }
    std::shuffle(paths.begin(), paths.end(), random);
    for (size_t removed = 0; removed < paths.size(); ++removed) {
      table.Remove(paths[removed].c_str());
      ASSERT_EQ(table.Find(paths[removed].c_str()), PathState::kAbsent);
      for (size_t kept = removed + 1; kept < paths.size(); ++kept) {
        ASSERT_EQ(table.Find(paths[kept].c_str()), PathState::kInProgress)
            << paths[kept] << " lost in trial " << trial << " after removing " << paths[removed];
      }
    }
    EXPECT_EQ(table.size(), 0u);
  }
}

}  // namespace
