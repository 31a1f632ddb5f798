#include "crawl/scan.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "crawl/link_list.h"
#include "crawl/page_frame.h"
#include "crawl/page_residency.h"
#include "readers/references.h"
#include "naming/url.h"
#include "support/interrupt.h"
#include "support/mapping.h"
#include "support/output_file.h"
#include "support/report.h"

namespace {

// Makes sure a path written by the handler ends inside its buffer.
void TerminatePath(char (&path)[kPathSize]) { path[kPathSize - 1] = '\0'; }

void WriteText(OutputFile* out, const char* text) {
  out->Write(text, strnlen(text, kReplacementSize));
}

// Prints the overlong link text that begins at `text`: its first 512 bytes,
// a password hidden and control bytes escaped. Kept out of the scan's own
// frame.
[[gnu::noinline, gnu::cold]] void ReportTooLong(const char* outputPath, const unsigned char* text) {
  char cut[kUrlSize];
  std::memcpy(cut, text, kMaxUrlLength);
  cut[kMaxUrlLength] = '\0';
  Report(Message::kUrlTooLongInFile, ReportArg::Path(outputPath), ReportArg::Url(cut));
}

enum class ScanStop { kPageEnd, kNestedPage, kInterrupted };

// Scans the frame's page from where it stands. Stops at the end of the page
// with everything written, or when the handler asks for a nested page, with
// the frame holding the pending link and the bytes before it written, or
// after a link when an interruption was asked for.
ScanStop ScanPage(PageFrame* frame, const MappedFile& input, OutputFile* out, LinkHandler* handler,
                  PendingLink* pending, char* replacement) {
  const unsigned char* page = input.view();
  uint64_t size = input.size();
  uint64_t written = frame->written;
  uint64_t i = frame->written + (frame->pastLink ? 1 : 0);
  // A long page is scanned through its view: what lies behind the scan is
  // written out and its memory let go now and then.
  uint64_t forgotten = 0;
  LinkOccurrence link;
  while (FindNextLink(page, i, size, &link)) {
    i = link.begin;
    if (i - forgotten >= kHeldPageSize && !input.held()) {
      out->Write(page + written, static_cast<size_t>(i - written));
      written = forgotten = i;
      ForgetMappedBytes(input, forgotten);
    }
    if (link.tooLong) {
      ReportTooLong(frame->outputPath(), page + link.textBegin);
      ++i;
      continue;
    }
    pending->kind = link.kind;
    pending->depth = frame->depth + 1;
    size_t length = static_cast<size_t>(link.textEnd - link.textBegin);
    std::memcpy(pending->linkText, page + link.textBegin, length);
    pending->linkText[length] = '\0';
    pending->page.localPath[0] = pending->page.inputPath[0] = pending->page.baseUrl[0] = '\0';
    replacement[0] = '\0';
    LinkDecision decision = handler->HandleLink(pending, frame->baseUrl, replacement);
    // Between two links: everything written so far is under temporary names.
    if (InterruptRequested()) return ScanStop::kInterrupted;
    if (decision == LinkDecision::kDecline) {
      ++i;
      continue;
    }
    out->Write(page + written, static_cast<size_t>(i - written));
    if (decision == LinkDecision::kPage) {
      frame->written = i;
      frame->pastLink = true;
      frame->stretchEnd = link.stretchEnd;
      return ScanStop::kNestedPage;
    }
    WriteText(out, replacement);
    i = written = link.stretchEnd;
  }
  out->Write(page + written, static_cast<size_t>(size - written));
  frame->written = size;
  frame->pastLink = false;
  return ScanStop::kPageEnd;
}

// Takes the page's first <base href> as the base of the links after it,
// and writes its replacement into `replacement`: the stored page's own name,
// so that the links rewritten against the stored file, and the fragments
// of the page itself, resolve as they did. Returns false when the value
// stays as it is.
bool TakeBase(PageFrame* frame, const char* value, const ValueSlot& slot, char* replacement) {
  if (!TakeBaseUrl(frame->markup, value, frame->baseUrl)) return false;
  const char* path = frame->outputPath();
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  char reference[kReplacementSize];
  return EncodeRelativeReference(name, nullptr, reference, sizeof reference) &&
         WriteLinkValue(reference, slot, replacement, kReplacementSize);
}

// The markup and stylesheet counterpart of ScanPage: the scan's place is
// kept in the frame, whatever was written out.
ScanStop ScanMarkup(PageFrame* frame, const MappedFile& input, OutputFile* out,
                    LinkHandler* handler, PendingLink* pending, char* replacement) {
  const unsigned char* page = input.view();
  uint64_t size = input.size();
  MarkupScan* scan = frame->markup;
  scan->html.page = page;
  scan->html.css.text = page;
  scan->css.text = page;
  uint64_t written = frame->written;
  uint64_t forgotten = written;
  MarkupLink link;
  while (FindNextMarkupLink(scan, frame->scanner, &link)) {
    if (link.keptFrom > written && link.keptFrom - forgotten >= kHeldPageSize && !input.held()) {
      out->Write(page + written, static_cast<size_t>(link.keptFrom - written));
      written = forgotten = link.keptFrom;
      ForgetMappedBytes(input, forgotten);
    }
    size_t length = static_cast<size_t>(link.valueEnd - link.valueBegin);
    if (length > kMaxUrlLength) {
      ReportTooLong(frame->outputPath(), page + link.valueBegin);
      continue;
    }
    std::memcpy(pending->linkText, page + link.valueBegin, length);
    pending->linkText[length] = '\0';
    replacement[0] = '\0';
    LinkDecision decision = LinkDecision::kDecline;
    if (link.base) {
      if (TakeBase(frame, pending->linkText, link.place.slot, replacement)) {
        decision = LinkDecision::kReplace;
      }
    } else {
      pending->kind = LinkKind::kHref;
      pending->depth = frame->depth + 1;
      pending->scanner = frame->scanner;
      pending->place = link.place;
      pending->pagePath = frame->outputPath();
      pending->page.localPath[0] = pending->page.inputPath[0] = pending->page.baseUrl[0] = '\0';
      pending->page.scanner = PageScanner::kKeywords;
      const char* base = scan->baseUrl[0] != '\0' ? scan->baseUrl : frame->baseUrl;
      decision = handler->HandleLink(pending, base, replacement);
      // Between two links: everything written so far is under temporary names.
      if (InterruptRequested()) return ScanStop::kInterrupted;
    }
    if (decision == LinkDecision::kDecline) continue;
    out->Write(page + written, static_cast<size_t>(link.stretchBegin - written));
    written = link.stretchBegin;
    if (decision == LinkDecision::kPage) {
      frame->written = written;
      frame->stretchEnd = link.stretchEnd;
      return ScanStop::kNestedPage;
    }
    WriteText(out, replacement);
    written = link.stretchEnd;
  }
  out->Write(page + written, static_cast<size_t>(size - written));
  frame->written = size;
  return ScanStop::kPageEnd;
}

// The counterpart of ScanPage and ScanMarkup for a page read from its list
// of links: the same occurrences offered in the same order, the keyword
// scan going on after each as ScanPage does, nothing written. A list that
// stops making sense (it changed since it was checked) ends the page there.
ScanStop ReplayList(PageFrame* frame, const MappedFile& input, LinkHandler* handler,
                    PendingLink* pending, char* replacement) {
  const unsigned char* list = input.view();
  uint64_t size = input.size();
  uint64_t i = frame->written + (frame->pastLink ? 1 : 0);
  ListReading reading;
  if (!BeginListReading(list, size, &reading)) reading.at = size;
  if (frame->listAt != 0) reading.at = frame->listAt;
  bool keywords = frame->scanner == PageScanner::kKeywords;
  ListedLink link;
  while (NextListedLink(list, size, &reading, &link)) {
    if (link.begin < i) continue;
    i = link.begin;
    if (link.tooLong) {
      ReportTooLong(frame->outputPath(), link.text);
      ++i;
      continue;
    }
    std::memcpy(pending->linkText, link.text, link.length);
    pending->linkText[link.length] = '\0';
    replacement[0] = '\0';
    LinkDecision decision = LinkDecision::kDecline;
    if (link.base) {
      if (!keywords && TakeBase(frame, pending->linkText, link.place.slot, replacement)) {
        decision = LinkDecision::kReplace;
      }
    } else {
      pending->kind = link.kind;
      pending->depth = frame->depth + 1;
      pending->page.localPath[0] = pending->page.inputPath[0] = pending->page.baseUrl[0] = '\0';
      const char* base = frame->baseUrl;
      if (!keywords) {
        pending->scanner = frame->scanner;
        pending->place = link.place;
        pending->pagePath = frame->outputPath();
        pending->page.scanner = PageScanner::kKeywords;
        if (frame->markup->baseUrl[0] != '\0') base = frame->markup->baseUrl;
      }
      decision = handler->HandleLink(pending, base, replacement);
      if (InterruptRequested()) return ScanStop::kInterrupted;
    }
    if (decision == LinkDecision::kDecline) {
      ++i;
      continue;
    }
    if (decision == LinkDecision::kPage) {
      frame->written = i;
      frame->pastLink = true;
      frame->stretchEnd = link.stretchEnd;
      frame->listAt = reading.at;
      return ScanStop::kNestedPage;
    }
    i = link.stretchEnd;
  }
  frame->written = size;
  frame->pastLink = false;
  return ScanStop::kPageEnd;
}

// Why a page could not be begun; its message is printed.
enum class PageStart { kStarted, kFailed };

// What every level shares: the link the handler works on, the temporary
// output name the store gives and the replacement text; which pages are
// open.
struct ScanScratch {
  PendingLink link;
  char outputTemp[kPathSize];
  char replacement[kReplacementSize];
  PageResidency residency;
};

// The part of StartPage after the input is mapped into `mapping`.
PageStart BeginPage(FrameTexts texts, uint32_t depth, PageScanner scanner, FrameStack* frames,
                    MappedFile* mapping, OutputFile* out, PageStore* store, PendingOutput* made,
                    ScanScratch* scratch, int64_t modified, bool listed) {
  ScopedFile file;
  bool linksOnly = false;
  switch (store->BeginPageOutput(texts.outputPath, made, scratch->outputTemp, &file)) {
    case PageOutputStart::kReady:
      break;
    case PageOutputStart::kLinksOnly:
      linksOnly = true;
      break;
    case PageOutputStart::kCannotOpen:
      Report(Message::kCannotOpenFile, ReportArg::Path(texts.outputPath));
      return PageStart::kFailed;
    case PageOutputStart::kCannotWrite:
      Report(Message::kCannotWriteFile, ReportArg::Path(texts.outputPath));
      return PageStart::kFailed;
    case PageOutputStart::kNoMemory:
      Report(Message::kNotEnoughMemory, ReportArg::Path(texts.outputPath));
      return PageStart::kFailed;
  }
  TerminatePath(scratch->outputTemp);
  texts.outputTemp = scratch->outputTemp;
  PageFrame* frame = NewFrame(texts, frames->top());
  if (frame != nullptr && scanner != PageScanner::kKeywords) {
    frame->scanner = scanner;
    frame->markup = new (std::nothrow) MarkupScan;
    if (frame->markup == nullptr) {
      DeleteFrame(frame);
      frame = nullptr;
    } else {
      BeginMarkupScan(frame->markup, mapping->view(), mapping->size());
    }
  }
  if (frame == nullptr) {
    file.Close();
    Report(Message::kNotEnoughMemory, ReportArg::Path(texts.outputPath));
    store->EndPageOutput(texts.outputPath, scratch->outputTemp, false);
    if (!linksOnly) RemoveFile(scratch->outputTemp);
    return PageStart::kFailed;
  }
  char temp[kPathSize];
  bool opened = true;
  if (linksOnly) {
    frame->discardsOutput = true;
    frame->readsList = listed;
    out->Discard();
  } else {
    frame->ownsOutputTemp = true;
    // A list of links is no page to copy out.
    opened = !listed && (file.is_open() ? out->Adopt(file.Release())
                                        : out->Open(frame->outputTemp(temp), false));
  }
  if (!opened) {
    Report(Message::kCannotOpenFile, ReportArg::Path(frame->outputPath()));
    store->EndPageOutput(frame->outputPath(), frame->outputTemp(temp), false);
    DeleteFrame(frame);  // it removes the temporary output
    return PageStart::kFailed;
  }
  frame->inputSize = mapping->size();
  frame->depth = depth;
  frame->modified = modified;
  frames->Push(frame);
  return PageStart::kStarted;
}

// Maps the page's input at `texts.inputPath` in place of whatever its
// mapping held (or takes `premapped`, the handler's mapping of it), begins its temporary output
// (from `made`, when the download made it) and opens it, cut to zero length, and pushes the
// page's frame, which holds copies of the texts and the page's modification time `modified`.
PageStart StartPage(FrameTexts texts, uint32_t depth, PageScanner scanner, FrameStack* frames,
                    OutputFile* out, PageStore* store, ScanScratch* scratch, MappedFile* premapped,
                    PendingOutput* made, int64_t modified, bool listed) {
  MappedFile* mapping = scratch->residency.InputOf(depth);
  if (premapped != nullptr && premapped->view() != nullptr) {
    *mapping = std::move(*premapped);
  } else if (MapFile(texts.inputPath, mapping) == nullptr) {
    return PageStart::kFailed;
  }
  PageStart started =
      BeginPage(texts, depth, scanner, frames, mapping, out, store, made, scratch, modified, listed);
  if (started != PageStart::kStarted) {
    UnmapFile(mapping);
  } else {
    scratch->residency.Admit(depth);
  }
  return started;
}

// Closes the frame's output and has it moved into place; an output that was
// not written whole, or that cannot take its place, is reported and
// removed. Returns whether the page is stored. The mapping goes with the
// frame (PopFrame).
bool EndPage(PageFrame* frame, OutputFile* out, PageStore* store) {
  // The output is stored with the permissions of an ordinary file, and with
  // the response's date when it named one.
  out->GiveOrdinaryPermissions();
  if (frame->modified >= 0) out->SetModificationTime(frame->modified);
  if (!out->Close()) frame->failed = true;
  char temp[kPathSize];
  bool stored = store->EndPageOutput(frame->outputPath(), frame->outputTemp(temp), !frame->failed);
  if (stored) {
    frame->ownsOutputTemp = false;  // now the stored page
  } else {
    if (frame->ownsOutputTemp) RemoveFile(temp);
    frame->ownsOutputTemp = false;
    Report(Message::kCannotWriteFile, ReportArg::Path(frame->outputPath()));
  }
  return stored;
}

// Copies `text` into `out`, cut to fit.
template <size_t kSize>
void CopyText(const char* text, char (&out)[kSize]) {
  size_t length = strnlen(text, kSize - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Ends the innermost frame's life after its page has ended: its downloaded
// input goes, when it was handed on, and the enclosing page's pending link
// is put back into `link` for FinishLink.
void PopFrame(FrameStack* frames, PendingLink* link, ScanScratch* scratch) {
  PageFrame* frame = frames->top();
  scratch->residency.Release(*frame);
  if (frame->linkText() != nullptr) {
    link->kind = frame->linkKind;
    link->scanner = frame->linkScanner;
    link->place = frame->linkPlace;
    CopyText(frame->linkText(), link->linkText);
    CopyText(frame->outputPath(), link->page.localPath);
  }
  frames->Pop();
}

// Takes the frame up again after its nested page (PageResidency::Resume)
// and finishes the pending link in `link`. Returns false when the scan
// cannot go on (the input is gone or changed); the frame has then failed.
bool ResumePage(PageFrame* frame, ScanScratch* scratch, OutputFile* out, LinkHandler* handler,
                PendingLink* link, char* replacement) {
  bool mapped = scratch->residency.Resume(frame, out);
  replacement[0] = '\0';
  link->pagePath = frame->outputPath();
  bool replaced = handler->FinishLink(link, replacement);
  if (!mapped) {
    frame->failed = true;
    return false;
  }
  if (replaced) {
    WriteText(out, replacement);
    frame->written = frame->stretchEnd;
    frame->pastLink = false;
  }
  return true;
}

// Makes sure the handler's texts for a nested page end inside their buffers.
void TerminatePageFields(NestedPage* page) {
  TerminatePath(page->localPath);
  TerminatePath(page->inputPath);
  TerminatePath(page->baseUrl);
}

// After an interruption: every page in progress ends as not stored. Their
// temporary files go with their frames, once the outputs and mappings that
// hold them open are closed.
PageResult AbandonPages(const FrameStack& frames, PageStore* store) {
  for (PageFrame* frame = frames.top(); frame != nullptr; frame = frame->enclosing) {
    char temp[kPathSize];
    store->EndPageOutput(frame->outputPath(), frame->outputTemp(temp), false);
  }
  return kPageInterrupted;
}

}  // namespace

PageResult ProcessPage(const char* outputPath, const char* inputPath, const char* baseUrl,
                       LinkHandler* handler, PageStore* store, PageScanner scanner,
                       int64_t modified, bool listed) {
  // First, so that it goes last: a page's temporary files can be removed
  // only once nothing below holds them open.
  FrameStack frames;
  // One output stream and its buffer serve every level; the open levels
  // keep their mapping and output file, deeper ones share one mapping.
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile);
  std::unique_ptr<ScanScratch> scratch(new (std::nothrow) ScanScratch);
  if (out == nullptr || scratch == nullptr) {
    Report(Message::kNotEnoughMemory, ReportArg::Path(outputPath));
    return kPageNotStored;
  }
  PendingLink* link = &scratch->link;
  char* replacement = scratch->replacement;
  FrameTexts rootTexts = {outputPath, inputPath, baseUrl, nullptr, nullptr};
  if (StartPage(rootTexts, 0, scanner, &frames, out.get(), store, scratch.get(), nullptr,
                nullptr, modified, listed) != PageStart::kStarted) {
    return kPageNotStored;
  }

  for (;;) {
    PageFrame* frame = frames.top();
    const MappedFile* mapping = scratch->residency.InputOf(frame->depth);
    ScanStop stop = frame->readsList ? ReplayList(frame, *mapping, handler, link, replacement)
                    : frame->scanner == PageScanner::kKeywords
                        ? ScanPage(frame, *mapping, out.get(), handler, link, replacement)
                        : ScanMarkup(frame, *mapping, out.get(), handler, link, replacement);
    if (stop == ScanStop::kInterrupted) return AbandonPages(frames, store);
    if (stop == ScanStop::kNestedPage) {
      // Before descending the page's output is written out up to the link
      // and kept open, and its input stays mapped; the outermost open page
      // may have to be closed to make room.
      scratch->residency.Park(frame, out.get());
      NestedPage* page = &link->page;
      TerminatePageFields(page);
      FrameTexts texts = {page->localPath, page->inputPath, page->baseUrl, nullptr, link->linkText};
      if (StartPage(texts, frame->depth + 1, page->scanner, &frames, out.get(), store,
                    scratch.get(), &page->mapping, &page->output, page->modified,
                    page->listed) == PageStart::kStarted) {
        // The nested frame now holds the link and owns the downloaded input
        // when the handler handed it on.
        PageFrame* child = frames.top();
        child->linkKind = link->kind;
        child->linkScanner = link->scanner;
        child->linkPlace = link->place;
        if (page->input.owns()) {
          page->input.Release();
          child->ownsInput = true;
        }
        scratch->residency.Limit(child);
        continue;
      }
    } else {
      bool stored = EndPage(frame, out.get(), store);
      PopFrame(&frames, link, scratch.get());
      if (frames.top() == nullptr) return stored ? kPageStored : kPageNotStored;
    }
    // Take the enclosing page up again; a page that cannot go on ends as
    // failed, and so on outwards.
    while (!ResumePage(frames.top(), scratch.get(), out.get(), handler, link, replacement)) {
      bool stored = EndPage(frames.top(), out.get(), store);
      PopFrame(&frames, link, scratch.get());
      if (frames.top() == nullptr) return stored ? kPageStored : kPageNotStored;
    }
  }
}
