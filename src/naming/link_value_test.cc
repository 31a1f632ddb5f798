/*
 * Compares the exact text that EncodeRelativeReference and WriteLinkValue produce with tables of
 * literal inputs and results. The two are tested apart, so no result of the first is fed to the
 * second. Table rows get a fresh buffer each, while the size checks reuse one small buffer, where
 * an empty text shows that a refusal cleared the earlier result.
 */
#include "naming/link_value.h"

#include <gtest/gtest.h>

namespace {

// A null fragment adds nothing, while an empty one still adds "#". The path is a file's literal
// name, so a "%3F" already in it becomes "%253F"; "sec?1%" after the "#" stays untouched.
TEST(EncodeRelativeReference, EscapesPercentAndQuestionMarkBeforeTheFragment) {
  static const struct {
    const char* path;
    const char* fragment;
    const char* expected;
  } kCases[] = {
      {"sub/page.html", nullptr, "sub/page.html"},
      {"sub/page.html", "", "sub/page.html#"},
      {"_static/theme.css%3F2022.1", nullptr, "_static/theme.css%253F2022.1"},
      {"a?b.html", "sec?1%", "a%3Fb.html#sec?1%"},
      {"a%20b.html", "top", "a%2520b.html#top"},
      {"mailto:x.html", nullptr, "./mailto:x.html"},
      {"a:b/c.html", nullptr, "./a:b/c.html"},
      {"../a:b.html", nullptr, "../a:b.html"},
  };
  for (const auto& c : kCases) {
    char out[64];
    ASSERT_TRUE(EncodeRelativeReference(c.path, c.fragment, out, sizeof out)) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
  }
  char small[8];
  EXPECT_TRUE(EncodeRelativeReference("a.html", nullptr, small, sizeof small));
  // The 7 bytes of the path would fit with the NUL, but "%25" makes them 9.
  EXPECT_FALSE(EncodeRelativeReference("a%.html", nullptr, small, sizeof small));
  EXPECT_STREQ(small, "");
  // The path and "#" fill 7 bytes, so "x" would take the NUL's place.
  EXPECT_FALSE(EncodeRelativeReference("a.html", "x", small, sizeof small));
  EXPECT_STREQ(small, "");
}

// With SSE2, whole values of 16 bytes or more also take the block scan. For the 36 bytes of
// "a&b/0123...", it restarts at 2 after the "&", passes two blocks up to 34, then tests the last
// two bytes in the block that starts at 20.
TEST(WriteLinkValue, Slots) {
  constexpr ValueQuote kNone = ValueQuote::kNone;
  constexpr ValueQuote kDouble = ValueQuote::kDouble;
  constexpr ValueQuote kSingle = ValueQuote::kSingle;
  static const struct {
    const char* value;
    // The rows brace this as quote, whole, inAttribute.
    ValueSlot slot;
    const char* expected;
  } kCases[] = {
      // Whole attribute values keep their quotes.
      {"a.html", {kDouble, true, true}, "\"a.html\""},
      {"a.html", {kSingle, true, true}, "'a.html'"},
      {"say \"x\" & 'y'", {kDouble, true, true}, "\"say &quot;x&quot; &amp; 'y'\""},
      {"say \"x\" & 'y'", {kSingle, true, true}, "'say \"x\" &amp; &#39;y&#39;'"},
      // Past the first 16 bytes too, and bytes above 127 as they are.
      {"../library/functions.html?a=1&b=2#x", {kDouble, true, true},
       "\"../library/functions.html?a=1&amp;b=2#x\""},
      {"0123456789abcdef\x01" "0123456789abcdef\"caf\xC3\xA9", {kDouble, true, true},
       "\"0123456789abcdef%010123456789abcdef&quot;caf\xC3\xA9\""},
      {"0123456789abcdef'0123456789abcdef\x7F", {kSingle, true, true},
       "'0123456789abcdef&#39;0123456789abcdef%7F'"},
      {"a&b/0123456789abcdef0123456789abcdef", {kDouble, true, true},
       "\"a&amp;b/0123456789abcdef0123456789abcdef\""},
      // Without quotes, quotes only where needed.
      {"a.html#top", {kNone, true, true}, "a.html#top"},
      {"a.html?x&y", {kNone, true, true}, "a.html?x&amp;y"},
      {"a.html?x=1", {kNone, true, true}, "\"a.html?x=1\""},
      {"a b.html", {kNone, true, true}, "\"a b.html\""},
      {"", {kNone, true, true}, "\"\""},
      {"a=b", {kNone, true, true}, "\"a=b\""},
      {"x>", {kNone, true, true}, "\"x>\""},
      {"it's", {kNone, true, true}, "\"it's\""},
      {"`", {kNone, true, true}, "\"`\""},
      {"a\"b", {kNone, true, true}, "\"a&quot;b\""},
      // Control bytes never stand as they are.
      {"a\tb\x7F", {kDouble, true, true}, "\"a%09b%7F\""},
      {"a\nb", {kNone, true, true}, "\"a%0Ab\""},
      // Parts of a larger value in an attribute: srcset, refresh, style.
      {"a b(1).png", {kDouble, false, true}, "a%20b%281%29.png"},
      {"x&y\"'<>`\\", {kSingle, false, true}, "x&amp;y%22%27%3C%3E%60%5C"},
      {",a,b,", {kNone, false, true}, "%2Ca,b%2C"},
      // Style text outside attributes: no character references.
      {"a&b c.png", {kNone, false, false}, "a&b%20c.png"},
      {"it's\".css", {kNone, false, false}, "it%27s%22.css"},
  };
  for (const auto& c : kCases) {
    char out[64];
    ASSERT_TRUE(WriteLinkValue(c.value, c.slot, out, sizeof out)) << c.value;
    EXPECT_STREQ(out, c.expected) << c.value;
  }
}

TEST(WriteLinkValue, RefusesWhatDoesNotFit) {
  // Exactly "a.html", its two quotes and the NUL.
  char out[9];
  const ValueSlot quoted{ValueQuote::kDouble, true, true};
  EXPECT_TRUE(WriteLinkValue("a.html", quoted, out, sizeof out));
  EXPECT_STREQ(out, "\"a.html\"");
  // The opening quote and the value fill 8 bytes, which leaves no room for the closing quote.
  EXPECT_FALSE(WriteLinkValue("ab.html", quoted, out, sizeof out));
  EXPECT_STREQ(out, "");
  // "&" calls for no quotes, but written "&amp;" it turns 7 bytes into 11.
  EXPECT_FALSE(
      WriteLinkValue("a&.html", ValueSlot{ValueQuote::kNone, true, true}, out, sizeof out));
  EXPECT_STREQ(out, "");
}

}  // namespace
