#include "readers/html_links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "readers/references.h"

namespace {

const char* QuoteName(ValueQuote quote) {
  switch (quote) {
    case ValueQuote::kDouble:
      return "D";
    case ValueQuote::kSingle:
      return "S";
    case ValueQuote::kNone:
      return "N";
  }
  return "?";
}

const char* PurposeName(HtmlLinkPurpose purpose) {
  switch (purpose) {
    case HtmlLinkPurpose::kPage:
      return "page";
    case HtmlLinkPurpose::kResource:
      return "res";
    case HtmlLinkPurpose::kBase:
      return "base";
  }
  return "?";
}

// Each link as "<element>.<attribute> <value's begin>:<value> <stretch's
// begin>:<stretch> <quote><w for a whole value, p for a part, t for style
// text> <purpose>"; the text of a <style> element has the attribute "#text".
std::vector<std::string> FindAll(const std::string& page) {
  HtmlLinkScan scan;
  BeginHtmlLinkScan(&scan, page.data(), page.size());
  std::vector<std::string> found;
  HtmlLink link;
  while (FindNextHtmlLink(&scan, &link)) {
    const auto text = [&](size_t begin, size_t end) {
      return std::to_string(begin) + ":" + page.substr(begin, end - begin);
    };
    const char* where = link.slot.whole ? "w" : (link.slot.inAttribute ? "p" : "t");
    found.push_back(page.substr(link.elementBegin, link.elementEnd - link.elementBegin) + "." +
                    (*link.attribute != '\0' ? link.attribute : "#text") + " " +
                    text(link.valueBegin, link.valueEnd) + " " +
                    text(link.stretchBegin, link.stretchEnd) + " " + QuoteName(link.slot.quote) +
                    where + " " + PurposeName(link.purpose));
  }
  return found;
}

using Links = std::vector<std::string>;

struct Case {
  const char* page;
  Links expected;
};

void Check(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(FindAll(cases[i].page), cases[i].expected) << cases[i].page;
  }
}

template <size_t N>
void Check(const Case (&cases)[N]) {
  Check(cases, N);
}

