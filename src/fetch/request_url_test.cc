#include "fetch/request_url.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(EncodeRequestUrl, EncodesWhatAUrlCannotHold) {
  static const struct {
    const char* url;
    const char* request;
  } kCases[] = {
      {"http://site/a/b.html", "http://site/a/b.html"},
      {"http://site/my file.html", "http://site/my%20file.html"},
      {"http://site/caf\xe9.html", "http://site/caf%E9.html"},
      {"http://site/\x80\xff", "http://site/%80%FF"},
      {"http://site/c\x01\x1b\x7f", "http://site/c%01%1B%7F"},
      {"http://site/\t\n\r", "http://site/%09%0A%0D"},
      {"http://site/\"<>\\^`{|}", "http://site/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      // Everything a URL may hold stays, "%" and escapes included.
      {"http://site/p?x=1&y=[2]~!$'()*+,;=:@%41%zz", "http://site/p?x=1&y=[2]~!$'()*+,;=:@%41%zz"},
      {"http://site/q?a b#f g", "http://site/q?a%20b#f%20g"},
      {"http://site?a b", "http://site?a%20b"},
      {"http://site#a b", "http://site#a%20b"},
      // The scheme and the authority are left to the internet library.
      {"http://us er:p\xe9@h\xe9st:80/a b", "http://us er:p\xe9@h\xe9st:80/a%20b"},
      {"http://host", "http://host"},
      {"no slashes here", "no%20slashes%20here"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    char out[128];
    ASSERT_TRUE(EncodeRequestUrl(c.url, out, sizeof out)) << c.url;
    EXPECT_STREQ(out, c.request) << c.url;
  }
}

TEST(EncodeRequestUrl, FailsWhenTheResultDoesNotFit) {
  static const struct {
    const char* url;
    size_t size;
    bool fits;
  } kCases[] = {
      {"http://h/a b", 15, true},  // "http://h/a%20b" and the NUL
      {"http://h/a b", 14, false},
      {"http://h/ab", 12, true},
      {"http://h/ab", 11, false},
      {"http://host", 11, false},  // the authority alone does not fit
      {"", 1, true},
  };
  for (const auto& c : kCases) {
    char out[32];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(EncodeRequestUrl(c.url, out, c.size), c.fits) << c.url << " size " << c.size;
    if (!c.fits) {
      EXPECT_STREQ(out, "") << c.url << " size " << c.size;
    }
    EXPECT_EQ(out[c.size], 'Z') << c.url << " size " << c.size;  // nothing written beyond
  }
}

TEST(EncodeRequestUrl, RoomForTheLongestForm) {
  char url[] = "http://h/\xe9\xe9\xe9\xe9";
  char out[9 + RequestUrlSize(4)];
  ASSERT_TRUE(EncodeRequestUrl(url, out, sizeof out));
  EXPECT_STREQ(out, "http://h/%E9%E9%E9%E9");
}

}  // namespace
