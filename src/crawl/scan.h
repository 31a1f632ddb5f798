// Page scan and rewrite: copies a downloaded page into its stored form,
// offering every HREF, SRC and background value to a link handler, and
// processes the pages the handler asks for depth first.
#pragma once

#include <cstddef>

#include "support/limits.h"

enum class LinkKind { kHref, kSrc, kBackground };

// The form in which the attribute is written out: "HREF", "SRC" or
// "background", whatever its case in the page.
const char* WrittenForm(LinkKind kind);

// Room for a replacement attribute: the written form, "=", a quoted
// "file:///" value naming an absolute local path, or a 512-character link.
constexpr size_t kReplacementSize = kAbsolutePathSize + kUrlSize + 32;

// A link the handler is working on. It lives in the scan's frame for the
// page that holds the link, so it survives while a nested page is processed.
struct PendingLink {
  LinkKind kind;
  char linkText[kUrlSize];
  // Filled by the handler when it answers kPage: the nested page's output
  // (its local path), input (a downloaded temporary file) and base URL.
  char localPath[kPathSize];
  char tempPath[kPathSize];
  char pageBaseUrl[kPathSize];
};

enum class LinkDecision {
  kDecline,  // keep the link's text as it is in the page
  kReplace,  // write the replacement text instead of the attribute
  kPage,     // process the nested page first, then call FinishLink
};

// Decides what happens to each link value found in a page.
class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  // Offered `link->kind` and `link->linkText` (1 to 512 characters) found in
  // a page whose base URL is `baseUrl`. For kReplace, writes the NUL-ended
  // replacement into `replacement` (kReplacementSize bytes). For kPage, fills
  // the nested page's fields of `link`.
  virtual LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) = 0;
  // Called once the nested page of a kPage answer has been processed or has
  // failed. Releases what HandleLink took and returns true with the
  // replacement written, or false to decline.
  virtual bool FinishLink(PendingLink* link, char* replacement) = 0;
};

// Scans the page at `inputPath` into `outputPath`, resolving links against
// `baseUrl`, and every nested page the handler asks for, depth first.
// Returns 1 when the page was scanned and its output written whole, 0 when
// mapping the input, opening the output or writing it failed; an output
// that could not be written whole is reported and removed.
//
// While a nested page is processed, the enclosing pages hold neither their
// mapping nor an open output stream: each is released before descending and
// taken up again at the same place afterwards, so open files and mappings
// stay bounded whatever the depth. The output files themselves stay present.
int ProcessPage(const char* outputPath, const char* inputPath, const char* baseUrl,
                LinkHandler* handler);
