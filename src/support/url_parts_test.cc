/*
 * Checks the splitter and the port lookup with tables of URLs, one loop per table. Spans are
 * turned into text before they are compared, so a row states its parts as plain strings and a
 * failure prints them readably. The tables cover well-formed texts, malformed hosts and ports,
 * texts cut short by the length argument, and ports given or implied by the scheme. To add a case,
 * add a row; the loops pick it up by themselves.
 */
#include "support/url_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kAbsent = nullptr;

// The text of a part, or "(absent)".
std::string Text(const char* url, const UrlSpan& span) {
  // Offsets count from the start of `url`, so this must be the same text that was split.
  return span.present ? std::string(url + span.begin, span.length) : "(absent)";
}

// Gives a null entry the same "(absent)" that Text gives a missing span, so one string comparison
// checks both presence and contents.
std::string Expected(const char* part) { return part != nullptr ? part : "(absent)"; }

// Rows are well formed throughout, including those without any authority, since only a bad host or
// port makes SplitUrl return false.
TEST(SplitUrl, Parts) {
  static const struct {
    const char* url;
    const char* scheme;
    const char* authority;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  } kCases[] = {
      {"http://user:pw@Host:8080/a/b.html?x=1#top", "http", "user:pw@Host:8080", "user", "pw",
       "Host", "8080", "/a/b.html", "x=1", "top"},
      {"http://host", "http", "host", kAbsent, kAbsent, "host", kAbsent, "", kAbsent, kAbsent},
      {"https://h/", "https", "h", kAbsent, kAbsent, "h", kAbsent, "/", kAbsent, kAbsent},
      {"http://h:/x", "http", "h:", kAbsent, kAbsent, "h", "", "/x", kAbsent, kAbsent},
      {"http://h:8080", "http", "h:8080", kAbsent, kAbsent, "h", "8080", "", kAbsent, kAbsent},
      {"http://[::1]:8080/x", "http", "[::1]:8080", kAbsent, kAbsent, "[::1]", "8080", "/x",
       kAbsent, kAbsent},
      {"http://u:p@[fe80::1%25eth0]/", "http", "u:p@[fe80::1%25eth0]", "u", "p", "[fe80::1%25eth0]",
       kAbsent, "/", kAbsent, kAbsent},
      // "@" and ":" inside a password: the user-info runs to the last "@",
      // the user to the first ":".
      {"http://u:p@ss:w@host/", "http", "u:p@ss:w@host", "u", "p@ss:w", "host", kAbsent, "/",
       kAbsent, kAbsent},
      {"http://u:@h/", "http", "u:@h", "u", "", "h", kAbsent, "/", kAbsent, kAbsent},
      {"http://u@h/", "http", "u@h", "u", kAbsent, "h", kAbsent, "/", kAbsent, kAbsent},
      {"http://:pw@h/", "http", ":pw@h", "", "pw", "h", kAbsent, "/", kAbsent, kAbsent},
      {"http://@h/", "http", "@h", "", kAbsent, "h", kAbsent, "/", kAbsent, kAbsent},
      // A "/", "?" or "#" ends the authority, so an "@" after it is not one.
      {"http://host/a:b@c", "http", "host", kAbsent, kAbsent, "host", kAbsent, "/a:b@c", kAbsent,
       kAbsent},
      {"http://h?u:p@c", "http", "h", kAbsent, kAbsent, "h", kAbsent, "", "u:p@c", kAbsent},
      {"http://h#u:p@c?x", "http", "h", kAbsent, kAbsent, "h", kAbsent, "", kAbsent, "u:p@c?x"},
      // "//" inside a path or a query after a real authority stays there.
      {"http://host/a//u:p@b/c", "http", "host", kAbsent, kAbsent, "host", kAbsent, "/a//u:p@b/c",
       kAbsent, kAbsent},
      {"http://host?next=//u:p@b/", "http", "host", kAbsent, kAbsent, "host", kAbsent, "",
       "next=//u:p@b/", kAbsent},
      {"http:///x", "http", "", kAbsent, kAbsent, "", kAbsent, "/x", kAbsent, kAbsent},
      {"HTTP+x.1-a://h", "HTTP+x.1-a", "h", kAbsent, kAbsent, "h", kAbsent, "", kAbsent, kAbsent},
      // Without a scheme the first "//" still begins the authority.
      {"//h/x", kAbsent, "h", kAbsent, kAbsent, "h", kAbsent, "/x", kAbsent, kAbsent},
      {"x//u:p@h//v:q@i", kAbsent, "u:p@h", "u", "p", "h", kAbsent, "//v:q@i", kAbsent, kAbsent},
      {"1http://h/", kAbsent, "h", kAbsent, kAbsent, "h", kAbsent, "/", kAbsent, kAbsent},
      {"mailto:x//y", kAbsent, "y", kAbsent, kAbsent, "y", kAbsent, "", kAbsent, kAbsent},
      // Without "//" everything is path, query and fragment.
      {"mailto:u:p@host", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "mailto:u:p@host",
       kAbsent, kAbsent},
      {"http:/h/x", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "http:/h/x", kAbsent,
       kAbsent},
      {"page.html?a#b", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "page.html", "a",
       "b"},
      {"", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "", kAbsent, kAbsent},
  };
  for (const auto& c : kCases) {
    UrlParts parts;
    EXPECT_TRUE(SplitUrl(c.url, std::strlen(c.url), &parts)) << c.url;
    // EXPECT rather than ASSERT lets the remaining parts and rows be checked after a mismatch, and
    // the URL added to the message tells which row failed.
    EXPECT_EQ(Text(c.url, parts.scheme), Expected(c.scheme)) << c.url;
    EXPECT_EQ(Text(c.url, parts.authority), Expected(c.authority)) << c.url;
    EXPECT_EQ(Text(c.url, parts.user), Expected(c.user)) << c.url;
    EXPECT_EQ(Text(c.url, parts.password), Expected(c.password)) << c.url;
    EXPECT_EQ(Text(c.url, parts.host), Expected(c.host)) << c.url;
    EXPECT_EQ(Text(c.url, parts.port), Expected(c.port)) << c.url;
    EXPECT_EQ(Text(c.url, parts.path), Expected(c.path)) << c.url;
    EXPECT_EQ(Text(c.url, parts.query), Expected(c.query)) << c.url;
    EXPECT_EQ(Text(c.url, parts.fragment), Expected(c.fragment)) << c.url;
  }
}

