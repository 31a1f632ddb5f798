#include "crawl/scan.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crawl/references.h"
#include "support/fold.h"
#include "support/interrupt.h"
#include "support/mapping.h"
#include "support/output_file.h"
#include "support/printable.h"

const char* WrittenForm(LinkKind kind) {
  switch (kind) {
    case LinkKind::kHref:
      return "HREF";
    case LinkKind::kSrc:
      return "SRC";
    case LinkKind::kBackground:
      return "background";
  }
  return "HREF";
}

namespace {

// A local path as it is printed.
const char* ShowPath(const char* path, char (&out)[ShownSize(kPathSize)]) {
  return PrintableText(path, out, sizeof out);
}

struct Keyword {
  const char* text;
  int length;
  LinkKind kind;
};

// In the order they are tested; each begins with a letter of its own.
constexpr Keyword kKeywords[] = {
    {"HREF", 4, LinkKind::kHref},
    {"SRC", 3, LinkKind::kSrc},
    {"background", 10, LinkKind::kBackground},
};

// One page of the crawl. While a nested page is processed, the frames of the
// enclosing pages wait on the frame stack holding their place in the page
// (the outermost ones keep their mapping and output open: see OpenLevel). A
// frame is one allocation with its texts packed behind it, each sized to
// what it holds.
struct PageFrame {
  PageFrame()
      : failed(false),
        pastLink(false),
        heldInput(false),
        spilled(false),
        ownsOutputTemp(false),
        ownsInput(false) {}
  ~PageFrame() { RemoveOwnedFiles(); }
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
};

// The texts a new frame copies; a null link text is not copied.
struct FrameTexts {
  const char* outputPath;
  const char* inputPath;
  const char* baseUrl;
  const char* outputTemp;
  const char* linkText;
};

// Copies the texts behind a new frame, each with its NUL; returns where
// each one begins.
class TextPacker {
 public:
  explicit TextPacker(char* begin) : begin_(begin), at_(begin) {}
  uint16_t Put(const char* text, size_t length) {
    std::memcpy(at_, text, length);
    at_[length] = '\0';
    uint16_t offset = static_cast<uint16_t>(at_ - begin_);
    at_ += length + 1;
    return offset;
  }

 private:
  char* begin_;
  char* at_;
};

// One allocation with the texts packed behind the frame. Every text is at
// most a URL or a path long, so the offsets fit in 16 bits.
PageFrame* NewFrame(const FrameTexts& texts, PageFrame* enclosing) {
  size_t outputLength = strnlen(texts.outputPath, kPathSize);
  size_t inputLength = strnlen(texts.inputPath, kPathSize);
  size_t tempLength = strnlen(texts.outputTemp, kPathSize);
  size_t linkLength = texts.linkText != nullptr ? strnlen(texts.linkText, kUrlSize) : 0;
  // A nested page whose base URL is the enclosing page's points at that.
  bool ownBase = enclosing == nullptr || std::strcmp(enclosing->baseUrl, texts.baseUrl) != 0;
  size_t baseLength = ownBase ? std::strlen(texts.baseUrl) : 0;
  // The beginning both temporary names share with the output path, up to
  // and with a separator.
  // A page held in memory has no input file: its empty name shares
  // nothing and is not asked.
  bool heldInput = inputLength == 0;
  size_t shared = 0;
  for (size_t i = 0; i < outputLength && (heldInput || i < inputLength) && i < tempLength; ++i) {
    char byte = texts.outputPath[i];
    if ((!heldInput && byte != texts.inputPath[i]) || byte != texts.outputTemp[i]) break;
    if (byte == '/' || byte == '\\') shared = i + 1;
  }
  if (!heldInput) inputLength -= shared;
  tempLength -= shared;
  size_t size = sizeof(PageFrame) + outputLength + 1 + inputLength + 1 + tempLength + 1;
  if (texts.linkText != nullptr) size += linkLength + 1;
  if (ownBase) size += baseLength + 1;
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) return nullptr;
  PageFrame* frame = new (memory) PageFrame;
  char* packed = reinterpret_cast<char*>(frame + 1);
  TextPacker packer(packed);
  frame->outputPathAt = packer.Put(texts.outputPath, outputLength);
  frame->inputRestAt = packer.Put(texts.inputPath + (heldInput ? 0 : shared), inputLength);
  frame->heldInput = heldInput;
  frame->outputTempRestAt = packer.Put(texts.outputTemp + shared, tempLength);
  frame->sharedLength = static_cast<uint16_t>(shared);
  frame->linkTextAt =
      texts.linkText != nullptr ? packer.Put(texts.linkText, linkLength) : PageFrame::kNoText;
  frame->baseUrl = ownBase ? packed + packer.Put(texts.baseUrl, baseLength) : enclosing->baseUrl;
  frame->inputSize = frame->spillAt = 0;
  frame->written = frame->stretchEnd = 0;
  frame->pastLink = false;
  frame->enclosing = nullptr;
  frame->depth = 0;
  frame->linkKind = LinkKind::kHref;
  frame->failed = false;
  return frame;
}

