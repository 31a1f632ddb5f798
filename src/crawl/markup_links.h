// Markup and stylesheet links as the crawl reads them: the HTML tokenizer's
// and the CSS scanner's findings (readers/) with where each lies and what it
// is for, and the base a page's first <base href> sets. The scan of a page
// and the listing of its links ahead read a page through these alike.
#pragma once

#include <cstdint>

#include "readers/css_links.h"
#include "readers/html_links.h"
#include "readers/link_scanner.h"
#include "support/limits.h"

// The place of a markup or stylesheet scan in its page, which a tokenizer
// cannot find again from an offset alone, and the base a <base href> set.
// The scans' page pointers are set anew whenever the page is taken up, since
// its mapping may have moved meanwhile.
struct MarkupScan {
  HtmlLinkScan html;
  CssLinkScan css;
  // Empty until a <base href> gives the page a base of its own.
  char baseUrl[kUrlSize];
  bool baseSeen;
};

// Begins the scan of the `size` bytes at `page`, with no base of its own.
void BeginMarkupScan(MarkupScan* scan, const unsigned char* page, uint64_t size);

// One link of a markup or stylesheet scan, by offsets into the page.
struct MarkupLink {
  uint64_t valueBegin;
  uint64_t valueEnd;
  uint64_t stretchBegin;
  uint64_t stretchEnd;
  // Before it the scan may still read the page again.
  uint64_t keptFrom;
  bool base;
  LinkPlace place;
};

// The next link of the page, read by `scanner` (markup or stylesheet);
// false at the end.
bool FindNextMarkupLink(MarkupScan* scan, PageScanner scanner, MarkupLink* link);

// At a <base href> of value `value` in a page whose base URL is `pageBase`:
// the first one sets the scan's base to the directory of its URL, its
// references decoded as in any attribute value (DecodeAttributeReferences;
// none when it has no absolute form). True when it did so.
bool TakeBaseUrl(MarkupScan* scan, const char* value, const char* pageBase);
