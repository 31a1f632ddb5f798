#include "crawl/page_residency.h"

#include <cstring>
#include <memory>
#include <new>

#include "crawl/link_list.h"

namespace {

// Puts the held input of `frame`, whose page is being closed, at the end of
// the spill file, making the file first. False when it cannot be put there.
bool Spill(PageFrame* frame, const MappedFile& input, SpillFile* spill) {
  if (frame->spilled) return true;  // copied before
  if (!spill->file.is_open()) {
    // Beside the frame's temporary output, in the directory of its name.
    char directory[kPathSize];
    frame->outputTemp(directory);
    size_t cut = 0;
    for (size_t i = 0; directory[i] != '\0'; ++i) {
      if (directory[i] == '/' || directory[i] == '\\') cut = i;
    }
    directory[cut] = '\0';
    spill->file.Reset(CreateTempFile(directory, "vdl", spill->path, sizeof spill->path));
    if (!spill->file.is_open()) return false;
    spill->owner.Reset(spill->path);
    spill->end = 0;
  }
  // What the page's output already holds is never read again: the copy
  // begins where the scan stands.
  uint64_t from = frame->written < input.size() ? frame->written : input.size();
  size_t length = static_cast<size_t>(input.size() - from);
  if (!WriteFileBytesAt(spill->file.get(), spill->end, input.view() + from, length)) return false;
  frame->spillAt = spill->end;
  frame->spilled = true;
  spill->end += length;
  return true;
}

// Takes the held input of `frame` back from its copy in the spill file into
// `mapping`; the copy stays. False when it cannot be had.
bool Unspill(PageFrame* frame, SpillFile* spill, MappedFile* mapping) {
  UnmapFile(mapping);
  if (!frame->spilled || frame->inputSize > SIZE_MAX) return false;
  size_t size = static_cast<size_t>(frame->inputSize);
  // Every deeper page has ended, so the frame's copy is the last one in the
  // file, and its length tells where in the page it begins. Only what the
  // scan has yet to read is read back; the bytes before it are never read
  // again, so they are not filled in.
  uint64_t length = spill->end - frame->spillAt;
  if (length > size) return false;
  size_t copied = size - static_cast<size_t>(length);
  size_t from = frame->written > copied ? static_cast<size_t>(frame->written) : copied;
  if (from > size) return false;
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
  if (bytes == nullptr || !ReadFileBytesAt(spill->file.get(), frame->spillAt + (from - copied),
                                           bytes.get() + from, size - from)) {
    return false;
  }
  HoldBytes(bytes.release(), size, mapping);
  return true;
}

}  // namespace

void PageResidency::Admit(uint32_t depth) {
  MappedFile* mapping = MappingOf(depth);
  if (mapping->held()) heldBytes_ += mapping->size();
}

void PageResidency::Park(PageFrame* frame, OutputFile* out) {
  FileHandle detached = kNoFile;
  if (!out->Detach(&detached)) frame->failed = true;
  LevelOf(frame->depth)->output.Reset(detached);
  MakeRoomBelow(frame);
}

// Makes room for a page nested in `frame` (the innermost page): when every
// slot is taken, the outermost open page is closed and lets its input go
// (unmapped, or put in the spill file when it is held in memory); it is
// taken up again when the scan comes back to it.
void PageResidency::MakeRoomBelow(PageFrame* frame) {
  if (frame->depth + 1 - openFrom_ < kOpenEnclosingPages) return;
  PageFrame* oldest = frame;
  while (oldest->depth > openFrom_) oldest = oldest->enclosing;
  OpenLevel* level = LevelOf(oldest->depth);
  if (!level->output.Close()) oldest->failed = true;
  if (level->mapping.held()) {
    // An input read into memory from a file (a list of links) is read from
    // there again.
    if (oldest->heldInput && !Spill(oldest, level->mapping, &spill_)) {
      oldest->failed = true;  // it cannot be taken up again
    }
    heldBytes_ -= level->mapping.size();
  }
  UnmapFile(&level->mapping);
  ++openFrom_;
}

void PageResidency::Limit(PageFrame* frame) {
  if (heldBytes_ <= kEnclosingHeldBytes + MappingOf(frame->depth)->size()) {
    return;
  }
  // The open enclosing pages, innermost first; they are let go from the
  // other end.
  PageFrame* open[kOpenEnclosingPages];
  uint32_t count = 0;
  for (PageFrame* up = frame->enclosing; up != nullptr && IsOpen(up); up = up->enclosing) {
    open[count++] = up;
  }
  uint64_t current = MappingOf(frame->depth)->size();
  for (uint32_t i = count; i-- > 0 && heldBytes_ > kEnclosingHeldBytes + current;) {
    MappedFile* mapping = MappingOf(open[i]->depth);
    if (!mapping->held() || !open[i]->heldInput || !Spill(open[i], *mapping, &spill_)) continue;
    heldBytes_ -= mapping->size();
    UnmapFile(mapping);
  }
}

bool PageResidency::Resume(PageFrame* frame, OutputFile* out) {
  MappedFile* mapping = MappingOf(frame->depth);
  bool wasHeld = mapping->held();
  bool mapped;
  if (IsOpen(frame)) {
    OpenLevel* level = LevelOf(frame->depth);
    if (frame->discardsOutput) {
      out->Discard();
    } else if (!out->Adopt(level->output.Release())) {
      frame->failed = true;
    }
    // Memory of the program's own cannot have changed; a held input that
    // let its memory go comes back from its copy.
    char input[kPathSize];
    mapped = mapping->held()    ? true
             : !frame->heldInput ? IsMappingCurrent(frame->inputPath(input), *mapping)
                                 : Unspill(frame, &spill_, mapping);
  } else {
    openFrom_ = frame->depth;  // every deeper page has ended
    char path[kPathSize];
    if (frame->discardsOutput) {
      out->Discard();
    } else if (!out->Open(frame->outputTemp(path), true)) {
      frame->failed = true;
    }
    mapped = frame->heldInput   ? Unspill(frame, &spill_, mapping)
             : frame->readsList ? ReadListFile(frame->inputPath(path), mapping)
                                : MapFile(frame->inputPath(path), mapping) != nullptr;
  }
  if (!wasHeld && mapping->held()) heldBytes_ += mapping->size();
  return mapped && mapping->size() == frame->inputSize;
}

void PageResidency::Release(const PageFrame& frame) {
  MappedFile* mapping = MappingOf(frame.depth);
  if (mapping->held()) heldBytes_ -= mapping->size();
  UnmapFile(mapping);
  // Its copy, the last one in the spill file, goes with it.
  if (frame.spilled) spill_.end = frame.spillAt;
}
