#include "support/redact.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/bounded_write.h"

namespace {

TEST(RedactUrl, HidesPasswordOnly) {
  static const struct {
    const char* url;
    const char* shown;
  } kCases[] = {
      {"http://user:secret@host/path", "http://user:***@host/path"},
      {"http://user:@host/", "http://user:***@host/"},
      {"http://user:a:b@host", "http://user:***@host"},
      {"http://us@er:p@ss@host/x", "http://us@er:***@host/x"},  // up to the last "@"
      {"ftp://u:p@h?q=1", "ftp://u:***@h?q=1"},
      {"http://u:p@h#frag@x", "http://u:***@h#frag@x"},
      {"http://user@host/", "http://user@host/"},
      {"http://host:8080/", "http://host:8080/"},
      {"http://host/a:b@c", "http://host/a:b@c"},  // "@" outside the authority
      {"http://host?u:p@c", "http://host?u:p@c"},
      {"mailto:u:p@host", "mailto:u:p@host"},  // no "//"
      {"x//u:p@h//v:q@i", "x//u:***@h//v:q@i"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    char out[64];
    EXPECT_STREQ(RedactUrl(c.url, out, sizeof out), c.shown) << c.url;
  }
}

TEST(RedactUrl, CutsToBuffer) {
  static const struct {
    const char* url;
    size_t size;
    const char* shown;
  } kCases[] = {
      {"http://u:pw@h/", 10, "http://u:"},
      {"http://u:pw@h/", 12, "http://u:**"},
      {"http://u:pw@h/", 14, "http://u:***@"},
      {"http://host/", 5, "http"},
      {"http://host/", 1, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(testing_support::WritesWithin(RedactUrl, c.url, c.size, c.shown)) << c.url;
  }
}

TEST(FindUrlPassword, NamesThePasswordBytes) {
  static const struct {
    const char* url;
    bool found;
    size_t begin;
    size_t end;
  } kCases[] = {
      {"http://user:secret@host/", true, 12, 18},
      {"http://user:@host/", true, 12, 12},  // an empty password is still one
      {"http://:pw@host/", true, 8, 10},
      {"http://us@er:p@ss@host/x", true, 13, 17},  // up to the last "@"
      {"http://u:a:b@host", true, 9, 12},          // from the first ":"
      {"http://user@host/", false, 0, 0},
      {"http://host:80/a:b@c", false, 0, 0},  // "@" outside the authority
      {"http://host#u:p@c", false, 0, 0},
      {"mailto:u:p@host", false, 0, 0},  // no "//"
      {"", false, 0, 0},
  };
  for (const auto& c : kCases) {
    size_t begin = 99;
    size_t end = 99;
    ASSERT_EQ(FindUrlPassword(c.url, &begin, &end), c.found) << c.url;
    if (!c.found) continue;
    EXPECT_EQ(begin, c.begin) << c.url;
    EXPECT_EQ(end, c.end) << c.url;
  }
}

}  // namespace
