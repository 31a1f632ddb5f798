// The links of style text (a stylesheet, the text of a <style> element, a
// style attribute) as a browser's CSS tokenizer finds them: url(...) and
// @import's string.
#pragma once

#include <cstddef>

enum class CssLinkKind : unsigned char {
  kUrl,     // url(...), quoted or not, outside @import
  kImport,  // @import "..." or @import url(...): a stylesheet
};

// One link of style text. Offsets count from the start of the text handed
// to BeginCssLinkScan (for a page, the page's first byte).
struct CssLink {
  // The URL as written, its escapes included, without the quotes of its
  // string and without the blanks around a url() value.
  size_t begin;
  size_t end;
  CssLinkKind kind;
};

// The scan's own state: where it goes on in the text.
struct CssLinkScan {
  const unsigned char* text;
  size_t pos;
  size_t end;
};

// Starts a scan of `text[begin, end)`.
void BeginCssLinkScan(CssLinkScan* scan, const char* text, size_t begin, size_t end);

// Gives the next link in text order and returns true, or returns false at
// the end of the text. Comments and strings other than a url()'s or an
// @import's own are skipped; a url() that CSS reads as a bad URL (a quote,
// "(" or a control byte in an unquoted value, blanks inside it) and an empty
// one give nothing. Escapes are read as CSS reads them ("\2e png" is one
// character): names are compared with their escapes decoded, so "u\72l("
// opens a url() and "@\69mport" is an import.
bool FindNextCssLink(CssLinkScan* scan, CssLink* link);

// Writes `text[0, length)`, a URL as written in style text, into `out`
// (`outSize` bytes) with its CSS escapes decoded: "\" and one to six
// hexadecimal digits (and one blank after them) become the code point's
// UTF-8 bytes (0, surrogates and values above 0x10FFFF become U+FFFD), "\"
// and a line break are dropped, "\" and any other byte become that byte.
// Returns false, with `out` empty, when the result does not fit.
bool DecodeCssEscapes(const char* text, size_t length, char* out, size_t outSize);
