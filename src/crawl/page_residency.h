// Which pages of a crawl keep their input and output open. While a nested
// page is processed, the innermost enclosing pages, up to kOpenEnclosingPages
// pages in all with the one being scanned, keep their mapping and their
// output file open (written out up to the link). Pages further out hold
// neither: the outermost open page is closed when a page deeper than the
// bound begins and taken up again at the same place when the scan comes back
// to it, so open files and mappings stay bounded whatever the depth. An
// input held in memory that is closed, or that holds more than the enclosing
// pages may keep (kEnclosingHeldBytes), waits in one spill file meanwhile.
// An input read into memory from a file that stays (a stored page's list of
// links, crawl/link_list.h) is no such input: closed, it is read from its
// file again, and it is not let go to make room in memory.
#pragma once

#include <cstdint>

#include "crawl/page_frame.h"
#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"
#include "support/output_file.h"
#include "support/temp_file.h"

// How many of the innermost pages of a crawl, the one being scanned among
// them, stay mapped and open.
constexpr uint32_t kOpenEnclosingPages = 32;

// How much of the enclosing pages' inputs held in memory (see
// PageSource::Fetch) may stay there while a nested page is processed.
constexpr uint64_t kEnclosingHeldBytes = 1 << 16;

// What an enclosing page near the top keeps while its nested pages are
// processed: its mapping, and its output open (written out up to the link).
struct OpenLevel {
  MappedFile mapping;
  ScopedFile output;
};

// Where the inputs of pages held in memory wait while nested pages are
// processed, when they are closed to make room or hold too much memory: one
// temporary file beside the outputs, made when the first is put there. An
// input is copied there once, from where its scan stands, and the copy is
// kept until its page ends; pages let their memory go outermost first and
// end innermost first, so the copies stack up in page order and the last
// one made is the first to go.
struct SpillFile {
  char path[kPathSize] = {};
  ScopedTempFile owner;
  // After the owner, so that it is closed before the owner removes it.
  ScopedFile file;
  // Where the next input goes.
  uint64_t end = 0;
};

// The open pages and the spill file of one crawl. A page's frame tells its
// depth and where its scan stands; the calls follow the scan: Admit when a
// page is begun, Park when it waits for a nested page, Limit once that one
// is begun, Resume when the scan comes back to it, and Release when it ends.
class PageResidency {
 public:
  PageResidency() = default;
  PageResidency(const PageResidency&) = delete;
  PageResidency& operator=(const PageResidency&) = delete;

  // The input of the page at `depth`: where a page's input is mapped (or
  // held) before it is begun, and what its scan reads.
  MappedFile* InputOf(uint32_t depth) { return &LevelOf(depth)->mapping; }

  // The page at `depth` has been begun with its input in InputOf(depth).
  void Admit(uint32_t depth);

  // The innermost page `frame` waits for a nested page: its output, written
  // out up to the link, is taken from `out` and kept open, and room is made
  // for the nested page. A write or close that fails marks the frame failed.
  void Park(PageFrame* frame, OutputFile* out);

  // Lets the held inputs of the pages enclosing `frame`, the innermost
  // page, keep kEnclosingHeldBytes in memory at most: beyond that the
  // outermost of them let their memory go, copied to the spill file first.
  // One that cannot be copied keeps its memory.
  void Limit(PageFrame* frame);

  // Takes `frame` up again after its nested page: an open page's output
  // goes back into `out` and its input is looked at to be still the one
  // mapped; a page that was closed reopens its output after what it holds
  // and maps its input again (a held input comes back from its copy).
  // Returns false when the input is gone or changed; an output that cannot
  // be taken up marks the frame failed.
  bool Resume(PageFrame* frame, OutputFile* out);

  // The page of `frame` has ended: its input goes, and its copy in the spill
  // file with it.
  void Release(const PageFrame& frame);

 private:
  OpenLevel* LevelOf(uint32_t depth) { return &open_[depth % kOpenEnclosingPages]; }
  MappedFile* MappingOf(uint32_t depth) { return InputOf(depth); }
  bool IsOpen(const PageFrame* frame) const { return frame->depth >= openFrom_; }
  void MakeRoomBelow(PageFrame* frame);

  SpillFile spill_;
  // Bytes of held inputs in memory, in the slots of the open levels.
  uint64_t heldBytes_ = 0;
  // The innermost pages, from depth `openFrom_` to the page being scanned,
  // are open: each in the slot of its depth, taken round.
  OpenLevel open_[kOpenEnclosingPages];
  uint32_t openFrom_ = 0;
};
