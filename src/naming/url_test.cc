#include "naming/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/limits.h"
#include "testing/report_capture.h"

namespace {

using testing_support::CapturedReports;

constexpr const char kBase[] = "http://site/path/";  // 17 characters
// The captured message is compared whole: this text, then the link, then a line break.
constexpr const char kTooLong[] = "BuildUrl: Full URL too long for relative URL ";

// The kind of link is decided first, then "\" becomes "/", then a last segment without a dot gets
// a "/", and only then are dot segments removed. So "." gets no extra "/", as it holds a dot, and
// its removal leaves the base. In "../../../x.html" the three steps up drop "path", "site" and the
// empty segment between the two slashes, which leaves "http:/" before the name.
TEST(BuildUrl, ResolvesAgainstBase) {
  static const struct {
    const char* link;
    const char* url;
  } kCases[] = {
      {"http://other/x.html", "http://other/x.html"},
      {"ftp://host/f.txt", "ftp://host/f.txt"},
      {"abc//def.html", "abc//def.html"},  // "//" anywhere makes it complete
      {"a//b", "a//b/"},
      {"/img/a.gif", "http://site/img/a.gif"},
      {"/", "http://site/"},
      {"sub/page.html", "http://site/path/sub/page.html"},
      {"sub", "http://site/path/sub/"},
      {"sub/", "http://site/path/sub/"},
      {"../x.html", "http://site/x.html"},
      {"./x.html", "http://site/path/x.html"},
      {"a/../b.html", "http://site/path/b.html"},
      {".", "http://site/path/"},
      {"..", "http://site/"},
      {"", "http://site/path/"},
      {"a\\b.html", "http://site/path/a/b.html"},
      {"\\img\\a.gif", "http://site/path//img/a.gif"},  // relative: tested before "\" becomes "/"
      {"mailto:x", "http://site/path/mailto:x/"},
      {"page.html?a=b", "http://site/path/page.html?a=b"},
      {"q?x=1/y", "http://site/path/q?x=1/y/"},
      {"http://site/../a", "http://a/"},  // ".." climbs into the host
      {"../../../x.html", "http:/x.html"},
  };
  for (const auto& c : kCases) {
    char out[kUrlSize];
    CapturedReports reports;
    const char* result = BuildUrl(out, c.link, kBase);
    // Also catches a message printed by a link that resolves correctly.
    EXPECT_EQ(reports.TakeText(), "") << c.link;
    // The result must be the caller's own buffer, not merely an equal text.
    ASSERT_EQ(result, out) << c.link;
    EXPECT_STREQ(out, c.url) << c.link;
  }
}

// Links of pages with other bases, one after another and again: the base's
// own "." and ".." segments and backslashes count as in one text, and a ".."
// of the link climbs into the base.
TEST(BuildUrl, ResolvesAgainstChangingBases) {
  static const struct {
    const char* base;
    const char* link;
    const char* url;
  } kCases[] = {
      {"http://site/a/../b/", "x.html", "http://site/b/x.html"},
      {"http://site/a/../b/", "../y.html", "http://site/y.html"},
      {"http://site\\c\\", "z.html", "http://site/c/z.html"},
      {"http://site/./d/./", "../../../e", "http:/e/"},
      {"http://site/a/../b/", "./", "http://site/b/"},
      {"nohost", "x.html", "nohostx.html"},
      {"http://site/d/..", "x.html", "http://site/d/..x.html"},
      {"http://site/d/", "..", "http://site/"},
      {"http://other:8/x/", "/a.html", "http://other:8/a.html"},
      {"http://site/a/../b/", "/c", "http://site/c/"},
      {"http://other:8/x/", "/../b.html", "http://b.html"},  // climbs into the host
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : kCases) {
      char out[kUrlSize];
      ASSERT_EQ(BuildUrl(out, c.link, c.base), out) << c.base << " " << c.link;
      EXPECT_STREQ(out, c.url) << c.base << " " << c.link << " pass " << pass;
    }
  }
}

