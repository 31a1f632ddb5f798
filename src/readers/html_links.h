// The links of an HTML page as a browser finds them: values of the link
// attributes in start tags, read by HTML's tokenizer rules, and the links of
// the page's style text. Comments, end tags, running text and the text of
// <script> and the other raw-text elements hold none.
#pragma once

#include <cstddef>

#include "readers/css_links.h"
#include "naming/link_value.h"

enum class HtmlLinkPurpose : unsigned char {
  kPage,      // a page the reader goes to
  kResource,  // what the page needs to be shown
  kBase,      // <base href>: the base of the links after it
};

// One link of a page. Offsets count from the page's first byte.
struct HtmlLink {
  // The element's name as written (any case); for a link of style text, the
  // element that holds it (<style> or the element of the style attribute).
  size_t elementBegin;
  size_t elementEnd;
  // The attribute, in lower case: "href", "src", "srcset", "poster",
  // "data", "background", "content" (a refresh URL) or "style"; "" for the
  // text of a <style> element.
  const char* attribute;
  // The value as written, without quotes, character references undecoded;
  // never empty.
  size_t valueBegin;
  size_t valueEnd;
  // What a rewrite of the value replaces: a whole attribute value with its
  // quotes, or the value alone when it is a part of a larger value (a srcset
  // candidate, a refresh URL, a URL of style text).
  size_t stretchBegin;
  size_t stretchEnd;
  // How a new value is written there (WriteLinkValue).
  ValueSlot slot;
  HtmlLinkPurpose purpose;
};

// The attributes of one start tag that the scan looks at: the first of each
// name (a browser ignores the later ones).
enum HtmlAttributeId : unsigned char {
  kAttrHref,
  kAttrSrc,
  kAttrSrcset,
  kAttrPoster,
  kAttrData,
  kAttrBackground,
  kAttrContent,
  kAttrStyle,
  kAttrRel,
  kAttrHttpEquiv,
  kHtmlAttributeCount,
};

struct HtmlAttribute {
  size_t nameBegin;
  size_t valueBegin;
  size_t valueEnd;
  ValueQuote quote;
};

// The scan's own state.
struct HtmlLinkScan {
  const unsigned char* page;
  size_t size;
  // Where the tokenizer goes on once the links of the current tag and of the
  // style text after it are given out.
  size_t pos;
  // The start tag whose links are being given out.
  size_t elementBegin;
  size_t elementEnd;
  unsigned char element;
  // Bit 1 << id is set for the attributes of the tag that are present.
  unsigned short present;
  HtmlAttribute attributes[kHtmlAttributeCount];
  unsigned char order[kHtmlAttributeCount];
  unsigned char orderCount;
  unsigned char orderNext;
  // Within the attribute being given out, once its first part is out: the
  // next srcset candidate, or the scan of a style attribute.
  bool inPart;
  size_t partPos;
  CssLinkScan css;
  // The text of a <style> element after the tag, scanned once the tag's
  // own links are out.
  bool styleTextPending;
  size_t styleTextBegin;
  size_t styleTextEnd;
  bool inStyleText;
  // The elements open around the scan's place that change how the
  // tokenizer reads: <svg> and <math>, whose foreign content has no raw
  // text, and the elements in them whose content is HTML again. Deeper
  // nesting is not followed.
  unsigned char foreign[16];
  unsigned char foreignDepth;
};

// Starts a scan of the page `page[0, size)`.
void BeginHtmlLinkScan(HtmlLinkScan* scan, const char* page, size_t size);

// Gives the next link in page order and returns true, or returns false at
// the end of the page. The links are the non-empty values of
// - href on a, area (pages), link (a resource when its rel names a
//   stylesheet, an icon or a preload, a page otherwise) and base (kBase);
//   every link below is a resource:
// - src on img, script, iframe, frame, embed, audio, video, source, track
//   and input; srcset on img and source, one link per candidate; poster on
//   video; data on object; background on body, table, td and th;
// - the URL in the content of <meta http-equiv="refresh">;
// - the url() and @import URLs of the text of <style> elements and of style
//   attributes (FindNextCssLink).
// srcset, style and refresh values are read once their character references
// are decoded (DecodeAttributeReferences), as the tokenizer hands them on:
// "&#32;" separates srcset candidates, "&quot;" quotes a url(). Such a link
// is the stretch of the value that its decoded text came from. (The rest of
// a value whose decoded text exceeds 8 KiB is read as written.)
// Script text follows the tokenizer's escaped states ("<!--<script>" runs on
// past a "</script>"); within <svg> and <math> no element is raw text, but
// for the HTML that their foreignObject, desc, title and MathML text
// elements hold, and an HTML element such as <p> or <img> ends them.
// Within a tag the links come in the order of their attributes; the links of
// a <style> element's text come after its tag's. A tag that the page's end
// cuts off gives nothing, as in a browser. The caller decodes a value's
// character references (DecodeAttributeReferences) and, for style text, its
// CSS escapes (DecodeCssEscapes).
bool FindNextHtmlLink(HtmlLinkScan* scan, HtmlLink* link);
