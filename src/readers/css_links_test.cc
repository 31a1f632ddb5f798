#include "readers/css_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each link as "<begin>:<text>", with "@" before an import's.
std::vector<std::string> FindAll(const std::string& text) {
  CssLinkScan scan;
  BeginCssLinkScan(&scan, text.data(), 0, text.size());
  std::vector<std::string> found;
  CssLink link;
  while (FindNextCssLink(&scan, &link)) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on the chain of
    // "+" in an optimised build.
    std::string entry = link.kind == CssLinkKind::kImport ? "@" : "";
    entry += std::to_string(link.begin);
    entry += ':';
    entry.append(text, link.begin, link.end - link.begin);
    found.push_back(entry);
  }
  return found;
}

using Links = std::vector<std::string>;

TEST(FindNextCssLink, UrlForms) {
  static const struct {
    const char* text;
    Links expected;
  } kCases[] = {
      {"a{background:url(x.png)}", {"17:x.png"}},
      {"a{background:URL( \"x y.png\" )}", {"19:x y.png"}},
      {"a{b:url('x\\'y.png')}", {"9:x\\'y.png"}},
      {"a{b:url(  x.png\t\n)}", {"10:x.png"}},
      {"a{b:url(x\\).png) url(y\\ z.png)}", {"8:x\\).png", "21:y\\ z.png"}},
      {"@font-face{src:url(f.woff2) format('woff2'),url(f.woff)}", {"19:f.woff2", "48:f.woff"}},
      // Text that ends inside the url() still gives its value.
      {"a{b:url(x.png", {"8:x.png"}},
      {"a{b:url(\"x.png", {"9:x.png"}},
      // An escaped line break continues a string.
      {"a{b:url(\"x\\\ny.png\")}", {"9:x\\\ny.png"}},
      {"@import 'a\\\r\nb.css';", {"@9:a\\\r\nb.css"}},
      // A hex escape ends at the one blank after it.
      {"a{b:url(u\\2e png)}", {"8:u\\2e png"}},
      {"a{b:url(\\2e\r\n\t)}", {"8:\\2e\r\n"}},
      {"a{b:url(u\\2e  png)}", {}},  // a second blank ends the value
      // The name must be the whole word; escapes in it are what they stand for.
      {"a{b:myurl(x) -url(y) #url(w) @url(v) u\\72 l2(u)}", {}},
      {"a{b:u\\rl(z) \\75 RL(y) \\55\\52\\4c(x)}", {"9:z", "19:y", "32:x"}},
      {"a{b:+url(x)}", {"9:x"}},
      {"a{b:1url(x) 2 url(y)}", {"18:y"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindAll(c.text), c.expected) << c.text;
}

TEST(FindNextCssLink, NothingInCommentsStringsOrBadUrls) {
  static const struct {
    const char* text;
    Links expected;
  } kCases[] = {
      {"/* url(a.png) */b{c:url(b.png)}", {"24:b.png"}},
      {"/* unclosed url(a.png)", {}},
      {"a{content:\"url(a.png)\"}b{c:url(b.png)}", {"31:b.png"}},
      {"a{content:'it\\'s url(a.png)'}", {}},
      {"a{content:\"a\\\nurl(a.png)\"}", {}},
      {"a{content:'a\\\r\nb\\41\n url(a.png)'}", {}},
      // "/*/" opens a comment and does not close it.
      {"/*/ url(a.png) */b{c:url(b.png)}", {"25:b.png"}},
      // A line break ends a bad string; what follows it is read again.
      {"a{content:\"x\nb:url(b.png)}", {"19:b.png"}},
      // Bad URLs give nothing and end at their ")".
      {"a{b:url(x y) c:url(z.png)}", {"19:z.png"}},
      {"a{b:url(x\"y) c:url(z.png)}", {"19:z.png"}},
      {"a{b:url(x(y) c:url(z.png)}", {"19:z.png"}},
      {"a{b:url(x\x01y) c:url(z.png)}", {"19:z.png"}},
      {"a{b:url(x\\\n) c:url(z.png)}", {"19:z.png"}},
      {"a{b:url(x\\)y z) c:url(z.png)}", {"22:z.png"}},
      {"a{b:url() c:url( ) d:url('')}", {}},
      // The bad string's quote that ends the line opens a string that runs on.
      {"a{b:url(\"x\ny\") c:url(z.png)}", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindAll(c.text), c.expected) << c.text;
}

TEST(FindNextCssLink, Imports) {
  static const struct {
    const char* text;
    Links expected;
  } kCases[] = {
      {"@import \"a.css\";", {"@9:a.css"}},
      {"@IMPORT 'a.css' screen;", {"@9:a.css"}},
      {"@import url(a.css);@import url( \"b.css\" );", {"@12:a.css", "@33:b.css"}},
      {"@import /* c */ \"a.css\";", {"@17:a.css"}},
      {"@import\n\"a.css\";b{c:url(x.png)}", {"@9:a.css", "24:x.png"}},
      // The keyword may be written with escapes ("\\ " is a blank of the name).
      {"@\\69mport 't.css';@\\49 MPORT\\ 'u.css';@imp\\ort url(v.css)", {"@11:t.css", "@51:v.css"}},
      {"@\\49 MPORT 'u.css';", {"@12:u.css"}},
      // Only the token right after the keyword is its URL.
      {"@import x \"a.css\";", {}},
      {"@importer \"a.css\";", {}},
      {"a{content:\"a.css\"}", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindAll(c.text), c.expected) << c.text;
}

TEST(FindNextCssLink, StaysInItsRange) {
  const std::string text = "url(a.png)b{c:url(b.png)}url(c.png)";
  CssLinkScan scan;
  BeginCssLinkScan(&scan, text.data(), 10, 25);
  CssLink link;
  ASSERT_TRUE(FindNextCssLink(&scan, &link));
  EXPECT_EQ(link.begin, 18u);
  EXPECT_EQ(link.end, 23u);
  EXPECT_FALSE(FindNextCssLink(&scan, &link));
  // A url() cut by the range's end ends there.
  BeginCssLinkScan(&scan, text.data(), 25, 31);
  ASSERT_TRUE(FindNextCssLink(&scan, &link));
  EXPECT_EQ(link.begin, 29u);
  EXPECT_EQ(link.end, 31u);
}

TEST(DecodeCssEscapes, Escapes) {
  static const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"plain.png", "plain.png"},
      {"a\\ b.png", "a b.png"},
      {"a\\).png", "a).png"},
      {"\\41 b", "Ab"},
      {"\\41\r\nb", "Ab"},
      {"\\000041x", "Ax"},
      {"\\0000411", "A1"},
      {"\\e9t\\E9 ", "\xC3\xA9t\xC3\xA9"},
      {"\\20AC", "\xE2\x82\xAC"},
      {"\\1F600", "\xF0\x9F\x98\x80"},
      {"\\0 x\\D800\\110000", "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\\\nb\\\r\nc", "abc"},
      {"end\\", "end"},
  };
  for (const auto& c : kCases) {
    char out[64];
    ASSERT_TRUE(DecodeCssEscapes(c.text, std::strlen(c.text), out, sizeof out)) << c.text;
    EXPECT_STREQ(out, c.expected) << c.text;
  }
  char small[4];
  EXPECT_TRUE(DecodeCssEscapes("abc", 3, small, sizeof small));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(DecodeCssEscapes("abcd", 4, small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(DecodeCssEscapes("ab\\e9", 5, small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
