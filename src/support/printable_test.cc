#include "support/printable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/bounded_write.h"

namespace {

TEST(PrintableText, EscapesControlBytesOnly) {
  static const struct {
    const char* text;
    const char* shown;
  } kCases[] = {
      {"", ""},
      {"plain/path.html", "plain/path.html"},
      {"ctl\x01\x1b[31m.html", "ctl\\x01\\x1B[31m.html"},
      {"tab\there\nnew\rline", "tab\\x09here\\x0Anew\\x0Dline"},
      {"\x1f\x20\x7e\x7f", "\\x1F ~\\x7F"},
      // Bytes above 0x7F and the backslash itself are shown as they are.
      {"caf\xe9 \x80\xff \\x41", "caf\xe9 \x80\xff \\x41"},
  };
  for (const auto& c : kCases) {
    char out[64];
    EXPECT_STREQ(PrintableText(c.text, out, sizeof out), c.shown) << c.text;
  }
}

TEST(PrintableText, CutsBeforeWhatDoesNotFitWhole) {
  static const struct {
    const char* text;
    size_t size;
    const char* shown;
  } kCases[] = {
      {"ab\x01z", 3, "ab"},
      {"ab\x01z", 6, "ab"},  // the escape needs four places and the NUL
                             // a fifth
      {"ab\x01z", 7, "ab\\x01"},
      {"ab\x01z", 8, "ab\\x01z"},
      {"abc", 1, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(testing_support::WritesWithin(PrintableText, c.text, c.size, c.shown)) << c.text;
  }
}

TEST(PrintableText, RoomForTheLongestForm) {
  char text[17];
  std::memset(text, '\x1b', 16);
  text[16] = '\0';
  char out[ShownSize(16)];
  PrintableText(text, out, sizeof out);
  EXPECT_EQ(std::strlen(out), 64u);
}

TEST(ShowUrl, HidesThePasswordAndEscapes) {
  static const struct {
    const char* url;
    const char* shown;
  } kCases[] = {
      {"http://host/a\x1b.html", "http://host/a\\x1B.html"},
      {"http://user:se\x01cret@host/\x7f", "http://user:***@host/\\x7F"},
      {"http://us\ter:pw@host/", "http://us\\x09er:***@host/"},
      {"http://user@host/", "http://user@host/"},
  };
  for (const auto& c : kCases) {
    char out[64];
    EXPECT_STREQ(ShowUrl(c.url, out, sizeof out), c.shown) << c.url;
  }
}

TEST(ShowUrl, CutsToBuffer) {
  char out[16];
  std::memset(out, 'Z', sizeof out);
  ShowUrl("http://u:pw@h/\x01", out, 12);
  EXPECT_STREQ(out, "http://u:**");
  EXPECT_EQ(out[12], 'Z');
}

}  // namespace
