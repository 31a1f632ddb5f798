// The frames of a crawl's pages in progress: for each page the place its
// scan stands at and the texts it needs, packed into one allocation, so that
// a level of depth costs little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crawl/markup_links.h"
#include "readers/link_scanner.h"
#include "support/file_services.h"
#include "support/interrupt.h"
#include "support/limits.h"
#include "support/temp_file.h"

// One page of the crawl. While a nested page is processed, the frames of the
// enclosing pages wait on the frame stack holding their place in the page
// (the innermost ones keep their mapping and output open: see
// crawl/page_residency.h). A frame is one allocation with its texts packed
// behind it, each sized to what it holds.
struct PageFrame {
  PageFrame()
      : failed(false),
        pastLink(false),
        heldInput(false),
        spilled(false),
        ownsOutputTemp(false),
        ownsInput(false),
        discardsOutput(false),
        readsList(false) {}
  ~PageFrame() {
    RemoveOwnedFiles();
    delete markup;
  }
  void RemoveOwnedFiles() {
    char path[kPathSize];
    if (ownsOutputTemp) RemoveFile(outputTemp(path));
    if (ownsInput) RemoveFile(inputPath(path));
    ownsOutputTemp = ownsInput = false;
  }

  // The texts packed behind the frame.
  const char* text(uint16_t offset) const {
    return reinterpret_cast<const char*>(this + 1) + offset;
  }
  const char* outputPath() const { return text(outputPathAt); }
  // The two temporary names are kept without the beginning they share with
  // the output path (the target directory); these put them together in
  // `path`.
  const char* inputPath(char (&path)[kPathSize]) const { return Join(inputRestAt, path); }
  // Where the output is written until the page is complete.
  const char* outputTemp(char (&path)[kPathSize]) const { return Join(outputTempRestAt, path); }
  const char* Join(uint16_t restAt, char (&path)[kPathSize]) const {
    // Both parts came from paths of kPathSize bytes, and the rest began
    // after the shared part in them.
    const char* rest = text(restAt);
    size_t restLength = strnlen(rest, kPathSize - 1 - sharedLength);
    std::memcpy(path, outputPath(), sharedLength);
    std::memcpy(path + sharedLength, rest, restLength);
    path[sharedLength + restLength] = '\0';
    return path;
  }
  // The enclosing page's link that led here, which that page finishes
  // once this one has ended; nullptr for the outermost page.
  const char* linkText() const { return linkTextAt != kNoText ? text(linkTextAt) : nullptr; }
  static constexpr uint16_t kNoText = 0xFFFF;

  // Packed behind the frame, or the enclosing frame's when it is the same.
  const char* baseUrl;
  // Owned; only for the markup and stylesheet scanners.
  MarkupScan* markup = nullptr;
  PageScanner scanner = PageScanner::kKeywords;
  // The enclosing page's link that led here: where it lies and what it is
  // for (see PendingLink).
  PageScanner linkScanner = PageScanner::kKeywords;
  LinkPlace linkPlace;
  PageFrame* enclosing;
  uint64_t inputSize;
  // Where the copy of a held input is in the spill file (see SpillFile).
  uint64_t spillAt;
  // Every byte before `written` is in the output; the scan goes on there,
  // or one byte later when `pastLink` (the pending link's keyword starts at
  // `written`).
  uint64_t written;
  // Where the scan resumes when the pending link is replaced.
  uint64_t stretchEnd;
  // For a page read from its list of links (`readsList`), where the entry
  // after the pending link begins in the list; 0 before the first.
  uint64_t listAt;
  // The modification time the stored page takes (seconds since 1970), or
  // -1 for the time it is stored.
  int64_t modified;
  // 0 for the outermost page.
  uint32_t depth;
  uint16_t outputPathAt;
  uint16_t inputRestAt;
  uint16_t outputTempRestAt;
  uint16_t linkTextAt;
  // How much of the output path begins both temporary names.
  uint16_t sharedLength;
  LinkKind linkKind : 8;
  // The output could not be written whole; it is removed when the page ends.
  bool failed : 1;
  bool pastLink : 1;
  // The input is held in memory, with no file behind it.
  bool heldInput : 1;
  // The held input has its copy in the spill file, at `spillAt`.
  bool spilled : 1;
  // The temporary files the frame owns, which the frame removes when it
  // goes and an interruption removes too (FrameStack): the output until the
  // page is stored, and the downloaded input when the handler handed it on.
  bool ownsOutputTemp : 1;
  bool ownsInput : 1;
  // Read only for its links: no output file, what the scan writes is
  // dropped (PageOutputStart::kLinksOnly).
  bool discardsOutput : 1;
  // The input is the page's list of links (crawl/link_list.h), not the page.
  bool readsList : 1;
};

// The texts a new frame copies; a null link text is not copied.
struct FrameTexts {
  const char* outputPath;
  const char* inputPath;
  const char* baseUrl;
  const char* outputTemp;
  const char* linkText;
};

// A new frame with copies of `texts` packed behind it, below `enclosing`
// (nullptr for the outermost page), whose base URL it shares when it is the
// same; nullptr when memory ran out. Every other field is zero or false.
PageFrame* NewFrame(const FrameTexts& texts, PageFrame* enclosing);
void DeleteFrame(PageFrame* frame);

// The frames of the pages in progress, innermost on top. It grows on the heap
// by one frame per level of depth and is released without recursion. While
// it lives, an interruption removes the temporary files its frames own.
class FrameStack {
 public:
  FrameStack() { cleanup_.Register(&RemoveFiles, this); }
  ~FrameStack() {
    while (top_ != nullptr) Pop();
  }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  PageFrame* top() const { return top_; }
  void Push(PageFrame* frame) {
    frame->enclosing = top_;
    top_ = frame;
  }
  void Pop() {
    PageFrame* frame = top_;
    top_ = frame->enclosing;
    DeleteFrame(frame);
  }

 private:
  static void RemoveFiles(void* context) {
    for (PageFrame* frame = static_cast<FrameStack*>(context)->top_; frame != nullptr;
         frame = frame->enclosing) {
      frame->RemoveOwnedFiles();
    }
  }

  PageFrame* top_ = nullptr;
  RegisteredCleanup cleanup_;
};
