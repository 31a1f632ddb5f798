#include "fetch/origin.h"

#include <gtest/gtest.h>

namespace {

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  static const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"http://site/", "http://site/other/page.html", true},
      {"http://site", "http://site/x", true},
      {"http://site?q", "http://site#f", true},
      {"HTTP://Site/", "http://sITE:80/", true},  // case, default port
      {"http://site:/", "http://site/", true},    // an empty port is the default
      {"http://site:0080/", "http://site/", true},
      {"https://site/", "https://site:443/", true},
      {"ftp://site/", "ftp://site:21/", true},
      {"ftps://site/", "ftps://site:990/", true},
      {"http://user:pw@site/", "http://site/", true},  // user-info is not part of it
      {"http://a@b@site/", "http://site:80/", true},
      {"http://[::1]:8080/", "http://[::1]:8080/x", true},
      {"http://[::1]/", "http://[::1]:80/", true},
      {"gopher://site/", "gopher://site/", true},  // no known default, none given
      {"http://site/", "https://site/", false},
      {"http://site:443/", "https://site/", false},
      {"http://site/", "http://site:8080/", false},
      {"http://127.0.0.1:8000/", "http://127.0.0.1:8001/", false},
      {"http://127.0.0.1:8000/", "http://localhost:8000/", false},
      {"http://site/", "http://site.example/", false},
      {"http://site/", "http://other/site/", false},
      {"http://site/", "http://site@other/", false},  // the host follows the "@"
      {"http://[::1]/", "http://[::2]/", false},
      {"gopher://site/", "gopher://site:70/", false},
      // Without an origin nothing is the same, not even the text itself.
      {"site/page.html", "site/page.html", false},
      {"/?", "/?", false},
      {"http:/site/", "http:/site/", false},
      {"http:///x", "http:///x", false},
      {"1http://site/", "1http://site/", false},
      {"http://site:8o/", "http://site:8o/", false},
      {"http://site:65536/", "http://site:65536/", false},
      {"http://[::1/", "http://[::1/", false},
      {"http://[::1]x/", "http://[::1]x/", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(SameOrigin(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
