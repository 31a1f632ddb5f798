#include "readers/references.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "readers/named_references.h"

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

TEST(NamedReferences, EveryNameOfTheTableIsFound) {
  size_t count = 0;
  std::string previous;
  for (const NamedReference* entry; (entry = NamedReferenceAt(count)) != nullptr; ++count) {
    const std::string name(NamedReferenceName(*entry), entry->nameLength);
    EXPECT_LT(previous, name);  // the order the look-up relies on
    EXPECT_EQ(FindNamedReference(reinterpret_cast<const unsigned char*>(name.data()), name.size()),
              entry)
        << name;
    previous = name;
  }
  EXPECT_EQ(count, 2231u);
  static const struct {
    const char* name;
    const char* value;  // null: no such name
  } kCases[] = {
      {"amp;", "&"},
      {"amp", "&"},
      {"AMP", "&"},
      {"Amp;", nullptr},
      {"nbsp", "\xc2\xa0"},
      {"period;", "."},
      {"period", nullptr},
      {"num;", "#"},
      {"nLt;", "\xe2\x89\xaa\xe2\x83\x92"},  // two characters
      {"Afr;", "\xf0\x9d\x94\x84"},
      {"CounterClockwiseContourIntegral;", "\xe2\x88\xb3"},
      {"zwnj;", "\xe2\x80\x8c"},  // the last name
      {"AElig", "\xc3\x86"},      // the first
      {"", nullptr},
      {"a", nullptr},
      {"zzzz;", nullptr},
      {"AAAA", nullptr},
  };
  for (const auto& c : kCases) {
    const NamedReference* found =
        FindNamedReference(reinterpret_cast<const unsigned char*>(c.name), std::strlen(c.name));
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(std::string(found->value, found->valueLength), c.value) << c.name;
    }
  }
}

TEST(DecodeAttributeReferences, ReadsTheValueAsTheTokenizerDoes) {
  static const struct {
    const char* text;
    const char* decoded;
  } kCases[] = {
      {"plain.html", "plain.html"},
      {"", ""},
      // Numeric references as before, and a "#" among them is a "#".
      {"a&#45;b&#x2D;c&#45", "a-b-c-"},
      {"p.html&#35;sec", "p.html#sec"},
      {"p.html&num;sec&#x23", "p.html#sec#"},
      {"&#0;&#128;&#x110000;", "\xef\xbf\xbd\xe2\x82\xac\xef\xbf\xbd"},
      {"&#;&#x;&#a&#", "&#;&#x;&#a&#"},
      // The whole table, its names in their case.
      {"a&period;png", "a.png"},
      {"&lt;&gt;&quot;&apos;&AMP;&Amp;", "<>\"'&&Amp;"},
      {"&nbsp;&copy;&NotEqualTilde;", "\xc2\xa0\xc2\xa9\xe2\x89\x82\xcc\xb8"},
      {"&amp;amp;", "&amp;"},  // decoded once
      // Legacy names go without ";", unless a letter, digit or "=" follows.
      {"x&gt.y&amp", "x>.y&"},
      {"?a=1&copy=2&amp2&ampx&amp;x", "?a=1&copy=2&amp2&ampx&x"},
      {"&amp-&lt/&nbsp&", "&-</\xc2\xa0&"},
      // A legacy name that begins a longer name is followed by a letter.
      {"&notin;&notit;&noti", "\xe2\x88\x89&notit;&noti"},
      {"&not;&not", "\xc2\xac\xc2\xac"},
      {"&period&Hat;&hat;", "&period^&hat;"},
      // Unknown names, a lone "&" and a name longer than any stay.
      {"a & b&&x;&123;&;", "a & b&&x;&123;&;"},
      {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
  };
  for (const auto& c : kCases) {
    char out[128];
    size_t length = 999;
    ASSERT_TRUE(DecodeAttributeReferences(c.text, std::strlen(c.text), out, sizeof out, &length))
        << c.text;
    EXPECT_EQ(std::string(out, length), c.decoded) << c.text;
    EXPECT_EQ(out[length], '\0') << c.text;
  }
  // The length given is read, not the text's NUL: a value cut before a ";"
  // or a digit reads as it stops.
  char out[16];
  size_t length = 0;
  ASSERT_TRUE(DecodeAttributeReferences("&lt;x", 3, out, sizeof out, &length));
  EXPECT_STREQ(out, "<");
  ASSERT_TRUE(DecodeAttributeReferences("&#4567", 4, out, sizeof out, &length));
  EXPECT_STREQ(out, "-");
  ASSERT_TRUE(DecodeAttributeReferences("&notin;", 4, out, sizeof out, &length));
  EXPECT_STREQ(out, "\xc2\xac");
}

TEST(DecodeAttributeReferences, FailsWhenTheResultDoesNotFit) {
  static const struct {
    const char* text;
    size_t size;
    bool fits;
  } kCases[] = {
      {"ab&amp;", 4, true}, {"ab&amp;", 3, false}, {"abc", 4, true}, {"abc", 3, false},
      {"&nLt;", 7, true},   {"&nLt;", 6, false},  // longer than it was written
      {"", 1, true},        {"", 0, false},
  };
  for (const auto& c : kCases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    size_t length = 0;
    EXPECT_EQ(DecodeAttributeReferences(c.text, std::strlen(c.text), out, c.size, &length), c.fits)
        << c.text << " " << c.size;
    if (!c.fits && c.size > 0) {
      EXPECT_STREQ(out, "") << c.text;
    }
    EXPECT_EQ(out[c.size], 'Z') << c.text << " size " << c.size;
  }
}

TEST(WrittenOffset, MapsTheDecodedTextBackToTheValue) {
  // "x&amp;y&nLt;z" decodes to "x&y" + 6 bytes + "z".
  const char text[] = "x&amp;y&nLt;z";
  const size_t length = std::strlen(text);
  static const struct {
    size_t decoded;
    size_t begin;  // roundUp false
    size_t end;    // roundUp true
  } kCases[] = {
      {0, 0, 0},  {1, 1, 1},                // the "&" that "&amp;" gives
      {2, 6, 6},  {3, 7, 7},   {4, 7, 12},  // inside the two characters of "&nLt;"
      {8, 7, 12}, {9, 12, 12}, {10, 13, 13}, {99, 13, 13},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WrittenOffset(text, length, c.decoded, false), c.begin) << c.decoded;
    EXPECT_EQ(WrittenOffset(text, length, c.decoded, true), c.end) << c.decoded;
  }
  EXPECT_EQ(WrittenOffset("abc", 3, 2, false), 2u);
  EXPECT_EQ(WrittenOffset("", 0, 0, true), 0u);
}

}  // namespace
