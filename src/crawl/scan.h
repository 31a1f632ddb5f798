// Page scan and rewrite: copies a downloaded page into its stored form,
// offering every HREF, SRC and background value to a link handler, and
// processes the pages the handler asks for depth first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readers/link_scanner.h"
#include "crawl/page_store.h"
#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"
#include "support/temp_file.h"

// Room for a replacement attribute: the written form, "=", a quoted
// "file:///" value naming an absolute local path, or a 512-character link,
// each with every byte possibly percent-encoded into three.
constexpr size_t kReplacementSize =
    3 * (kAbsolutePathSize + kPathSize > kUrlSize ? kAbsolutePathSize + kPathSize : kUrlSize) + 32;

// A page the handler asks the scan to process before its link is rewritten:
// where it is stored, its base URL and its input, which the value owns until
// the scan takes it over: a downloaded temporary file at `inputPath` (already
// mapped in `mapping`, or to be mapped by its path), or a body held in
// memory in `mapping` with no input file (`inputPath` empty), whose download
// made the empty temporary file in `output`, which becomes its output
// (PageStore::BeginPageOutput). What the scan did not take is released by
// Release, and by the value's end.
struct NestedPage {
  // The input is unmapped before it is removed: Windows removes no mapped
  // file.
  void Release() {
    output.Drop();
    UnmapFile(&mapping);
    input.Reset(nullptr);
    inputPath[0] = '\0';
    listed = false;
  }

  char localPath[kPathSize];
  char baseUrl[kPathSize];
  char inputPath[kPathSize];
  // How the page's links are found.
  PageScanner scanner = PageScanner::kKeywords;
  // The input is the page's list of links (crawl/link_list.h), checked,
  // made with `scanner`; the page is read only for its links.
  bool listed = false;
  // The stored page's modification time (seconds since 1970), -1 for the
  // time it is stored.
  int64_t modified = -1;
  ScopedTempFile input;  // owns `inputPath` when set
  MappedFile mapping;    // after `input`, so that it goes first
  PendingOutput output;
};

// A link the handler is working on. The scan keeps one for every level: the
// page's frame keeps what survives while a nested page is processed (the
// link text and the nested page's local path) and puts it back for
// FinishLink.
struct PendingLink {
  LinkKind kind;
  // The scanner that found it; for the markup and stylesheet scanners,
  // `place` says where the link lies, `linkText` is the whole value as
  // written (its fragment, references and escapes included) and `pagePath`
  // is the stored path of the page that holds it.
  PageScanner scanner = PageScanner::kKeywords;
  LinkPlace place;
  const char* pagePath = nullptr;
  // How deep the link lies: its page's depth and one, so the starting
  // page's links are at depth 1.
  uint32_t depth = 1;
  char linkText[kUrlSize];
  // Filled by the handler when it answers kPage.
  NestedPage page;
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
  // `link->page`.
  virtual LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) = 0;
  // Called once the nested page of a kPage answer has been processed or has
  // failed, with `link->page.localPath` as HandleLink left it. Releases what
  // the scan did not take of `link->page` and returns true with the
  // replacement written, or false to decline.
  virtual bool FinishLink(PendingLink* link, char* replacement) = 0;
};

// What became of a page and those nested in it.
enum PageResult : int { kPageNotStored = 0, kPageStored = 1, kPageInterrupted = 2 };

// Scans the page at `inputPath` into `outputPath` with `scanner`, resolving
// links against `baseUrl` (or the page's <base href>, for markup), and every
// nested page the handler asks for, depth first; every
// page's output is begun and ended through `store`.
// Returns kPageStored when the page was scanned and stored whole at
// `outputPath`, kPageNotStored when mapping the input, beginning the output,
// writing it or moving it into place failed; an output that could not be
// stored is reported and removed.
//
// While a nested page is processed, the enclosing pages wait in their
// frames (crawl/page_frame.h); which of them keep their mapping and output
// file open is crawl/page_residency.h's to say, and the one output buffer
// serves the nested page meanwhile. The temporary output files of all of
// them stay.
//
// Between two links of a page the scan stops if an interruption was asked
// for (support/interrupt.h): every page in progress ends, not stored, its
// temporary files removed, and kPageInterrupted is returned without a
// message, for the run to end by the interruption.
// Each stored page takes its modification time from `modified` (the
// outermost page) or NestedPage::modified, unless that is -1.
// With `listed` (and NestedPage::listed) the input is the page's list of
// links (crawl/link_list.h), checked and made with `scanner`: the handler
// is offered what a scan of the page would offer it, in the same order,
// and the page must be one the store keeps as it is (kLinksOnly).
PageResult ProcessPage(const char* outputPath, const char* inputPath, const char* baseUrl,
                       LinkHandler* handler, PageStore* store,
                       PageScanner scanner = PageScanner::kKeywords, int64_t modified = -1,
                       bool listed = false);
