/*
 * Pins down the folding table byte by byte, then the two comparisons that must agree with it.
 * Equality and sign are tested apart: the tables of cases ask only whether a result is 0, and a
 * separate test fixes the order of unequal texts.
 */
#include "support/fold.h"

#include <gtest/gtest.h>

namespace {

TEST(FoldTable, FoldsOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    const int expected = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    EXPECT_EQ(FoldTable[c], expected) << "byte " << c;
    // A non-zero byte that folded to 0 would look like the end of a text.
    if (c != 0) {
      EXPECT_NE(FoldTable[c], 0) << "byte " << c;
    }
  }
  EXPECT_EQ(FoldTable[0], 0);
}

TEST(CompareFolded, WholeTexts) {
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } kCases[] = {
      {"HREF", "href", true},   {"background", "BackGround", true},
      {"SRC", "src=", false},   {"src=", "SRC", false},
      {"", "", true},           {"", "a", false},
      {"gif", "gifs", false},   {"jpg", "jpeg", false},
      {"[", "{", false},                                  // 0x5B and 0x7B are not a case pair
      {"@", "`", false},        {"\xC4", "\xE4", false},  // high bytes fold to themselves
      {"\xC4x", "\xC4X", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CompareFolded(c.a, c.b) == 0, c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(CompareFolded, SignFollowsUnsignedFoldedBytes) {
  // Unfolded, "a" (0x61) would come after "B" (0x42); folded, 0x61 is below 0x62.
  EXPECT_LT(CompareFolded("a", "B"), 0);
  EXPECT_GT(CompareFolded("b", "A"), 0);
  // The shorter text's NUL meets "c", and 0 is below every other byte.
  EXPECT_LT(CompareFolded("ab", "abc"), 0);
  // 0xE4 is above every ASCII byte when bytes compare as unsigned.
  EXPECT_GT(CompareFolded("\xE4", "z"), 0);
  EXPECT_LT(CompareFolded("z", "\xE4"), 0);
}

TEST(CompareFoldedPrefix, Positions) {
  static const struct {
    const char* a;
    const char* b;
    int n;
    bool equal;
  } kCases[] = {
      {"SRC", "src=", 3, true},
      {"SRC", "src=", 4, false},
      {"http://site/path/x", "http://SITE/", 12, true},
      {"http://SITE/", "http://site/path/x", 12, true},
      {"http://site/", "http://site/path/", 17, false},  // shorter text
      {"abc", "ABC", 10, true},                          // both end together
      {"abc", "xyz", 0, true},
      {"abc", "xyz", -1, true},
      {"abc", "xbc", 1, false},
      {"\xC4", "\xE4", 1, false},
      {"ab\xC4", "AB\xC4z", 3, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CompareFoldedPrefix(c.a, c.b, c.n) == 0, c.equal)
        << '"' << c.a << "\" vs \"" << c.b << "\" n=" << c.n;
  }
}

}  // namespace
