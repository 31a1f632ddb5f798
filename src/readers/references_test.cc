#include "readers/references.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HashBeginsReference, OnlyANumericReferenceKeepsTheHash) {
  static const struct {
    const char* text;  // the "#" tested is the first one
    bool begins;
  } kCases[] = {
      {"a&#45;b", true}, {"a&#0", true},     {"a&#9;", true},   {"a&#x2D;", true},
      {"a&#X2d", true},  {"a&#xf", true},    {"a&#xg;", false}, {"a&#x", false},
      {"a&#X", false},   {"a&#", false},     {"a&#;", false},   {"a&#a", false},
      {"a#45;", false},  {"a&&#top", false}, {"a& #45", false}, {"page.html#top", false},
      {"&#45;", true},  // the "&" may begin the text
  };
  for (const auto& c : kCases) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(c.text);
    const unsigned char* end = text + std::strlen(c.text);
    const unsigned char* hash = reinterpret_cast<const unsigned char*>(std::strchr(c.text, '#'));
    ASSERT_NE(hash, nullptr) << c.text;
    EXPECT_EQ(HashBeginsReference(text, hash, end), c.begins) << c.text;
  }
}

TEST(HashBeginsReference, LooksNeitherBeforeTheTextNorPastItsEnd) {
  const unsigned char page[] = "x&#45;y";
  // The "&" before the text does not belong to it.
  EXPECT_FALSE(HashBeginsReference(page + 2, page + 2, page + 7));
  // The digit lies past the end of what may be read.
  EXPECT_FALSE(HashBeginsReference(page, page + 2, page + 3));
  EXPECT_TRUE(HashBeginsReference(page, page + 2, page + 4));
  const unsigned char hex[] = "&#x4";
  EXPECT_FALSE(HashBeginsReference(hex, hex + 1, hex + 3));
  EXPECT_TRUE(HashBeginsReference(hex, hex + 1, hex + 4));
}

TEST(DecodeCharacterReferences, DecodesAsABrowserReadsTheValue) {
  static const struct {
    const char* text;
    const char* decoded;
  } kCases[] = {
      {"plain.html", "plain.html"},
      {"", ""},
      {"git-fsmonitor&#45;&#45;daemon.html", "git-fsmonitor--daemon.html"},
      {"x&#x2D;y&#X2d;z", "x-y-z"},
      {"a&#45b&#x2D.html", "a-b-.html"},  // the ";" may be left out
      {"&#x2Dc&#45x", "\xcb\x9c-x"},      // digits run as far as they go
      {"&#000065;&#x0041;", "AA"},
      {"mailto:docs&#37;&#52;&#48;python&#46;org", "mailto:docs%40python.org"},
      {"q.html?x=1&amp;y=2", "q.html?x=1&y=2"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"say&quot;hi&quot;.html", "say\"hi\".html"},
      {"&amp;amp;", "&amp;"},  // decoded once
      // Without their ";" or unknown, names stay as written; so does a lone "&".
      {"a&amp b&ampc", "a&amp b&ampc"},
      {"&copy;&nbsp;&AMP;", "&copy;&nbsp;&AMP;"},
      {"a & b&", "a & b&"},
      {"&#;&#x;&#a", "&#;&#x;&#a"},
      // Above 0x7F: UTF-8, with 128..159 read as windows-1252.
      {"caf&#233;", "caf\xc3\xa9"},
      {"&#xE9;", "\xc3\xa9"},
      {"&#x20AC;&#128;&#150;", "\xe2\x82\xac\xe2\x82\xac\xe2\x80\x93"},
      {"&#129;&#x9D;", "\xc2\x81\xc2\x9d"},  // no windows-1252 character there
      // Both ends of the range, and the numbers just outside it.
      {"&#128;&#x80;&#159;&#x9f;", "\xe2\x82\xac\xe2\x82\xac\xc5\xb8\xc5\xb8"},
      {"&#127;&#160;", "\x7f\xc2\xa0"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // A "#" from a reference begins the fragment; a raw byte stays.
      {"a&#35;b.html", "a"},
      {"a&#x23;b", "a"},
      {"caf\xe9 x.html", "caf\xe9 x.html"},
  };
  for (const auto& c : kCases) {
    char out[128];
    ASSERT_TRUE(DecodeCharacterReferences(c.text, out, sizeof out)) << c.text;
    EXPECT_STREQ(out, c.decoded) << c.text;
    EXPECT_LE(std::strlen(out), std::strlen(c.text)) << c.text;
  }
}

TEST(DecodeCharacterReferences, FailsWhenTheResultDoesNotFit) {
  static const struct {
    const char* text;
    size_t size;
    bool fits;
  } kCases[] = {
      {"ab&amp;", 4, true},  // "ab&" and the NUL
      {"ab&amp;", 3, false},  {"&#x20AC;", 4, true},
      {"&#x20AC;", 3, false},  // the three bytes are written whole or not at all
      {"", 1, true},
  };
  for (const auto& c : kCases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(DecodeCharacterReferences(c.text, out, c.size), c.fits) << c.text << " " << c.size;
    if (!c.fits) {
      EXPECT_STREQ(out, "") << c.text;
    }
    EXPECT_EQ(out[c.size], 'Z') << c.text << " size " << c.size;  // nothing written beyond
  }
}

}  // namespace
