#include "crawl/browsable.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_services.h"
#include "testing/report_capture.h"

namespace {

// The defaults describe a value in an ordinary attribute: character references are decoded, CSS
// escapes are not. The two helpers below build on this by changing only the fields that differ.
LinkPlace Attribute() { return LinkPlace{}; }
// Both layers apply here: references because the value is in an attribute, escapes because it is
// CSS.
LinkPlace StyleAttribute() {
  LinkPlace place;
  place.slot.whole = false;
  place.styleText = true;
  return place;
}
// CSS outside an attribute, where only escapes are decoded and "&" is an ordinary character.
LinkPlace StyleText() {
  LinkPlace place = StyleAttribute();
  place.slot.inAttribute = false;
  return place;
}

TEST(ReadBrowsableLink, DecodesAndSplitsAtTheFragment) {
  static const struct {
    const char* value;
    LinkPlace place;
    const char* expected;  // "path|fragment", "path" without one
  } kCases[] = {
      {"page.html", Attribute(), "page.html"},
      {"page.html#top", Attribute(), "page.html|top"},
      {"a.html?x=1&amp;y=2#f&amp;g", Attribute(), "a.html?x=1&y=2|f&g"},
      // A numeric reference's "#" belongs to the text.
      {"a&#46;html#s", Attribute(), "a.html|s"},
      {" \t/lic\nense.html\r\n ", Attribute(), "/license.html"},
      // Past the first 16 bytes too; other control bytes stay.
      {"../library/functions-and\n-more.html#a\tb", Attribute(),
       "../library/functions-and-more.html|ab"},
      {"../library/\x01" "functions\t.html", Attribute(), "../library/\x01" "functions.html"},
      {"a/\tb/0123456789abcdef0123456789abcdef", Attribute(), "a/b/0123456789abcdef0123456789abcdef"},
      {"HTTP://other/x#", Attribute(), "HTTP://other/x|"},
      {"ftp://host/file", Attribute(), "ftp://host/file"},
      {"\\69mg.png", StyleText(), "img.png"},
      // In a style attribute the references come off first, then the escapes.
      {"&#92;69mg.png", StyleAttribute(), "img.png"},
      // Outside an attribute a "&#" is no reference: its "#" begins the fragment.
      {"&#92;69mg.png", StyleText(), "&|92;69mg.png"},
      {"c:/x", Attribute(), "-"},  // a scheme of its own
      // The value is decoded whole, then split at its first "#", however
      // that was written.
      {"p.html&#35;sec", Attribute(), "p.html|sec"},
      {"p.html&num;a#b", Attribute(), "p.html|a#b"},
      {"v\\23w.png", StyleText(), "v|w.png"},
      {"v&#92;23 w.png", StyleAttribute(), "v|w.png"},
      // Every name of HTML's table; without ";" only the legacy ones, and
      // not before a letter, a digit or "=".
      {"a&period;png", Attribute(), "a.png"},
      {"q?a=1&copy=2&amp&gt", Attribute(), "q?a=1&copy=2&>"},
      {"caf&eacute;&nbsp;x", Attribute(), "caf\xc3\xa9\xc2\xa0x"},
      // A hex escape ends at the one blank after it.
      {"u\\2e png", StyleText(), "u.png"},
      // Quotes written as references are the value's own where the scan
      // gave them: it gives a url()'s string without its quotes.
      {"&quot;a.png&quot;", StyleAttribute(), "\"a.png\""},
      {"&quot;a.png&quot;", Attribute(), "\"a.png\""},
  };
  for (const auto& c : kCases) {
    BrowsableLinkText text;
    std::string got = "-";
    if (ReadBrowsableLink(c.value, c.place, &text)) {
      got = text.path;
      if (text.hasFragment) got += std::string("|") + text.fragment;
    }
    EXPECT_EQ(got, c.expected) << c.value;
  }
}

TEST(ReadBrowsableLink, LeavesOtherSchemesAndFragmentsAlone) {
  for (const char* value : {"#top", "  #top", "mailto:a@b", "JavaScript:go()", "data:image/png,x",
                            "tel:+1", "&#x20;#x", "&num;top", "&#35;"}) {
    BrowsableLinkText text;
    EXPECT_FALSE(ReadBrowsableLink(value, Attribute(), &text)) << value;
  }
}

TEST(ResolveBrowsableUrl, ResolvesAsABrowserDoes) {
  static const struct {
    const char* path;
    const char* base;
    const char* expected;  // nullptr: no absolute form
  } kCases[] = {
      {"page.html", "http://h/d/", "http://h/d/page.html"},
      // An empty segment is a relative path's, not a host's.
      {"img//x.png", "http://h/d/", "http://h/d/img//x.png"},
      {"sub//p.html", "http://h/d/", "http://h/d/sub//p.html"},
      {"a/..//b", "http://h/d/", "http://h/d//b"},
      // Two slashes first name a host on the base's scheme.
      {"//h:81/k/base.html", "https://h/d/", "https://h:81/k/base.html"},
      {"\\\\other\\x", "http://h/d/", "http://other/x"},
      {"//other", "http://h/d/", "http://other/"},
      // A last name without a dot is a name.
      {"LICENSE", "http://h/d/", "http://h/d/LICENSE"},
      {"sub/", "http://h/d/", "http://h/d/sub/"},
      {"/img/a.gif", "http://h/d/", "http://h/img/a.gif"},
      {"\\img\\a.gif", "http://h/d/", "http://h/img/a.gif"},
      {"HTTP://Other/x", "http://h/d/", "HTTP://Other/x"},
      {"https:other/x", "http://h/d/", "https://other/x"},
      // The base's own scheme without slashes: relative.
      {"http:x.html", "http://h/d/", "http://h/d/x.html"},
      {"http:/x.html", "http://h/d/", "http://h/x.html"},
      // Dot segments, also escaped, never above the host.
      {"../x.html", "http://h/d/", "http://h/x.html"},
      {"../../../x.html", "http://h/d/", "http://h/x.html"},
      {"./x.html", "http://h/d/", "http://h/d/x.html"},
      {"a/%2E%2e/b.html", "http://h/d/", "http://h/d/b.html"},
      {"a/.%2e", "http://h/d/", "http://h/d/"},
      {"a/.", "http://h/d/", "http://h/d/a/"},
      {"..", "http://h/d/", "http://h/"},
      // A "." inside a name is no dot segment.
      {"a/...", "http://h/d/", "http://h/d/a/..."},
      // The query stays out of the resolution; alone it follows the base.
      {"q?p=a/../b", "http://h/d/", "http://h/d/q?p=a/../b"},
      {"?C=M", "http://h/d/", "http://h/d/?C=M"},
      {"x.html", "http://h:8080", "http://h:8080/x.html"},
      {"x.html", "h/d/", nullptr},
      {"x.html", "http:///d/", nullptr},
  };
  for (const auto& c : kCases) {
    char url[kUrlSize];
    bool resolved = ResolveBrowsableUrl(c.path, c.base, url);
    if (c.expected == nullptr) {
      EXPECT_FALSE(resolved) << c.path << " " << c.base;
    } else {
      ASSERT_TRUE(resolved) << c.path << " " << c.base;
      EXPECT_STREQ(url, c.expected) << c.path << " " << c.base;
    }
  }
}

TEST(ResolveBrowsableUrl, TheResultHoldsAt512Characters) {
  const std::string base = "http://h/d/";
  char url[kUrlSize];
  std::string fits(kMaxUrlLength - base.size(), 'a');
  ASSERT_TRUE(ResolveBrowsableUrl(fits.c_str(), base.c_str(), url));
  EXPECT_EQ(std::string(url), base + fits);
  std::string longer = fits + "a";
  testing_support::CapturedReports reports;
  EXPECT_FALSE(ResolveBrowsableUrl(longer.c_str(), base.c_str(), url));
  EXPECT_EQ(reports.text(), "BuildUrl: Full URL too long for relative URL " + longer + "\n");
}

TEST(IsDirectoryRedirect, OnlyTheSameUrlWithItsSlash) {
  static const struct {
    const char* url;
    const char* finalUrl;
    const char* expected;  // nullptr: no directory
  } kCases[] = {
      {"http://h/d/LICENSE", "http://h/d/LICENSE", nullptr},
      {"http://h/d/sub", "http://h/d/sub/", "http://h/d/sub/"},
      {"http://h/d/sub?C=M", "http://h/d/sub/?C=M", "http://h/d/sub/?C=M"},
      {"http://h/d/a b", "http://h/d/a%20b/", "http://h/d/a b/"},
      {"http://h/d/sub", "http://h/d/other/", nullptr},
      {"http://h/d/sub", "http://h/d/sub/index.html", nullptr},
      {"http://h/d/sub/", "http://h/d/sub//", nullptr},
      {"http://h/d/sub", "", nullptr},
  };
  for (const auto& c : kCases) {
    char directory[kUrlSize];
    bool isDirectory = IsDirectoryRedirect(c.url, c.finalUrl, directory);
    EXPECT_EQ(isDirectory, c.expected != nullptr) << c.url << " " << c.finalUrl;
    if (isDirectory) {
      EXPECT_STREQ(directory, c.expected) << c.url;
    }
  }
}

// Several rows set type and suffix against each other: CSS served as "x.html" is CSS, and plain
// text under that name is not scanned. An empty type and "nonsense" both leave the decision to the
// suffix.
TEST(ScannerForResponse, TypeDecidesThenSuffix) {
  static const struct {
    const char* type;
    const char* url;
    const char* expected;  // "markup", "css" or "-"
  } kCases[] = {
      {"text/html; charset=utf-8", "http://h/x.png", "markup"},
      {" Application/XHTML+xml", "http://h/x", "markup"},
      {"TEXT/CSS", "http://h/x.html", "css"},
      {"text/plain", "http://h/x.html", "-"},
      {"application/javascript", "http://h/x.js", "-"},
      {"text/htmlx", "http://h/x.html", "-"},
      {"", "http://h/dir/", "markup"},
      {"", "http://h/a.b/page", "markup"},
      {"", "http://h/x.SHTML?q=1.png", "markup"},
      {"", "http://h/x.xhtml", "markup"},
      {"", "http://h/x.htm#a.png", "markup"},
      {"", "http://h/s.css?v=1", "css"},
      {"", "http://h/doctools.js", "-"},
      {"nonsense", "http://h/x.css", "css"},
  };
  for (const auto& c : kCases) {
    PageScanner scanner;
    std::string got = "-";
    if (ScannerForResponse(c.type, c.url, &scanner)) {
      // No row expects "keywords"; the name is there so that an unexpected scanner shows up
      // readably in the failure message.
      got = scanner == PageScanner::kMarkup ? "markup"
            : scanner == PageScanner::kStyleSheet ? "css"
                                                  : "keywords";
    }
    EXPECT_EQ(got, c.expected) << c.type << " " << c.url;
  }
}

TEST(BuildBrowsableName, NamesInTheScopeInTheSiteFolderOrNot) {
  TargetLayout target = {"t", ""};
  const std::string sep(1, kDirectorySeparator);
  static const struct {
    const char* url;
    const char* expected;  // below "t", "/" standing for the separator
  } kCases[] = {
      {"http://h/d/", "default.html"},
      {"http://h/d/?C=M", "default.html%3FC=M"},
      {"http://h/d/page.html", "page.html"},
      {"http://h/d/sub/", "sub/default.html"},
      {"http://h/d/sub/?C=M", "sub/default.html%3FC=M"},
      {"http://h/d/s.css?2022.1", "s.css%3F2022.1"},
      {"http://h/d/x.cgi?p=a/b", "x.cgi%3Fp=a%2Fb"},
      {"http://h/d/a%20b c+d.html", "a%20b c+d.html"},
      {"HTTP://H/d/x:y.png", "x%3Ay.png"},
      {"http://h/license.html", "_site/license.html"},
      {"http://h/", "_site/default.html"},
      {"http://h/_static/i.png", "_site/_static/i.png"},
      // Empty names go.
      {"http://h/d/img//x.png", "img/x.png"},
      {"http://h/d//x.png", "x.png"},
      {"http://h/d/sub//", "sub/default.html"},
      {"http://h/d//", "default.html"},
      {"http://h//s//i.png", "_site/s/i.png"},
      {"http://h/d/q.cgi?a=//b", "q.cgi%3Fa=%2F%2Fb"},
      {"http://h:81/d/x.png", nullptr},
      {"https://h/d/x.png", nullptr},
      {"http://other/x.png", nullptr},
  };
  for (const auto& c : kCases) {
    char out[kPathSize];
    bool named = BuildBrowsableName(target, "http://h/d/", "http://h/", c.url, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(named) << c.url;
      continue;
    }
    std::string expected = "t/" + std::string(c.expected);
    for (char& ch : expected) {
      if (ch == '/') ch = kDirectorySeparator;
    }
    ASSERT_TRUE(named) << c.url;
    EXPECT_EQ(out, expected) << c.url;
  }
}

// Host case is ignored and a port makes another site. The last line guards the empty root, which
// as a prefix would match every URL.
TEST(IsSameSite, NeedsTheSchemeHostAndPort) {
  EXPECT_TRUE(IsSameSite("http://H/x", "http://h/"));
  EXPECT_FALSE(IsSameSite("http://h:8080/x", "http://h/"));
  EXPECT_FALSE(IsSameSite("http://h/x", ""));
}

}  // namespace
