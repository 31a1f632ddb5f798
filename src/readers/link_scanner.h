// The link scanner: finds the HREF, SRC and background values of a page.
// Pure: page bytes in, link occurrences out, nothing read or written
// elsewhere. The scan asks for one occurrence after another as it copies
// the page; anything that wants a page's links before the scan reaches
// them (to queue their downloads) may list them the same way.
#pragma once

#include <cstdint>

#include "naming/link_value.h"

enum class LinkKind { kHref, kSrc, kBackground };

// How a page's links are found: by keyword anywhere in it (FindNextLink), or,
// for a mirror made to be browsed, as a browser finds them in markup
// (readers/html_links.h) or in a stylesheet (readers/css_links.h).
enum class PageScanner : unsigned char { kKeywords, kMarkup, kStyleSheet };

// Where a link that the markup or stylesheet scanner found lies, and what it
// is for.
struct LinkPlace {
  // How a new value is written there.
  ValueSlot slot;
  // The value is style text's, whose CSS escapes are decoded.
  bool styleText = false;
  // What the page needs to be shown, rather than a page to go to.
  bool requisite = false;
};

// The form in which the attribute is written out: "HREF", "SRC" or
// "background", whatever its case in the page.
const char* WrittenForm(LinkKind kind);

// One link value in a page, by byte offsets into it. The stretch
// [begin, stretchEnd) is what a replacement takes the place of: from the
// attribute's name through the value and, for a quoted value, its closing
// quote (after a fragment too). The link text is [textBegin, textEnd): 1 to
// 512 bytes, without the quotes and the blanks after the opening one, and
// without the fragment.
struct LinkOccurrence {
  LinkKind kind;
  // The text runs on past 512 bytes: [textBegin, textBegin + 512) is the
  // part shown in the report, and the occurrence is no link to offer.
  bool tooLong;
  uint64_t begin;
  uint64_t textBegin;
  uint64_t textEnd;
  uint64_t stretchEnd;
};

// Finds the first occurrence that begins at or after `from` in the `size`
// bytes at `page`, case-insensitively and wherever it stands (markup or
// running text). A name with no value, or with an empty one, is no
// occurrence. Returns false when there is none before the end (or `from` is
// past it). Scanning on from `occurrence.begin + 1` finds the next one, also
// one inside a value that was not replaced; a caller that replaced the
// stretch goes on from `stretchEnd`. A second scanner (one that reads the
// markup as a browser does) gives occurrences of this same kind.
bool FindNextLink(const unsigned char* page, uint64_t from, uint64_t size,
                  LinkOccurrence* occurrence);
