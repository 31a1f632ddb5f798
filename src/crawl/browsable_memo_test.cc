/*
 * Checks that a BrowsableMemo answers only in the context an entry was kept in, and that newer
 * entries win. Each test fills a memo with Remember and reads it back through Found, which
 * flattens an answer to "localPath|reference|stamp" so that one string comparison covers every
 * field.
 */
#include "crawl/browsable_memo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Where a link was found and what it names.
struct Place {
  const char* base;
  const char* page;
  const char* path;
};

// Leaves the memo in the context of `at`, which a later Remember then files under. The texts are
// copied out, since the answer's pointers last only until the next Remember.
std::string Found(BrowsableMemo* memo, const Place& at) {
  memo->SetContext(at.base, at.page);
  BrowsableMemo::Answer answer;
  if (!memo->Find(at.path, std::strlen(at.path), &answer)) return "(none)";
  return std::string(answer.localPath) + "|" +
         std::string(answer.reference, answer.referenceLength) + "|" +
         std::to_string(answer.stamp);
}

TEST(BrowsableMemo, AnswersAPathInTheSameDirectoryWithTheSameBase) {
  BrowsableMemo memo;
  const Place kept{"http://h/d/", "out/d/a.html", "x.png"};
  memo.SetContext(kept.base, kept.page);
  memo.Remember(kept.path, 5, "out/d/x.png", "x.png", 7);
  static const struct {
    Place at;
    const char* found;
  } kCases[] = {
      {kept, "out/d/x.png|x.png|7"},
      // Another page of the directory, with its "\\" too.
      {{"http://h/d/", "out/d/b.html", "x.png"}, "out/d/x.png|x.png|7"},
      {{"http://h/d/", "out/d\\b.html", "x.png"}, "(none)"},
      // Another directory, another base, another path.
      {{"http://h/d/", "out/e/a.html", "x.png"}, "(none)"},
      {{"http://h/d/e/", "out/d/a.html", "x.png"}, "(none)"},
      {{"http://h/d/", "out/d/a.html", "x.pn"}, "(none)"},
      {{"http://h/d", "/out/d/a.html", "x.png"}, "(none)"},
      {{"http://h/d/", "out/d/", "x.png"}, "out/d/x.png|x.png|7"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Found(&memo, c.at), c.found) << c.at.base << " " << c.at.page << " " << c.at.path;
  }
}

TEST(BrowsableMemo, ANewerEntryReplacesTheOld) {
  BrowsableMemo memo;
  EXPECT_EQ(Found(&memo, {"http://h/", "out/a.html", "x"}), "(none)");
  memo.Remember("x", 1, "", "http://h/x", 1);
  // An empty local path is still an entry: the result starts with "|" and is not "(none)".
  EXPECT_EQ(Found(&memo, {"http://h/", "out/a.html", "x"}), "|http://h/x|1");
  memo.Remember("x", 1, "out/x", "x", 2);
  EXPECT_EQ(Found(&memo, {"http://h/", "out/a.html", "x"}), "out/x|x|2");
  // Many more paths than the memory holds: the last ones are there.
  for (int i = 0; i < 20000; ++i) {
    const std::string path = std::to_string(i);
    memo.Remember(path.c_str(), path.size(), "out/p", "p", 3);
  }
  // No later Remember could have pushed 19999 out.
  EXPECT_EQ(Found(&memo, {"http://h/", "out/a.html", "19999"}), "out/p|p|3");
}

}  // namespace