// A malformed host or port is rejected, but the parts around it are still
// found: a password before a bad port is still a password.
TEST(SplitUrl, RejectsMalformedHostsAndPorts) {
  // The rows fail at different points. "[::1" has no "]" before the "/" that ends the authority;
  // "[::1]x" has something other than ":" after the bracket; "-1" and "8o" stop at a byte that is
  // no digit; 65536 exceeds the limit at its fifth digit. In "h:80:80" the host ends at the first
  // ":", so the port text is "80:80" and its second ":" is rejected.
  static const struct {
    const char* url;
    const char* password;
    const char* path;
  } kErrors[] = {
      {"http://[::1/x", kAbsent, "/x"},
      {"http://[::1]x/", kAbsent, "/"},
      {"http://[::1]:8o/", kAbsent, "/"},
      {"http://h:8o/", kAbsent, "/"},
      {"http://h:-1/", kAbsent, "/"},
      {"http://h:65536/", kAbsent, "/"},
      {"http://h:99999999999999999999/", kAbsent, "/"},
      {"http://u:pw@h:80:80/a", "pw", "/a"},
      {"x//u:pw@h:port?q", "pw", ""},
  };
  for (const auto& c : kErrors) {
    UrlParts parts;
    EXPECT_FALSE(SplitUrl(c.url, std::strlen(c.url), &parts)) << c.url;
    // The user-info is split off before the host is looked at, so "pw" is found although the port
    // behind it is bad.
    EXPECT_EQ(Text(c.url, parts.password), Expected(c.password)) << c.url;
    // SplitUrl carries on after a failed authority, whose end was fixed beforehand, so the path is
    // still right.
    EXPECT_EQ(Text(c.url, parts.path), Expected(c.path)) << c.url;
  }
}

// The literals run on past the given length, so a search that went too far would find real bytes
// there and change the result.
TEST(SplitUrl, ReadsOnlyTheGivenLength) {
  static const struct {
    const char* url;
    size_t length;
    const char* host;
    const char* path;
  } kCases[] = {
      {"http://host/x", 9, "ho", ""},
      {"http://host:80/x", 11, "host", ""},
      {"http://host/x", 6, kAbsent, "http:/"},  // the "//" is cut in two
  };
  for (const auto& c : kCases) {
    UrlParts parts;
    EXPECT_TRUE(SplitUrl(c.url, c.length, &parts)) << c.url << " length " << c.length;
    EXPECT_EQ(Text(c.url, parts.host), Expected(c.host)) << c.url << " length " << c.length;
    EXPECT_EQ(Text(c.url, parts.path), Expected(c.path)) << c.url << " length " << c.length;
    // Matters most for the second row, where a ":" stands directly behind the cut.
    EXPECT_FALSE(parts.port.present) << c.url << " length " << c.length;
  }
}

// A given port wins over the default even when it is 0, and leading zeros do not count, so "0080"
// is 80. An empty port takes the default, and the scheme must match in full: "httpx" gets -1, not
// the 80 of "http".
TEST(UrlPort, GivenOrTheSchemesDefault) {
  static const struct {
    const char* url;
    long port;
  } kCases[] = {
      {"http://h/", 80},   {"HTTPS://h", 443},        {"ftp://h", 21},
      {"Ftps://h", 990},   {"http://h:/", 80},        {"http://h:0080/", 80},
      {"http://h:0/", 0},  {"http://h:65535", 65535}, {"https://[::1]:8443/", 8443},
      {"gopher://h/", -1}, {"gopher://h:70/", 70},    {"//h/", -1},
      {"//h:5/", 5},       {"httpx://h/", -1},
  };
  for (const auto& c : kCases) {
    UrlParts parts;
    // ASSERT ends the test here on a failure, because UrlPort may only be given parts from a split
    // that succeeded.
    ASSERT_TRUE(SplitUrl(c.url, std::strlen(c.url), &parts)) << c.url;
    EXPECT_EQ(UrlPort(c.url, parts), c.port) << c.url;
  }
}

}  // namespace
