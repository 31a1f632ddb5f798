#include "crawl/browsable.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_services.h"

namespace {

LinkPlace Attribute() { return LinkPlace{}; }
LinkPlace StyleAttribute() {
  LinkPlace place;
  place.slot.whole = false;
  place.styleText = true;
  return place;
}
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

TEST(IsSameSite, NeedsTheSchemeHostAndPort) {
  EXPECT_TRUE(IsSameSite("http://H/x", "http://h/"));
  EXPECT_FALSE(IsSameSite("http://h:8080/x", "http://h/"));
  EXPECT_FALSE(IsSameSite("http://h/x", ""));
}

}  // namespace
