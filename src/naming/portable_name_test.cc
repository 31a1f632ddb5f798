/*
 * Checks the names and relative paths made for stored files against tables of literal results,
 * then the buffer sizes at which each function starts to refuse. Success and refusal are told
 * apart by the return value, since an empty text can be either. The size checks sit right at the
 * limit, where the result fits with its NUL or misses by a byte.
 */
#include "naming/portable_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first "?" changes what a "/" means: in "dir/x.cgi?p=a/b/c" the one before it still separates
// directories, and the two after it become "%2F".
TEST(EncodePortableName, EscapesWhatWindowsNamesCannotHold) {
  static const struct {
    const char* remainder;
    const char* expected;
  } kCases[] = {
      {"sub/page.html", "sub/page.html"},
      {"_static/pydoctheme.css?2022.1", "_static/pydoctheme.css%3F2022.1"},
      {"a?b?c", "a%3Fb%3Fc"},
      {"dir/x.cgi?p=a/b/c", "dir/x.cgi%3Fp=a%2Fb%2Fc"},
      {"back\\slash/x", "back%5Cslash/x"},
      {"c:d*e\"f<g>h|i", "c%3Ad%2Ae%22f%3Cg%3Eh%7Ci"},
      {"tab\there\x7F\x1F", "tab%09here%7F%1F"},
      // "%", blanks, "+", "#" and high bytes are names Windows can hold.
      {"a%20b c+d#e\xC3\xA9", "a%20b c+d#e\xC3\xA9"},
      {"", ""},
  };
  // The empty remainder must succeed with an empty text.
  for (const auto& c : kCases) {
    char out[64];
    ASSERT_TRUE(EncodePortableName(c.remainder, out, sizeof out)) << c.remainder;
    EXPECT_STREQ(out, c.expected) << c.remainder;
  }
}

TEST(EncodePortableName, RefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_TRUE(EncodePortableName("abcdefg", out, sizeof out));
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_FALSE(EncodePortableName("abcdefgh", out, sizeof out));
  EXPECT_STREQ(out, "");
  // An escape that would cross the end does not fit either.
  EXPECT_TRUE(EncodePortableName("abcd?", out, sizeof out));
  // Five letters and "%3F" make 8 characters, one too many beside the NUL; with four letters they
  // make 7 and fit.
  EXPECT_FALSE(EncodePortableName("abcde?", out, sizeof out));
  EXPECT_STREQ(out, "");
}

// Only whole directory names count as shared: "m/lib" and "m/library" have just "m" in common.
// From "m/x/y/z/a.html" to "m/x/q/b.css", "y" and "z" each give a "../", and "q/b.css" follows.
TEST(RelativeLocalPath, FromPageToResource) {
  static const struct {
    const char* from;
    const char* to;
    const char* expected;
  } kCases[] = {
      {"m/a.html", "m/b.html", "b.html"},
      {"m/a.html", "m/a.html", "a.html"},
      {"m/a.html", "m/sub/b.png", "sub/b.png"},
      {"m/sub/a.html", "m/b.css", "../b.css"},
      {"m/x/y/z/a.html", "m/x/q/b.css", "../../q/b.css"},
      {"m/lib/a.html", "m/library/b.html", "../library/b.html"},
      {"m/library/a.html", "m/lib/b.html", "../lib/b.html"},
      {"m/ab.html", "m/ab.html.css", "ab.html.css"},
      {"m/doc/default.html", "m/_site/img/p%3F1.png", "../_site/img/p%3F1.png"},
      // Windows separators, alone or mixed; the result is a URL's.
      {"m\\x\\a.html", "m\\y\\b.png", "../y/b.png"},
      {"m/x\\a.html", "m\\x/c\\b.png", "c/b.png"},
      // Names compare byte for byte.
      {"m/Sub/a.html", "m/sub/b.html", "../sub/b.html"},
  };
  for (const auto& c : kCases) {
    char out[64];
    ASSERT_TRUE(RelativeLocalPath(c.from, c.to, out, sizeof out)) << c.from << " -> " << c.to;
    EXPECT_STREQ(out, c.expected) << c.from << " -> " << c.to;
  }
}

TEST(RelativeLocalPath, Refusals) {
  static const struct {
    const char* from;
    const char* to;
    // The size passed to the call, which may be less than the 64 bytes really there.
    size_t outSize;
  } kCases[] = {
      {"", "m/b.html", 64},
      {"m/a.html", "", 64},
      {"m/", "m/b.html", 64},
      {"m/a.html", "m/sub/", 64},
      {"m\\", "m/b.html", 64},
      {"m/x/y/a.html", "m/b.html", 10},  // "../../b.html" and its NUL take 13
      {"m/x/y/a.html", "m/b.html", 12},  // all but the NUL
      {"m/a.html", "m/b.html", 0},
  };
  for (const auto& c : kCases) {
    // Filled beforehand, so that an empty text afterwards must come from the call.
    char out[64] = "stale";
    EXPECT_FALSE(RelativeLocalPath(c.from, c.to, out, c.outSize)) << c.from << " -> " << c.to;
    // With a size of 0 there is no byte to hold even the NUL.
    if (c.outSize > 0) {
      EXPECT_STREQ(out, "") << c.from << " -> " << c.to;
    }
  }
  // Two "../" and "b.html" make 12 characters, so 13 bytes is the smallest size that succeeds.
  char out[13];
  EXPECT_TRUE(RelativeLocalPath("m/x/y/a.html", "m/b.html", out, sizeof out));
  EXPECT_STREQ(out, "../../b.html");
}

}  // namespace
