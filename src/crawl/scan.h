// Page scan and rewrite: copies a downloaded page into its stored form,
// offering every HREF, SRC and background value to a link handler, and
// processes the pages the handler asks for depth first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"

enum class LinkKind { kHref, kSrc, kBackground };

// The form in which the attribute is written out: "HREF", "SRC" or
// "background", whatever its case in the page.
const char* WrittenForm(LinkKind kind);

// Room for a replacement attribute: the written form, "=", a quoted
// "file:///" value naming an absolute local path, or a 512-character link,
// each with every byte possibly percent-encoded into three.
constexpr size_t kReplacementSize =
    3 * (kAbsolutePathSize + kPathSize > kUrlSize ? kAbsolutePathSize + kPathSize : kUrlSize) + 32;

// A link the handler is working on. The scan keeps one for every level: the
// page's frame keeps what survives while a nested page is processed (the
// link text and the nested page's fields) and puts it back for FinishLink.
struct PendingLink {
  LinkKind kind;
  char linkText[kUrlSize];
  // Filled by the handler when it answers kPage: the nested page's output
  // (its local path), input (a downloaded temporary file) and base URL.
  char localPath[kPathSize];
  char tempPath[kPathSize];
  char pageBaseUrl[kPathSize];
  // The handler's hold on the input at `tempPath`. When the nested page is
  // begun the scan takes the hold over and removes the input once that page
  // has ended; when it cannot be begun the hold stays for FinishLink.
  ScopedTempFile input;
  // The input already mapped, when the handler could map it from the file
  // it was written through; empty when the scan is to map it by its path.
  // The scan takes it over when it begins the nested page.
  MappedFile inputMapping;
};

// Why a page's output could not be begun.
enum class PageOutputStart {
  kReady,        // the temporary file is made and the page is in progress
  kCannotOpen,   // nothing can be stored at the output path (a directory
                 // stands there, or the way to it is missing); "Cannot open file"
  kCannotWrite,  // something that is neither a file nor a link stands at
                 // the output path (a FIFO, a device); "Cannot write file"
  kNoMemory,     // the page cannot be noted as in progress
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

  // A page's output is written under a temporary name and moved into place
  // only when it is complete, so that nothing cut short ever stands at its
  // final name. BeginPageOutput makes the temporary file for the page to be
  // stored at `outputPath`, writes its path into `tempPath` (kPathSize
  // bytes) and notes the page as in progress, so that links back to it are
  // not followed; it prints nothing. With kReady, `*file` holds the
  // temporary file open for writing, which the scan then owns, or kNoFile
  // when the scan is to open it by its path. Before it closes a page's
  // output the scan gives it the permissions of an ordinary file
  // (GiveOrdinaryPermissions). EndPageOutput ends the page: with
  // `complete`, it moves the temporary file into place and returns true when
  // the page is stored there (the temporary name is then gone); otherwise,
  // or when the move is refused, it returns false and the caller removes
  // the temporary file. Either way the page is no longer in progress.
  virtual PageOutputStart BeginPageOutput(const char* outputPath, char* tempPath,
                                          FileHandle* file) = 0;
  virtual bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) = 0;
};

// How many of the innermost pages of a crawl, the one being scanned among
// them, stay mapped and open.
constexpr uint32_t kOpenEnclosingPages = 32;

// How much of the enclosing pages' inputs held in memory (see
// PageSource::Fetch) may stay there while a nested page is processed.
constexpr uint64_t kEnclosingHeldBytes = 1 << 16;

// One link value in a page, by byte offsets into it: the link text is
// [textBegin, textEnd), and a replacement takes the place of the attribute
// up to `stretchEnd`.
struct LinkValue {
  LinkKind kind;
  uint64_t textBegin;
  uint64_t textEnd;
  uint64_t stretchEnd;
};

// The first link value the scan would offer at or after `from` in the
// `size` bytes at `page`, reporting nothing (an overlong one is passed
// over); false when there is none. For what lists a page's links before the
// scan reaches them: the next one is found from `value->stretchEnd` on.
bool FindLinkValue(const unsigned char* page, uint64_t from, uint64_t size, LinkValue* value);

// Scans the page at `inputPath` into `outputPath`, resolving links against
// `baseUrl`, and every nested page the handler asks for, depth first.
// Returns 1 when the page was scanned and stored whole at `outputPath`, 0
// when mapping the input, beginning the output, writing it or moving it into
// place failed; an output that could not be stored is reported and removed.
//
// While a nested page is processed, the innermost enclosing pages, up to
// kOpenEnclosingPages pages in all with the one being scanned, keep their
// mapping and their output file open (written out up to the link, the one
// output buffer serving the nested page meanwhile). Pages further out hold
// neither: the outermost open page is released when a page deeper than the
// bound begins and taken up again at the same place when the scan comes back
// to it, so open files and mappings stay bounded whatever the depth. Their
// temporary output files stay.
//
// Between two links of a page the run ends if an interruption was asked for
// (support/interrupt.h).
int ProcessPage(const char* outputPath, const char* inputPath, const char* baseUrl,
                LinkHandler* handler);