void DeleteFrame(PageFrame* frame) {
  frame->~PageFrame();
  ::operator delete(frame);
}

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

// What an enclosing page near the top keeps while its nested pages are
// processed: its mapping, and its output open (written out up to the link).
struct OpenLevel {
  OpenLevel() = default;
  ~OpenLevel() {
    if (output != kNoFile) CloseOutputFile(output);
  }
  OpenLevel(const OpenLevel&) = delete;
  OpenLevel& operator=(const OpenLevel&) = delete;

  MappedFile mapping;
  FileHandle output = kNoFile;
};

// Where the inputs of pages held in memory wait while nested pages are
// processed, when they are closed to make room or hold too much memory: one
// temporary file beside the outputs, made when the first is put there. An
// input is copied there once, from where its scan stands, and the copy is
// kept until its page ends; pages let their memory go outermost first and
// end innermost first, so the copies stack up in page order and the last
// one made is the first to go.
struct SpillFile {
  SpillFile() = default;
  ~SpillFile() {
    if (file != kNoFile) CloseOutputFile(file);
    owner.Reset(nullptr);
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  FileHandle file = kNoFile;
  char path[kPathSize] = {};
  ScopedTempFile owner;
  // Where the next input goes.
  uint64_t end = 0;
};

// What every level shares: the link the handler works on, the temporary
// output name it gives and the replacement text; the open levels, and the
// spill file.
struct ScanScratch {
  PendingLink link;
  char outputTemp[kPathSize];
  char replacement[kReplacementSize];
  SpillFile spill;
  // Bytes of held inputs in memory, in the slots of the open levels.
  uint64_t heldBytes = 0;
  // The innermost pages, from depth `openFrom` to the page being scanned,
  // are open: each in the slot of its depth, taken round.
  OpenLevel open[kOpenEnclosingPages];
  uint32_t openFrom = 0;