// Link and base are measured together before joining, so 512 is accepted and 513 refused. Complete
// URLs have only an accepted case, since BuildUrl leaves their limit to its caller.
TEST(BuildUrl, LengthLimit) {
  const std::string base = kBase;
  const std::string root = "http://site/";
  static const struct {
    char start;     // '/' for a site-absolute link, 'r' for a relative one, 'c' for complete
    size_t joined;  // length of the link plus that of the base or site root
    bool dotted;    // last segment ends in ".htm"
    bool ok;
  } kCases[] = {
      {'r', 512, true, true},   {'r', 512, false, true}, {'r', 513, true, false},
      {'r', 520, false, false}, {'/', 512, true, true},  {'/', 512, false, true},
      {'/', 513, true, false},  {'c', 512, false, true},
  };
  for (const auto& c : kCases) {
    std::string link;
    std::string expected;
    const std::string tail = c.dotted ? ".htm" : "";
    if (c.start == 'r') {
      // The letters fill what base and tail leave: for 512 with a dot, 512 - 17 - 4 = 491 of them.
      link = std::string(c.joined - base.size() - tail.size(), 'a') + tail;
      expected = base + link;
    } else if (c.start == '/') {
      // Appended, not "/" + std::string(...): GCC 12 at -O3 reports a false -Wrestrict for that.
      link = std::string("/").append(c.joined - root.size() - 1 - tail.size(), 'a') + tail;
      // For 512 without a dot the link is "/" and 499 letters. The URL is then 12 + 499 = 511
      // characters, and the added "/" brings it to exactly 512.
      expected = root + link.substr(1) + (c.dotted ? "" : "/");  // the dropped "/" leaves room
    } else {
      link = "http://h/" + std::string(c.joined - 9 - tail.size(), 'a') + tail;
      expected = link;
    }
    const std::string label =
        std::string(1, c.start) + " " + std::to_string(c.joined) + (c.dotted ? " dotted" : " bare");
    char out[kUrlSize];
    // Without the fill, a stray zero byte in the array could stand in for a NUL that BuildUrl
    // failed to write.
    std::memset(out, 'Z', sizeof out);
    CapturedReports reports;
    const char* result = BuildUrl(out, link.c_str(), kBase);
    const std::string printed = reports.TakeText();
    if (c.ok) {
      ASSERT_EQ(result, out) << label;
      // A bare last segment gets its "/" and loses it again at 512 characters.
      EXPECT_EQ(std::string(out), expected) << label;
      EXPECT_EQ(printed, "") << label;
    } else {
      EXPECT_EQ(result, nullptr) << label;
      EXPECT_EQ(printed, kTooLong + link + "\n") << label;
    }
  }
}

TEST(BuildUrl, BaseWithoutHostDeclinesSilently) {
  char out[kUrlSize];
  CapturedReports reports;
  EXPECT_EQ(BuildUrl(out, "/img/a.gif", "nohost/"), nullptr);
  EXPECT_EQ(BuildUrl(out, "/x", "http://"), nullptr);
  // One capture spans both calls, so a message from either would fail here.
  EXPECT_EQ(reports.TakeText(), "");
  // A relative link needs no host from the base.
  ASSERT_EQ(BuildUrl(out, "x.html", "nohost/"), out);
  EXPECT_STREQ(out, "nohost/x.html");
}

TEST(SiteRoot, Examples) {
  static const struct {
    const char* url;
    size_t max;
    const char* root;  // nullptr: fails
  } kCases[] = {
      {"http://site/path/page.html", 512, "http://site/"},
      {"http://site", 512, "http://site/"},
      {"HTTP://Site:8080/x", 512, "HTTP://Site:8080/"},
      {"http://", 512, nullptr},
      {"no slashes here", 512, nullptr},
      {"/", 512, nullptr},
      {"", 512, nullptr},
      {"//h", 512, "//h/"},
      {"http://site/x", 9, "http://si/"},  // cut at max, "/" added at position max
      {"http://site/x", 7, nullptr},       // nothing left after "//"
  };
  for (const auto& c : kCases) {
    char out[kUrlWorkSize];
    std::memset(out, 'Z', sizeof out);
    const size_t len = SiteRoot(c.url, out, c.max);
    if (c.root == nullptr) {
      // Only the length tells of failure; the buffer may still hold a copy of the URL.
      EXPECT_EQ(len, 0u) << c.url << " max " << c.max;
    } else {
      EXPECT_EQ(len, std::strlen(c.root)) << c.url << " max " << c.max;
      EXPECT_STREQ(out, c.root) << c.url << " max " << c.max;
    }
    EXPECT_EQ(out[c.max + 2], 'Z') << c.url << " max " << c.max;  // stays in max + 2 bytes
  }
}