TEST(FindNextHtmlLink, AttributeValueForms) {
  static const Case kCases[] = {
      {"<a href=\"x.html\">", {"a.href 9:x.html 8:\"x.html\" Dw page"}},
      {"<a href='x.html'>", {"a.href 9:x.html 8:'x.html' Sw page"}},
      {"<a href=x.html>", {"a.href 8:x.html 8:x.html Nw page"}},
      {"<A HREF = \"x.html\" >", {"A.href 11:x.html 10:\"x.html\" Dw page"}},
      {"<a\nhref\t=\r\nx.html\f>", {"a.href 11:x.html 11:x.html Nw page"}},
      // Quotes of the other kind, ">" and blanks stay inside quoted values.
      {"<a href=\"it's > a b\">", {"a.href 9:it's > a b 8:\"it's > a b\" Dw page"}},
      {"<a href='say \"x\"'>", {"a.href 9:say \"x\" 8:'say \"x\"' Sw page"}},
      // A "<" in a value begins no tag.
      {"<p title=\"<a href=b.html>\"><img src=c.png>", {"img.src 36:c.png 36:c.png Nw res"}},
      // An unquoted value ends at a blank or ">" only.
      {"<a href=x'y\"z=>", {"a.href 8:x'y\"z= 8:x'y\"z= Nw page"}},
      {"<a href=a/b/>", {"a.href 8:a/b/ 8:a/b/ Nw page"}},
      // A quoted value may touch the next attribute; "/" separates too.
      {"<img alt=\"\"src=\"a.png\"/ srcset=b.png>",
       {"img.src 16:a.png 15:\"a.png\" Dw res", "img.srcset 31:b.png 31:b.png Np res"}},
      // Valueless and empty attributes give nothing.
      {"<a href>x</a><a href=\"\">y</a><a href=>z</a>", {}},
      // Character references stay as written.
      {"<a href=\"a.html?x=1&amp;y=2\">",
       {"a.href 9:a.html?x=1&amp;y=2 8:\"a.html?x=1&amp;y=2\" Dw page"}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, FirstOfEachAttributeCounts) {
  static const Case kCases[] = {
      {"<a href=one HREF=two>", {"a.href 8:one 8:one Nw page"}},
      {"<img src=\"a.png\" SrC=b.png style=\"background:url(c.png)\" style=x>",
       {"img.src 10:a.png 9:\"a.png\" Dw res", "img.style 49:c.png 49:c.png Dp res"}},
      // An empty first value still hides the later ones.
      {"<a href=\"\" href=x.html>", {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, ElementsAndPurposes) {
  static const Case kCases[] = {
      {"<area href=m.html><base href=\"http://h/d/\">",
       {"area.href 11:m.html 11:m.html Nw page",
        "base.href 30:http://h/d/ 29:\"http://h/d/\" Dw base"}},
      {"<link rel=stylesheet href=s.css><link rel=\"Shortcut ICON\" href=i.ico>"
       "<link href=p.js rel=preload><link rel=next href=n.html><link href=c.html>",
       {"link.href 26:s.css 26:s.css Nw res", "link.href 63:i.ico 63:i.ico Nw res",
        "link.href 80:p.js 80:p.js Nw res", "link.href 117:n.html 117:n.html Nw page",
        "link.href 135:c.html 135:c.html Nw page"}},
      {"<script src=a.js></script><iframe src=f.html></iframe><frame src=g.html>"
       "<embed src=e.swf><input type=image src=b.png>",
       {"script.src 12:a.js 12:a.js Nw res", "iframe.src 38:f.html 38:f.html Nw res",
        "frame.src 65:g.html 65:g.html Nw res", "embed.src 83:e.swf 83:e.swf Nw res",
        "input.src 111:b.png 111:b.png Nw res"}},
      {"<video poster=p.jpg src=v.mp4><source src=v.webm><track src=t.vtt></video>"
       "<audio src=a.ogg>",
       {"video.poster 14:p.jpg 14:p.jpg Nw res", "video.src 24:v.mp4 24:v.mp4 Nw res",
        "source.src 42:v.webm 42:v.webm Nw res", "track.src 60:t.vtt 60:t.vtt Nw res",
        "audio.src 85:a.ogg 85:a.ogg Nw res"}},
      {"<object data=o.svg></object><body background=b.gif><table background=t.gif>"
       "<tr><th background=h.gif><td background=d.gif>",
       {"object.data 13:o.svg 13:o.svg Nw res", "body.background 45:b.gif 45:b.gif Nw res",
        "table.background 69:t.gif 69:t.gif Nw res", "th.background 94:h.gif 94:h.gif Nw res",
        "td.background 115:d.gif 115:d.gif Nw res"}},
      // The same attributes on other elements are no links.
      {"<div href=a src=b background=c data=d poster=e srcset=f><img href=g data=h>"
       "<a src=i><meta content=\"0;url=j\">",
       {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, SrcsetCandidates) {
  static const Case kCases[] = {
      {"<img srcset=\"a.png 1x, b.png 2x\">",
       {"img.srcset 13:a.png 13:a.png Dp res", "img.srcset 23:b.png 23:b.png Dp res"}},
      {"<source srcset=' a.png 1x,b.png  ,, c.png 100w'>",
       {"source.srcset 17:a.png 17:a.png Sp res", "source.srcset 26:b.png 26:b.png Sp res",
        "source.srcset 36:c.png 36:c.png Sp res"}},
      // A URL runs to a blank, commas and all; commas that end it end the
      // candidate. What follows a URL up to a "," is its descriptors.
      {"<img srcset=\"a,b.png 1x,c.png,,d.png e.png,, f.png\">",
       {"img.srcset 13:a,b.png 13:a,b.png Dp res",
        "img.srcset 24:c.png,,d.png 24:c.png,,d.png Dp res",
        "img.srcset 45:f.png 45:f.png Dp res"}},
      // A comma in parentheses does not end the descriptors.
      {"<img srcset=\"a.png (x, y) 1x, b.png\">",
       {"img.srcset 13:a.png 13:a.png Dp res", "img.srcset 30:b.png 30:b.png Dp res"}},
      {"<img src=a.png srcset=b.png>",
       {"img.src 9:a.png 9:a.png Nw res", "img.srcset 22:b.png 22:b.png Np res"}},
      {"<img srcset=\" , \">", {}},
      // A comma right after a URL ends its candidate, blanks or not after it.
      {"<img srcset=\"a.png, b.png\">",
       {"img.srcset 13:a.png 13:a.png Dp res", "img.srcset 20:b.png 20:b.png Dp res"}},
      // The value is split once its references are decoded; each candidate
      // is the stretch of the value that it was decoded from.
      {"<img srcset=\"b.png&#32;2x\">", {"img.srcset 13:b.png 13:b.png Dp res"}},
      {"<img srcset=x&#44;>", {"img.srcset 12:x 12:x Np res"}},
      {"<img srcset=\"a&amp;b.png 1x&comma; c&period;png&Tab;2x,d.png\">",
       {"img.srcset 13:a&amp;b.png 13:a&amp;b.png Dp res",
        "img.srcset 35:c&period;png 35:c&period;png Dp res",
        "img.srcset 55:d.png 55:d.png Dp res"}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, MetaRefresh) {
  static const Case kCases[] = {
      {"<meta http-equiv=\"refresh\" content=\"5; url=next.html\">",
       {"meta.content 43:next.html 43:next.html Dp res"}},
      {"<meta content='0;URL = \"a b.html\"' http-equiv=REFRESH>",
       {"meta.content 24:a b.html 24:a b.html Sp res"}},
      {"<meta http-equiv=refresh content=\"3, x.html \">",
       {"meta.content 37:x.html 37:x.html Dp res"}},
      {"<meta http-equiv=refresh content=\"1.5 urlx.html\">",
       {"meta.content 38:urlx.html 38:urlx.html Dp res"}},
      // A time may begin with its ".".
      {"<meta http-equiv=refresh content=\".5; url=x\">", {"meta.content 42:x 42:x Dp res"}},
      // Read once its references are decoded.
      {"<meta http-equiv=refresh content=\"0&#59;url&equals;&apos;a&amp;b.html&apos;\">",
       {"meta.content 57:a&amp;b.html 57:a&amp;b.html Dp res"}},
      // No URL, no time, or not a refresh.
      {"<meta http-equiv=refresh content=\"5\"><meta http-equiv=refresh content=\"x; url=a\">"
       "<meta http-equiv=refresh content=\"5x; url=a\"><meta http-equiv=refresh content=\"0; "
       "url=\">"
       "<meta name=refresh content=\"0; url=a\"><meta http-equiv=\"refresh \" content=\"0;url=a\">",
       {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, StyleText) {
  static const Case kCases[] = {
      {"<p style=\"background: url('b.png')\">", {"p.style 27:b.png 27:b.png Dp res"}},
      {"<style>@import 'a.css'; p{background:url(b.png)}</style><a href=c.html>",
       {"style.#text 16:a.css 16:a.css Nt res", "style.#text 41:b.png 41:b.png Nt res",
        "a.href 64:c.html 64:c.html Nw page"}},
      // Links in tags within style text are no links; the tag's own are.
      {"<STYLE media=x style=\"x:url(s.png)\"><a href=x.html></style >p{b:url(y.png)}",
       {"STYLE.style 28:s.png 28:s.png Dp res"}},
      {"<style>a{b:url(x.png)}</styles>c{d:url(y.png)}</style>",
       {"style.#text 15:x.png 15:x.png Nt res", "style.#text 39:y.png 39:y.png Nt res"}},
      // A style attribute is read once its references are decoded; a link
      // is the stretch of the value that it was decoded from.
      {"<p style=\"u&#x72l(e)\">", {"p.style 18:e 18:e Dp res"}},
      {"<p style=\"url(&#39;e')\">", {"p.style 19:e 19:e Dp res"}},
      {"<p style=\"a:url(&quot;b.png&quot;) url(c&period;png) url(d&rpar;e)\">",
       {"p.style 22:b.png 22:b.png Dp res", "p.style 39:c&period;png 39:c&period;png Dp res",
        "p.style 57:d 57:d Dp res"}},
      // Quotes written as references quote only in pairs, as CSS reads them.
      {"<p style=\"a:url(&quot;b.png)\">", {"p.style 22:b.png) 22:b.png) Dp res"}},
      {"<p style='a:url(&quot;b.png&#39;)'>", {"p.style 22:b.png&#39;) 22:b.png&#39;) Sp res"}},
      // Escapes after references: "&#92;" is a "\\".
      {"<p style=\"@&#92;69mport 'i.css'; b:url(x&#92;2e png)\">",
       {"p.style 25:i.css 25:i.css Dp res", "p.style 39:x&#92;2e png 39:x&#92;2e png Dp res"}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, NothingOutsideStartTags) {
  static const Case kCases[] = {
      {"<!-- <a href=a.html> --><a href=b.html>", {"a.href 32:b.html 32:b.html Nw page"}},
      {"<!--><a href=b.html>", {"a.href 13:b.html 13:b.html Nw page"}},
      {"<!---><a href=b.html>", {"a.href 14:b.html 14:b.html Nw page"}},
      {"<!-- a -- b --- <a href=x> --!><a href=b.html>", {"a.href 39:b.html 39:b.html Nw page"}},
      {"<!-- never closed <a href=a.html>", {}},
      {"<!DOCTYPE html><![CDATA[<a href=a.html]]><?xml <a href=b.html?><a href=c.html>",
       {"a.href 71:c.html 71:c.html Nw page"}},
      // End tags hold no links, and their quoted values hide a ">".
      {"</a href=a.html></p class=\"<a href=b.html>\"><a href=c.html>",
       {"a.href 52:c.html 52:c.html Nw page"}},
      {"</p class=\">x<a href=b.html>y\"><a href=c.html>", {"a.href 39:c.html 39:c.html Nw page"}},
      {"</ a href=a.html><a href=b.html>", {"a.href 25:b.html 25:b.html Nw page"}},
      {"</><a href=b.html>", {"a.href 11:b.html 11:b.html Nw page"}},
      // Running text that looks like an attribute.
      {"a background color.  You can href=\"x.html\" < a href=y.html>", {}},
      {"<1 href=a.html><a href=b.html>", {"a.href 23:b.html 23:b.html Nw page"}},
      // A tag cut off by the page's end gives nothing.
      {"<a href=\"a.html", {}},
      {"<a href=a.html", {}},
      {"<img src=\"a.png\" alt=\"x", {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, RawTextElements) {
  static const Case kCases[] = {
      {"<script>var s = \"<a href='x.html'>\" + ' href=\"#_footnote_\" + n';</script>"
       "<a href=y.html>",
       {"a.href 81:y.html 81:y.html Nw page"}},
      // Only "</script" and a byte that can end a tag name ends the script.
      {"<script>a='</scripts><img src=a.png>'; b='</script'</script\t><img src=b.png>",
       {"img.src 70:b.png 70:b.png Nw res"}},
      {"<SCRIPT src=s.js><!-- <img src=a.png> --></ScRiPt/><img src=b.png>",
       {"SCRIPT.src 12:s.js 12:s.js Nw res", "img.src 60:b.png 60:b.png Nw res"}},
      {"<textarea><a href=a.html></textarea><title><a href=b.html></title>"
       "<xmp><a href=c.html></xmp><iframe><a href=d.html></iframe><noembed><a href=e.html>"
       "</noembed><noframes><a href=f.html></noframes><noscript><a href=g.html></noscript>"
       "<a href=h.html>",
       {"a.href 238:h.html 238:h.html Nw page"}},
      // A self-closing raw-text tag still opens its text.
      {"<script/><a href=a.html></script><a href=b.html>", {"a.href 41:b.html 41:b.html Nw page"}},
      // A raw-text element that never ends runs to the end of the page.
      {"<script><a href=a.html>", {}},
      {"<plaintext><a href=a.html></plaintext><a href=b.html>", {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, ScriptTextWithEscapedParts) {
  static const Case kCases[] = {
      // Within "<!--", a "<script>" runs on past the next "</script>".
      {"<script><!--<script></script><a href=a.html>", {}},
      {"<script><!--<SCRIPT>a</script ><a href=a.html>--></script><a href=b.html>",
       {"a.href 66:b.html 66:b.html Nw page"}},
      // "-->" ends the escaped part, the inner script's too.
      {"<script><!--<script>--></script><a href=c.html>", {"a.href 40:c.html 40:c.html Nw page"}},
      {"<script>a<!-- b --><script></script><a href=d.html>",
       {"a.href 44:d.html 44:d.html Nw page"}},
      {"<script><!--></script><a href=e.html>", {"a.href 30:e.html 30:e.html Nw page"}},
      // Without an inner "<script", "</script" ends it; "->" does not.
      {"<script><!-- x -> </script><a href=f.html>", {"a.href 35:f.html 35:f.html Nw page"}},
      {"<script><!--<scripts></script><a href=g.html>", {"a.href 38:g.html 38:g.html Nw page"}},
  };
  Check(kCases);
}

// A tag with a class alone is read like any other: its element and what
// follows its value still decide.
TEST(FindNextHtmlLink, TagsWithAClassAlone) {
  static const Case kCases[] = {
      {"<span class=\"a>b\"><a class=\"c\" href=x.html>",
       {"a.href 36:x.html 36:x.html Nw page"}},
      {"<p class=\"x\" style=\"b:url(p.png)\"><p class=\"y\"style=b:url(q.png)>",
       {"p.style 26:p.png 26:p.png Dp res", "p.style 58:q.png 58:q.png Np res"}},
      {"<style class=\"c\"><a href=a.html></style><a href=b.html>",
       {"a.href 48:b.html 48:b.html Nw page"}},
      // In foreign content a <span> ends it, and a <style> is raw text again.
      {"<svg><span class=\"c\"><style><a href=a.html></style>", {}},
      {"<span class=\"never closed <a href=a.html>", {}},
  };
  Check(kCases);
}

TEST(FindNextHtmlLink, ForeignContentHasNoRawText) {
  static const Case kCases[] = {
      {"<math><style><img src=h>", {"img.src 22:h 22:h Nw res"}},
      {"<svg><title><a href=t.html></title><script><a href=s.html></script></svg>",
       {"a.href 20:t.html 20:t.html Nw page", "a.href 51:s.html 51:s.html Nw page"}},
      // A style's text up to the next tag is still style text.
      {"<svg><style>p{b:url(s.png)}<a href=a.html></style>",
       {"style.#text 20:s.png 20:s.png Nt res", "a.href 35:a.html 35:a.html Nw page"}},
      // Closed, self-closing, or left for an HTML element: raw text again.
      {"<svg><svg></svg><style><a href=a.html></style></svg><style><a href=b.html></style>",
       {"a.href 31:a.html 31:a.html Nw page"}},
      {"<svg/><title><a href=a.html></title><math><p><title><a href=b.html></title>", {}},
      // Within SVG's foreignObject, desc and title and MathML's text, HTML.
      {"<svg><foreignObject><style><a href=a.html></style></foreignObject>"
       "<desc><script><a href=b.html></script></desc><title><xmp><a href=c.html></xmp></title>"
       "<style><a href=d.html>",
       {"a.href 167:d.html 167:d.html Nw page"}},
      {"<math><mi><style><a href=a.html></style></mi><mo><title><a href=b.html></title></mo>"
       "<title><a href=c.html>",
       {"a.href 99:c.html 99:c.html Nw page"}},
      {"<svg><foreignObject><math><style><a href=a.html>", {"a.href 41:a.html 41:a.html Nw page"}},
      // A CDATA section is text in foreign content only.
      {"<svg><![CDATA[<a href=a.html>]]]><a href=b.html>", {"a.href 41:b.html 41:b.html Nw page"}},
      {"<![CDATA[<a href=a.html>]]><a href=b.html>", {"a.href 35:b.html 35:b.html Nw page"}},
  };
  Check(kCases);
}

// "%XX" back to its byte, as a browser's URL parser and a file URL's path do.
std::string DecodePercent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
        std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every link of each page is rewritten to each value with WriteLinkValue;
// the finder then reads the rewritten page as it read the first, and each
// value, its references and escapes decoded, is the one written.
TEST(FindNextHtmlLink, ReadsBackWhatWriteLinkValueWrote) {
  static const char* const kPages[] = {
      "<a href=x.html>1</a><a href=\"x.html\">2</a><a href='x.html' class=c>3</a>",
      "<img srcset=\"a.png 1x, b.png 2x\"><img srcset=a.png><img srcset='a.png 1x,b.png'>",
      "<p style=\"background:url(x.png)\"><p style=background:url(x.png)><p style='b:url(\"x\")'>",
      "<style>p{background:url('x.png')} q{b:url(y.png)} @import \"z.css\";</style>",
      "<meta http-equiv=refresh content=\"0; url=x.html\"><meta http-equiv=refresh content=0;x>",
  };
  static const char* const kValues[] = {
      "plain.html", "a b.html", "x\"y'z.png", "a&amp=c?d=e", "(1),2.png", "tab\there",
  };
  for (const char* page : kPages) {
    for (const char* value : kValues) {
      const std::string original = page;
      std::string rewritten;
      size_t copied = 0;
      size_t count = 0;
      HtmlLinkScan scan;
      BeginHtmlLinkScan(&scan, original.data(), original.size());
      HtmlLink link;
      while (FindNextHtmlLink(&scan, &link)) {
        char written[256];
        ASSERT_TRUE(WriteLinkValue(value, link.slot, written, sizeof written));
        rewritten += original.substr(copied, link.stretchBegin - copied) + written;
        copied = link.stretchEnd;
        ++count;
      }
      rewritten += original.substr(copied);
      ASSERT_GT(count, 0u) << page;
      BeginHtmlLinkScan(&scan, rewritten.data(), rewritten.size());
      size_t again = 0;
      while (FindNextHtmlLink(&scan, &link)) {
        ++again;
        const std::string raw = rewritten.substr(link.valueBegin, link.valueEnd - link.valueBegin);
        std::string read = raw;
        if (link.slot.inAttribute) {
          char decoded[256];
          ASSERT_TRUE(DecodeCharacterReferences(raw.c_str(), decoded, sizeof decoded));
          read = decoded;
        }
        EXPECT_EQ(DecodePercent(read), value) << rewritten;
      }
      EXPECT_EQ(again, count) << rewritten;
    }
  }
}

TEST(FindNextHtmlLink, OffsetsAreThePages) {
  // A page larger than any buffer of the scan, with its links far in.
  std::string page(100000, 'x');
  page += "<a href=\"far.html\">";
  page += std::string(100000, '<');
  page += "<img src=z.png>";
  const Links found = FindAll(page);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "a.href 100009:far.html 100008:\"far.html\" Dw page");
  EXPECT_EQ(found[1], "img.src 200028:z.png 200028:z.png Nw res");
}

}  // namespace