  bool IsOpenLevel(const PageFrame* frame) const { return frame->depth >= openFrom; }
  OpenLevel* LevelOf(uint32_t depth) { return &open[depth % kOpenEnclosingPages]; }
  MappedFile* MappingOf(uint32_t depth) { return &LevelOf(depth)->mapping; }
};

// Puts the held input of `frame`, whose page is being closed, at the end of
// the spill file, making the file first. False when it cannot be put there.
bool Spill(PageFrame* frame, const MappedFile& input, SpillFile* spill) {
  if (frame->spilled) return true;  // copied before
  if (spill->file == kNoFile) {
    // Beside the frame's temporary output, in the directory of its name.
    char directory[kPathSize];
    frame->outputTemp(directory);
    size_t cut = 0;
    for (size_t i = 0; directory[i] != '\0'; ++i) {
      if (directory[i] == '/' || directory[i] == '\\') cut = i;
    }
    directory[cut] = '\0';
    spill->file = CreateTempFile(directory, "vdl", spill->path, sizeof spill->path);
    if (spill->file == kNoFile) return false;
    spill->owner.Reset(spill->path);
    spill->end = 0;
  }
  // What the page's output already holds is never read again: the copy
  // begins where the scan stands.
  uint64_t from = frame->written < input.size() ? frame->written : input.size();
  size_t length = static_cast<size_t>(input.size() - from);
  if (!WriteFileBytesAt(spill->file, spill->end, input.view() + from, length)) return false;
  frame->spillAt = spill->end;
  frame->spilled = true;
  spill->end += length;
  return true;
}

// Makes room for a page nested in `frame` (the innermost page): when every
// slot is taken, the outermost open page is closed and lets its input go
// (unmapped, or put in the spill file when it is held in memory); it is
// taken up again when the scan comes back to it.
void MakeRoomBelow(PageFrame* frame, ScanScratch* scratch) {
  if (frame->depth + 1 - scratch->openFrom < kOpenEnclosingPages) return;
  PageFrame* oldest = frame;
  while (oldest->depth > scratch->openFrom) oldest = oldest->enclosing;
  OpenLevel* level = scratch->LevelOf(oldest->depth);
  if (level->output != kNoFile && !CloseOutputFile(level->output)) oldest->failed = true;
  level->output = kNoFile;
  if (level->mapping.held()) {
    if (!Spill(oldest, level->mapping, &scratch->spill)) {
      oldest->failed = true;  // it cannot be taken up again
    }
    scratch->heldBytes -= level->mapping.size();
  }
  UnmapFile(&level->mapping);
  ++scratch->openFrom;
}

// The held inputs of the enclosing open pages of `frame` (the innermost
// page) that are still in memory may take kEnclosingHeldBytes in all; beyond
// that the outermost of them let their memory go, copied to the spill file
// first. One that cannot be copied keeps its memory.
void LimitHeldMemory(PageFrame* frame, ScanScratch* scratch) {
  if (scratch->heldBytes <= kEnclosingHeldBytes + scratch->MappingOf(frame->depth)->size()) {
    return;
  }
  // The open enclosing pages, innermost first; they are let go from the
  // other end.
  PageFrame* open[kOpenEnclosingPages];
  uint32_t count = 0;
  for (PageFrame* up = frame->enclosing; up != nullptr && scratch->IsOpenLevel(up);
       up = up->enclosing) {
    open[count++] = up;
  }
  uint64_t current = scratch->MappingOf(frame->depth)->size();
  for (uint32_t i = count; i-- > 0 && scratch->heldBytes > kEnclosingHeldBytes + current;) {
    MappedFile* mapping = scratch->MappingOf(open[i]->depth);
    if (!mapping->held() || !Spill(open[i], *mapping, &scratch->spill)) continue;
    scratch->heldBytes -= mapping->size();
    UnmapFile(mapping);
  }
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
  if (bytes == nullptr || !ReadFileBytesAt(spill->file, frame->spillAt + (from - copied),
                                           bytes.get() + from, size - from)) {
    return false;
  }
  HoldBytes(bytes.release(), size, mapping);
  return true;
}

// The end of a stretch of page: [begin, end) of the link text, and where the
// replaced stretch ends.

// The keywords' first letters differ, so at most one of them can match at
// `i`; the first byte picks the one to compare.
const Keyword* MatchKeyword(const unsigned char* page, uint64_t size, uint64_t i) {
  const Keyword* keyword;
  switch (page[i] | 0x20) {
    case 'h':
      keyword = &kKeywords[0];
      break;
    case 's':
      keyword = &kKeywords[1];
      break;
    case 'b':
      keyword = &kKeywords[2];
      break;
    default:
      return nullptr;
  }
  if (size - i < static_cast<uint64_t>(keyword->length) ||
      CompareFoldedPrefix(reinterpret_cast<const char*>(page + i), keyword->text,
                          keyword->length) != 0) {
    return nullptr;
  }
  return keyword;
}

// Every keyword begins with "hre", "src" or "bac" in some mix of cases. The
// fold of every byte but "A".."Z" is itself, so OR-ing 0x20 into each byte
// keeps every such start and lets few other bytes through.
inline bool MayStartKeyword(const unsigned char* at) {
  unsigned char first = at[0] | 0x20;
  unsigned char second = at[1] | 0x20;
  unsigned char third = at[2] | 0x20;
  return (first == 'h' && second == 'r' && third == 'e') ||
         (first == 's' && second == 'r' && third == 'c') ||
         (first == 'b' && second == 'a' && third == 'c');
}

// The first position from `from` on where a keyword begins, with the keyword
// in `*keyword`; `size` when there is none.
// This loop is where the time of a scan goes; please benchmark any change.
uint64_t FindKeyword(const unsigned char* page, uint64_t from, uint64_t size,
                     const Keyword** keyword) {
#if defined(__SSE2__)
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i b = _mm_set1_epi8('b');
  const __m128i c = _mm_set1_epi8('c');
  const __m128i e = _mm_set1_epi8('e');
  const __m128i h = _mm_set1_epi8('h');
  const __m128i r = _mm_set1_epi8('r');
  const __m128i s = _mm_set1_epi8('s');
  // Three overlapping loads: lane k of each holds bytes k, k+1 and k+2.
  while (size - from >= 18) {
    __m128i first =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from)), lower);
    __m128i second =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from + 1)), lower);
    __m128i third =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from + 2)), lower);
    __m128i href = _mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(third, e));
    __m128i src = _mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(third, c));
    __m128i back = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, b), _mm_cmpeq_epi8(second, a)),
                                 _mm_cmpeq_epi8(third, c));
    __m128i hit =
        _mm_or_si128(_mm_and_si128(_mm_or_si128(href, src), _mm_cmpeq_epi8(second, r)), back);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      uint64_t candidate = from + static_cast<uint64_t>(std::countr_zero(mask));
      *keyword = MatchKeyword(page, size, candidate);
      if (*keyword != nullptr) return candidate;
      mask &= mask - 1;
    }
    from += 16;
  }