// The limit applies to the write position at each moment, not to the final length. With room for
// 4, "x/../abcd" reaches 4 at "..", steps back to 0 and then takes all of "abcd". "ab/../cdef" is
// full after "ab/.", before the second dot, so the ".." is never recognized and the copy ends
// there.
TEST(NormalizePath, Segments) {
  static const struct {
    const char* src;
    size_t max;
    char separator;
    const char* out;
  } kCases[] = {
      {"", 512, '/', ""},
      {"a/b/c", 512, '/', "a/b/c"},
      {"a//b/", 512, '/', "a//b/"},  // empty segments stay
      {"/a/", 512, '/', "/a/"},
      {"a/./b", 512, '/', "a/b"},
      {"./a", 512, '/', "a"},
      {"a/.", 512, '/', "a/"},
      {"a/b/../c", 512, '/', "a/c"},
      {"a/b/..", 512, '/', "a/"},
      {"../a", 512, '/', "a"},
      {"a/../../b", 512, '/', "b"},
      {"http://site/../a", 512, '/', "http://a"},
      {"a/.../b", 512, '/', "a/.../b"},
      {"a/.b/..c", 512, '/', "a/.b/..c"},
      {"a\\..\\b/c", 512, '\\', "b/c"},
      {"abcdef", 4, '/', "abcd"},
      {"abc/def", 3, '/', "abc"},  // no room for the separator
      {"abc/def", 4, '/', "abc/"},
      {"x/../abcd", 4, '/', "abcd"},   // removed text frees room again
      {"ab/../cdef", 4, '/', "ab/."},  // the limit holds while a segment is copied
  };
  for (const auto& c : kCases) {
    // One byte more than a URL needs, so that the guard byte at max + 1 still lies inside the
    // array for a limit of 512.
    char out[kUrlSize + 1];
    std::memset(out, 'Z', sizeof out);
    NormalizePath(c.src, out, c.max, c.separator);
    EXPECT_STREQ(out, c.out) << c.src << " max " << c.max;
    EXPECT_EQ(out[c.max + 1], 'Z') << c.src << " max " << c.max;
  }
}

TEST(UrlDirectory, CutsAfterTheLastSlash) {
  static const struct {
    const char* url;
    size_t max;
    const char* expected;
  } kCases[] = {
      {"http://site/path/", 260, "http://site/path/"},
      {"http://site/path/index.html", 260, "http://site/path/"},
      {"http://site", 260, "http://"},
      {"site", 260, ""},
      {"", 260, ""},
      {"//x", 260, "//"},
      {"/?", 260, "/"},
      {"/", 260, "/"},
      {"a/b\\c.html", 260, "a/"},
      // Only the first `max` characters take part.
      {"http://site/path/index.html", 12, "http://site/"},
      {"http://site/path/index.html", 11, "http://"},
      {"http://site/path/index.html", 4, ""},
      {"http://site/path/", 0, ""},
  };
  for (const auto& c : kCases) {
    // Room for the largest limit of 260, its NUL and one guard byte.
    char out[262];
    // "#" occurs in none of the URLs, so a copied byte cannot pass for an untouched one.
    std::memset(out, '#', sizeof out);
    size_t kept = UrlDirectory(c.url, out, c.max);
    EXPECT_STREQ(out, c.expected) << c.url << " max " << c.max;
    EXPECT_EQ(kept, std::strlen(c.expected)) << c.url << " max " << c.max;
    // Starts behind the last byte that the NUL may take and checks the whole rest, so an overlong
    // copy is caught wherever it ends.
    for (size_t i = c.max + 1; i < sizeof out; ++i) {
      ASSERT_EQ(out[i], '#') << "written past " << c.max << " at " << i << " for " << c.url;
    }
  }
}

}  // namespace