#endif
  for (; from < size && size - from >= 3; ++from) {
    if (MayStartKeyword(page + from)) {
      *keyword = MatchKeyword(page, size, from);
      if (*keyword != nullptr) return from;
    }
  }
  return size;
}

// True when the byte at `j` ends the link text that began at `begin`: a
// double quote, ">", NUL, or a "#" that begins its fragment rather than a
// numeric character reference such as "&#45;".
inline bool EndsLinkText(const unsigned char* page, uint64_t begin, uint64_t j, uint64_t size) {
  unsigned char byte = page[j];
  if (byte == '#') return !HashBeginsReference(page + begin, page + j, page + size);
  return byte == '"' || byte == '>' || byte == 0;
}

// Prints the overlong link text that begins at `text`: its first 512 bytes,
// a password hidden and control bytes escaped. Kept out of the scan's own
// frame.
[[gnu::noinline, gnu::cold]] void ReportTooLong(const char* outputPath, const unsigned char* text) {
  char cut[kUrlSize];
  std::memcpy(cut, text, kMaxUrlLength);
  cut[kMaxUrlLength] = '\0';
  char shownPath[ShownSize(kPathSize)];
  char shownText[ShownSize(kUrlSize)];
  std::printf("URL too long in file %s: %s\n", ShowPath(outputPath, shownPath),
              ShowUrl(cut, shownText, sizeof shownText));
}

// Reads the attribute value introduced by `keyword` at `i`. Returns false
// when there is none to offer: no value, an empty or an overlong link text
// (reported against `outputPath` unless it is nullptr).
bool ReadLinkValue(const unsigned char* page, uint64_t size, uint64_t i, const Keyword* keyword,
                   const char* outputPath, LinkValue* value) {
  uint64_t j = i + static_cast<uint64_t>(keyword->length);
  if (j >= size || (page[j] != ' ' && page[j] != '=')) return false;
  for (++j; j < size && (page[j] == ' ' || page[j] == '='); ++j) {
  }
  if (j >= size) return false;
  bool quoted = page[j] == '"';
  if (quoted) {
    for (++j; j < size && page[j] == ' '; ++j) {
    }
  }
  uint64_t begin = j;
  for (; j < size && !EndsLinkText(page, begin, j, size); ++j) {
    if (j - begin == kMaxUrlLength) {
      if (outputPath != nullptr) ReportTooLong(outputPath, page + begin);
      return false;
    }
  }
  if (j == begin) return false;
  value->kind = keyword->kind;
  value->textBegin = begin;
  value->textEnd = j;
  value->stretchEnd = j;
  if (quoted && j < size && (page[j] == '"' || page[j] == '#')) {
    const void* quote = std::memchr(page + j, '"', static_cast<size_t>(size - j));
    if (quote != nullptr) {
      value->stretchEnd =
          static_cast<uint64_t>(static_cast<const unsigned char*>(quote) - page) + 1;
    }
  }
  return true;
}

}  // namespace

bool FindLinkValue(const unsigned char* page, uint64_t from, uint64_t size, LinkValue* value) {
  for (uint64_t i = from;; ++i) {
    const Keyword* keyword = nullptr;
    i = FindKeyword(page, i, size, &keyword);
    if (i >= size) return false;
    if (ReadLinkValue(page, size, i, keyword, nullptr, value)) return true;
  }
}

namespace {

// Makes sure a path written by the handler ends inside its buffer.
void TerminatePath(char (&path)[kPathSize]) { path[kPathSize - 1] = '\0'; }

void WriteText(OutputFile* out, const char* text) {
  out->Write(text, strnlen(text, kReplacementSize));
}

enum class ScanStop { kPageEnd, kNestedPage };

// Scans the frame's page from where it stands. Stops at the end of the page
// with everything written, or when the handler asks for a nested page, with
// the frame holding the pending link and the bytes before it written.
ScanStop ScanPage(PageFrame* frame, const MappedFile& input, OutputFile* out, LinkHandler* handler,
                  PendingLink* link, char* replacement) {
  const unsigned char* page = input.view();
  uint64_t size = input.size();
  uint64_t written = frame->written;
  uint64_t i = frame->written + (frame->pastLink ? 1 : 0);
  // A long page is scanned through its view: what lies behind the scan is
  // written out and its memory let go now and then.
  uint64_t forgotten = 0;
  for (;;) {
    const Keyword* keyword = nullptr;
    i = FindKeyword(page, i, size, &keyword);
    if (i >= size) break;
    if (i - forgotten >= kHeldPageSize && !input.held()) {
      out->Write(page + written, static_cast<size_t>(i - written));
      written = forgotten = i;
      ForgetMappedBytes(input, forgotten);
    }
    LinkValue value;
    if (!ReadLinkValue(page, size, i, keyword, frame->outputPath(), &value)) {
      ++i;
      continue;
    }
    link->kind = value.kind;
    size_t length = static_cast<size_t>(value.textEnd - value.textBegin);
    std::memcpy(link->linkText, page + value.textBegin, length);
    link->linkText[length] = '\0';
    link->localPath[0] = link->tempPath[0] = link->pageBaseUrl[0] = '\0';
    replacement[0] = '\0';
    LinkDecision decision = handler->HandleLink(link, frame->baseUrl, replacement);
    // Between two links: everything written so far is under temporary names.
    EndIfInterrupted();
    if (decision == LinkDecision::kDecline) {
      ++i;
      continue;
    }
    out->Write(page + written, static_cast<size_t>(i - written));
    if (decision == LinkDecision::kPage) {
      frame->written = i;
      frame->pastLink = true;
      frame->stretchEnd = value.stretchEnd;
      return ScanStop::kNestedPage;
    }
    WriteText(out, replacement);
    i = written = value.stretchEnd;
  }
  out->Write(page + written, static_cast<size_t>(size - written));
  frame->written = size;
  frame->pastLink = false;
  return ScanStop::kPageEnd;
}

// Why a page could not be begun; its message is printed.
enum class PageStart { kStarted, kFailed };

// The part of StartPage after the input is mapped into `mapping`.
PageStart BeginPage(FrameTexts texts, uint32_t depth, FrameStack* frames, MappedFile* mapping,
                    OutputFile* out, LinkHandler* handler, ScanScratch* scratch) {
  char shown[ShownSize(kPathSize)];
  FileHandle file = kNoFile;
  switch (handler->BeginPageOutput(texts.outputPath, scratch->outputTemp, &file)) {
    case PageOutputStart::kReady:
      break;
    case PageOutputStart::kCannotOpen:
      std::printf("Cannot open file %s\n", ShowPath(texts.outputPath, shown));
      return PageStart::kFailed;
    case PageOutputStart::kCannotWrite:
      std::printf("Cannot write file %s\n", ShowPath(texts.outputPath, shown));
      return PageStart::kFailed;
    case PageOutputStart::kNoMemory:
      std::printf("Not enough memory to process file %s\n", ShowPath(texts.outputPath, shown));
      return PageStart::kFailed;
  }
  TerminatePath(scratch->outputTemp);
  texts.outputTemp = scratch->outputTemp;
  PageFrame* frame = NewFrame(texts, frames->top());
  if (frame == nullptr) {
    if (file != kNoFile) CloseOutputFile(file);
    std::printf("Not enough memory to process file %s\n", ShowPath(texts.outputPath, shown));
    handler->EndPageOutput(texts.outputPath, scratch->outputTemp, false);
    RemoveFile(scratch->outputTemp);
    return PageStart::kFailed;
  }
  frame->ownsOutputTemp = true;
  char temp[kPathSize];
  bool opened = file != kNoFile ? out->Adopt(file) : out->Open(frame->outputTemp(temp), false);
  if (!opened) {
    std::printf("Cannot open file %s\n", ShowPath(frame->outputPath(), shown));
    handler->EndPageOutput(frame->outputPath(), frame->outputTemp(temp), false);
    DeleteFrame(frame);  // it removes the temporary output
    return PageStart::kFailed;
  }
  frame->inputSize = mapping->size();
  frame->depth = depth;
  frames->Push(frame);
  return PageStart::kStarted;
}

// Maps the page's input at `texts.inputPath` in place of whatever its
// mapping held (or takes `premapped`, the handler's mapping of it), begins its temporary output and
// opens it, cut to zero length, and pushes the page's frame, which holds copies of the texts.
PageStart StartPage(FrameTexts texts, uint32_t depth, FrameStack* frames, OutputFile* out,
                    LinkHandler* handler, ScanScratch* scratch, MappedFile* premapped) {
  MappedFile* mapping = scratch->MappingOf(depth);
  if (premapped != nullptr && premapped->view() != nullptr) {
    *mapping = std::move(*premapped);
  } else if (MapFile(texts.inputPath, mapping) == nullptr) {
    return PageStart::kFailed;
  }
  PageStart started = BeginPage(texts, depth, frames, mapping, out, handler, scratch);
  if (started != PageStart::kStarted) {
    UnmapFile(mapping);
  } else if (mapping->held()) {
    scratch->heldBytes += mapping->size();
  }
  return started;
}

// Closes the frame's output and has it moved into place; an output that was
// not written whole, or that cannot take its place, is reported and
// removed. Returns whether the page is stored. The mapping goes with the
// frame (PopFrame).
bool EndPage(PageFrame* frame, OutputFile* out, LinkHandler* handler) {
  // The output is stored with the permissions of an ordinary file.
  out->GiveOrdinaryPermissions();
  if (!out->Close()) frame->failed = true;
  char temp[kPathSize];
  bool stored =
      handler->EndPageOutput(frame->outputPath(), frame->outputTemp(temp), !frame->failed);
  if (stored) {
    frame->ownsOutputTemp = false;  // now the stored page
  } else {
    if (frame->ownsOutputTemp) RemoveFile(temp);
    frame->ownsOutputTemp = false;
    char shown[ShownSize(kPathSize)];
    std::printf("Cannot write file %s\n", ShowPath(frame->outputPath(), shown));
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
  MappedFile* mapping = scratch->MappingOf(frame->depth);
  if (mapping->held()) scratch->heldBytes -= mapping->size();
  UnmapFile(mapping);
  // Its copy, the last one in the spill file, goes with it.
  if (frame->spilled) scratch->spill.end = frame->spillAt;
  if (frame->linkText() != nullptr) {
    link->kind = frame->linkKind;
    CopyText(frame->linkText(), link->linkText);
    CopyText(frame->outputPath(), link->localPath);
    if (frame->heldInput) {
      link->tempPath[0] = '\0';
    } else {
      frame->inputPath(link->tempPath);
    }
    CopyText(frame->baseUrl, link->pageBaseUrl);
  }
  frames->Pop();
}

// Takes the frame up again after its nested page: an open page takes its
// output up where it stood and looks whether its input is still the one
// mapped; a page that was closed to make room reopens its output after what
// it holds and maps its input again. Then it finishes the pending
// link in `link`. Returns false when the scan cannot go on (the input is
// gone or changed); the frame has then failed.
bool ResumePage(PageFrame* frame, ScanScratch* scratch, OutputFile* out, LinkHandler* handler,
                PendingLink* link, char* replacement) {
  MappedFile* mapping = scratch->MappingOf(frame->depth);
  bool wasHeld = mapping->held();
  bool mapped;
  if (scratch->IsOpenLevel(frame)) {
    OpenLevel* level = scratch->LevelOf(frame->depth);
    if (!out->Adopt(level->output)) frame->failed = true;
    level->output = kNoFile;
    // Memory of the program's own cannot have changed; a held input that
    // let its memory go comes back from its copy.
    char input[kPathSize];
    mapped = !frame->heldInput ? IsMappingCurrent(frame->inputPath(input), *mapping)
             : mapping->held() ? true
                               : Unspill(frame, &scratch->spill, mapping);
  } else {
    scratch->openFrom = frame->depth;  // every deeper page has ended
    char path[kPathSize];
    if (!out->Open(frame->outputTemp(path), true)) frame->failed = true;
    mapped = frame->heldInput ? Unspill(frame, &scratch->spill, mapping)
                              : MapFile(frame->inputPath(path), mapping) != nullptr;
  }
  if (frame->heldInput && !wasHeld && mapping->held()) scratch->heldBytes += mapping->size();
  mapped = mapped && mapping->size() == frame->inputSize;
  replacement[0] = '\0';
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
void TerminatePageFields(PendingLink* link) {
  TerminatePath(link->localPath);
  TerminatePath(link->tempPath);
  TerminatePath(link->pageBaseUrl);
}

}  // namespace

int ProcessPage(const char* outputPath, const char* inputPath, const char* baseUrl,
                LinkHandler* handler) {
  // One output stream and its buffer serve every level; the open levels
  // keep their mapping and output file, deeper ones share one mapping.
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile);
  std::unique_ptr<ScanScratch> scratch(new (std::nothrow) ScanScratch);
  if (out == nullptr || scratch == nullptr) {
    char shown[ShownSize(kPathSize)];
    std::printf("Not enough memory to process file %s\n", ShowPath(outputPath, shown));
    return 0;
  }
  PendingLink* link = &scratch->link;
  char* replacement = scratch->replacement;
  FrameStack frames;
  FrameTexts rootTexts = {outputPath, inputPath, baseUrl, nullptr, nullptr};
  if (StartPage(rootTexts, 0, &frames, out.get(), handler, scratch.get(), nullptr) !=
      PageStart::kStarted) {
    return 0;
  }

  for (;;) {
    PageFrame* frame = frames.top();
    const MappedFile* mapping = scratch->MappingOf(frame->depth);
    ScanStop stop = ScanPage(frame, *mapping, out.get(), handler, link, replacement);
    if (stop == ScanStop::kNestedPage) {
      // Before descending the page's output is written out up to the link
      // and kept open, and its input stays mapped; the outermost open page
      // may have to be closed to make room.
      if (!out->Detach(&scratch->LevelOf(frame->depth)->output)) frame->failed = true;
      MakeRoomBelow(frame, scratch.get());
      TerminatePageFields(link);
      FrameTexts texts = {link->localPath, link->tempPath, link->pageBaseUrl, nullptr,
                          link->linkText};
      if (StartPage(texts, frame->depth + 1, &frames, out.get(), handler, scratch.get(),
                    &link->inputMapping) == PageStart::kStarted) {
        // The nested frame now holds the link and owns the downloaded input
        // when the handler handed it on.
        PageFrame* child = frames.top();
        child->linkKind = link->kind;
        if (link->input.owns()) {
          link->input.Release();
          child->ownsInput = true;
        }
        LimitHeldMemory(child, scratch.get());
        continue;
      }
    } else {
      bool stored = EndPage(frame, out.get(), handler);
      PopFrame(&frames, link, scratch.get());
      if (frames.top() == nullptr) return stored ? 1 : 0;
    }
    // Take the enclosing page up again; a page that cannot go on ends as
    // failed, and so on outwards.
    while (!ResumePage(frames.top(), scratch.get(), out.get(), handler, link, replacement)) {
      bool stored = EndPage(frames.top(), out.get(), handler);
      PopFrame(&frames, link, scratch.get());
      if (frames.top() == nullptr) return stored ? 1 : 0;
    }
  }
}
