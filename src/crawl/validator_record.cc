#include "crawl/validator_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/fold.h"
#include "support/limits.h"
#include "support/mapping.h"
#include "support/output_file.h"
#include "support/report.h"
#include "support/temp_file.h"

namespace {

// The first line of every record, and the last one's word before the count
// of entries: a record cut short at a line's end is told apart too.
constexpr char kHeader[] = "vandrel validators 1\n";
constexpr char kTrailer[] = "end ";
// An empty field is written as this; a field that is just "-" is escaped.
constexpr char kEmptyField = '-';
// One line: five fields of at most three bytes per byte, blanks, line end.
constexpr size_t kLineSize =
    3 * (kPathSize + kUrlSize + kEntityTagSize + kLastModifiedSize + kMediaTypeSize) + 8;

uint32_t HashOf(const char* text) {
  uint32_t hash = 2166136261u;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
  return hash;
}

bool IsRaw(unsigned char c) { return c > 0x20 && c < 0x7F && c != '%'; }

// Appends `text` to `out` at `*used`, escaped so that it holds no blank, no
// line end and no byte outside printable ASCII.
void AppendField(const char* text, char* out, size_t* used) {
  static const char kHex[] = "0123456789ABCDEF";
  if (text[0] == '\0') {
    out[(*used)++] = kEmptyField;
    return;
  }
  bool lone = text[0] == kEmptyField && text[1] == '\0';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (IsRaw(*p) && !lone) {
      out[(*used)++] = static_cast<char>(*p);
    } else {
      out[(*used)++] = '%';
      out[(*used)++] = kHex[*p >> 4];
      out[(*used)++] = kHex[*p & 15];
    }
  }
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one field of a line from `*cursor` up to `end`, ended by a blank or
// the line's end, into `out` (`outSize` bytes). False for a field that this
// program would not have written or that does not fit.
bool ReadField(const unsigned char** cursor, const unsigned char* end, char* out, size_t outSize) {
  const unsigned char* p = *cursor;
  size_t length = 0;
  if (p < end && *p == kEmptyField && (p + 1 == end || p[1] == ' ' || p[1] == '\n')) {
    out[0] = '\0';
    *cursor = p + 1;
    return true;
  }
  while (p < end && *p != ' ' && *p != '\n') {
    int byte = *p;
    if (byte == '%') {
      if (end - p < 3 || HexValue(p[1]) < 0 || HexValue(p[2]) < 0) return false;
      byte = HexValue(p[1]) * 16 + HexValue(p[2]);
      if (byte == 0) return false;
      p += 3;
    } else if (IsRaw(static_cast<unsigned char>(byte))) {
      ++p;
    } else {
      return false;
    }
    if (length + 1 >= outSize) return false;
    out[length++] = static_cast<char>(byte);
  }
  if (length == 0) return false;
  out[length] = '\0';
  *cursor = p;
  return true;
}

// The refresh directory and the record below the target, for the
// operations there.
constexpr char kDirectoryBelow[] = {kDirectorySeparator, '.', 'v', 'a', 'n', 'd', 'r', 'e', 'l',
                                    '-', 'r', 'e', 'f', 'r', 'e', 's', 'h', '\0'};
static_assert(sizeof kDirectoryBelow == sizeof kRefreshDirectory + 1);
constexpr char kRecordBelow[] = {kDirectorySeparator, '.', 'v', 'a', 'n', 'd', 'r', 'e', 'l', '-',
                                 'r', 'e', 'f', 'r', 'e', 's', 'h', kDirectorySeparator, 'v', 'a',
                                 'l', 'i', 'd', 'a', 't', 'o', 'r', 's', '\0'};
static_assert(sizeof kRecordBelow == sizeof kRefreshDirectory + sizeof kRecordName + 1);

bool RecordPath(const TargetLayout& target, char* out) {
  int written = std::snprintf(out, kPathSize, "%s%s", target.directory, kRecordBelow);
  return written > 0 && static_cast<size_t>(written) < kPathSize;
}

}  // namespace

bool RefreshPath(const TargetLayout& target, const char* name, char* out) {
  int written =
      std::snprintf(out, kPathSize, "%s%s%s", target.directory, kDirectoryBelow, name);
  return written > 0 && static_cast<size_t>(written) < kPathSize;
}

bool IsReservedPath(const TargetLayout& target, const char* localPath) {
  const char* below = BelowTarget(target, localPath);
  if (below == nullptr) return false;
  while (*below == '/' || *below == kDirectorySeparator) ++below;
  // Folded: where names do not tell case apart, ".VANDREL-REFRESH" is the
  // same directory, and a copy made elsewhere may be moved there.
  size_t length = sizeof kRefreshDirectory - 1;
  return CompareFoldedPrefix(below, kRefreshDirectory, static_cast<int>(length)) == 0 &&
         (below[length] == '\0' || below[length] == '/' || below[length] == kDirectorySeparator);
}

// One allocation: the entry, then its four texts one after another.
struct ValidatorRecord::Entry {
  const char* path;
  const char* url;
  // All empty: the entry was removed.
  Validators validators;
  char mediaType[kMediaTypeSize];
  bool live() const {
    return validators.entityTag[0] != '\0' || validators.lastModified[0] != '\0' ||
           mediaType[0] != '\0';
  }
  void Remove() { validators.entityTag[0] = validators.lastModified[0] = mediaType[0] = '\0'; }
};

ValidatorRecord::ValidatorRecord(const TargetLayout& target) : target_(target) {}

ValidatorRecord::~ValidatorRecord() { Clear(); }

void ValidatorRecord::Clear() {
  for (size_t i = 0; i < capacity_; ++i) delete[] reinterpret_cast<char*>(slots_[i]);
  delete[] slots_;
  slots_ = nullptr;
  capacity_ = count_ = 0;
}

ValidatorRecord::Entry** ValidatorRecord::Locate(const char* path) const {
  if (capacity_ == 0) return nullptr;
  size_t mask = capacity_ - 1;
  for (size_t i = HashOf(path) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == nullptr || std::strcmp(slots_[i]->path, path) == 0) return &slots_[i];
  }
}

bool ValidatorRecord::Grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  Entry** slots = new (std::nothrow) Entry*[capacity]();
  if (slots == nullptr) return false;
  Entry** old = slots_;
  size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (old[i] != nullptr) *Locate(old[i]->path) = old[i];
  }
  delete[] old;
  return true;
}

bool ValidatorRecord::Find(const char* localPath, const char* url, Validators* out,
                           char* mediaType) const {
  out->entityTag[0] = out->lastModified[0] = '\0';
  if (mediaType != nullptr) mediaType[0] = '\0';
  const char* below = BelowTarget(target_, localPath);
  Entry** slot = below != nullptr ? Locate(below) : nullptr;
  if (slot == nullptr || *slot == nullptr || !(*slot)->live() ||
      std::strcmp((*slot)->url, url) != 0) {
    return false;
  }
  *out = (*slot)->validators;
  if (mediaType != nullptr) std::memcpy(mediaType, (*slot)->mediaType, kMediaTypeSize);
  return true;
}

bool ValidatorRecord::Has(const char* localPath) const {
  const char* below = BelowTarget(target_, localPath);
  Entry** slot = below != nullptr ? Locate(below) : nullptr;
  return slot != nullptr && *slot != nullptr && (*slot)->live();
}

bool ValidatorRecord::Keep(const char* localPath, const char* url, const Validators& validators,
                           const char* mediaType) {
  const char* below = BelowTarget(target_, localPath);
  if (below == nullptr) return false;
  size_t pathLength = std::strlen(below);
  size_t urlLength = std::strlen(url);
  bool fits = pathLength > 0 && pathLength < kPathSize && urlLength > 0 && urlLength < kUrlSize &&
              strnlen(validators.entityTag, kEntityTagSize) < kEntityTagSize &&
              strnlen(validators.lastModified, kLastModifiedSize) < kLastModifiedSize &&
              strnlen(mediaType, kMediaTypeSize) < kMediaTypeSize;
  bool empty = validators.entityTag[0] == '\0' && validators.lastModified[0] == '\0' &&
               mediaType[0] == '\0';
  if ((count_ + 1) * 2 > capacity_ && !Grow()) return false;
  Entry** slot = Locate(below);
  // The same entry again changes nothing, so that a refresh that found
  // nothing new writes no record.
  if (fits && !empty && *slot != nullptr && std::strcmp((*slot)->url, url) == 0 &&
      std::strcmp((*slot)->validators.entityTag, validators.entityTag) == 0 &&
      std::strcmp((*slot)->validators.lastModified, validators.lastModified) == 0 &&
      std::strcmp((*slot)->mediaType, mediaType) == 0) {
    return true;
  }
  if (!fits || empty) {
    if (*slot != nullptr && (*slot)->live()) {
      (*slot)->Remove();
      changed_ = true;
    }
    return fits;
  }
  char* block = new (std::nothrow) char[sizeof(Entry) + pathLength + urlLength + 2];
  if (block == nullptr) return false;
  Entry* entry = new (block) Entry;
  char* texts = block + sizeof(Entry);
  std::memcpy(texts, below, pathLength + 1);
  std::memcpy(texts + pathLength + 1, url, urlLength + 1);
  entry->path = texts;
  entry->url = texts + pathLength + 1;
  entry->validators = validators;
  std::memcpy(entry->mediaType, mediaType, std::strlen(mediaType) + 1);
  if (*slot == nullptr) {
    ++count_;
  } else {
    delete[] reinterpret_cast<char*>(*slot);
  }
  *slot = entry;
  changed_ = true;
  return true;
}

bool ValidatorRecord::Forget(const char* localPath) {
  const char* below = BelowTarget(target_, localPath);
  Entry** slot = below != nullptr ? Locate(below) : nullptr;
  if (slot == nullptr || *slot == nullptr || !(*slot)->live()) return true;
  (*slot)->Remove();
  changed_ = true;
  return Save();
}

ValidatorRecord::Loaded ValidatorRecord::Load() {
  Clear();
  changed_ = false;
  BaseDirectory base(TargetBase(target_));
  char path[kPathSize];
  if (!RecordPath(target_, path)) return Loaded::kNone;
  // No refresh directory, or none of a record in it: a mirror never refreshed.
  EntryKind directory = QueryEntryBelow(base, kDirectoryBelow);
  if (directory == EntryKind::kNothing) return Loaded::kNone;
  EntryKind kind = directory == EntryKind::kDirectory ? QueryEntryBelow(base, kRecordBelow)
                                                      : EntryKind::kNoWay;
  if (kind == EntryKind::kNothing) return Loaded::kNone;
  bool read = false;
  if (kind == EntryKind::kFile) {
    MappedFile mapped;
    const unsigned char* view = MapFile(path, &mapped);
    read = view != nullptr && Parse(view, static_cast<size_t>(mapped.size()));
  }
  if (read) {
    changed_ = false;
    return Loaded::kRead;
  }
  Clear();
  Report(Message::kRecordIgnored, ReportArg::Path(path));
  return Loaded::kIgnored;
}

bool ValidatorRecord::Parse(const unsigned char* bytes, size_t size) {
  const unsigned char* end = bytes + size;
  size_t headerLength = sizeof kHeader - 1;
  if (size < headerLength || std::memcmp(bytes, kHeader, headerLength) != 0) return false;
  const unsigned char* p = bytes + headerLength;
  size_t entries = 0;
  for (;;) {
    const unsigned char* lineEnd = static_cast<const unsigned char*>(std::memchr(p, '\n', end - p));
    if (lineEnd == nullptr) return false;  // cut short
    size_t trailerLength = sizeof kTrailer - 1;
    if (static_cast<size_t>(lineEnd - p) > trailerLength &&
        std::memcmp(p, kTrailer, trailerLength) == 0) {
      // The count of entries, then nothing after the line.
      size_t counted = 0;
      for (const unsigned char* d = p + trailerLength; d < lineEnd; ++d) {
        if (*d < '0' || *d > '9' || counted > kUrlSize * 1000000) return false;
        counted = counted * 10 + (*d - '0');
      }
      return counted == entries && lineEnd + 1 == end;
    }
    Validators validators;
    char mediaType[kMediaTypeSize];
    char path[kPathSize];
    char url[kUrlSize];
    const unsigned char* cursor = p;
    bool read = ReadField(&cursor, lineEnd, path, sizeof path) && cursor < lineEnd &&
                *cursor++ == ' ' && ReadField(&cursor, lineEnd, url, sizeof url) &&
                cursor < lineEnd && *cursor++ == ' ' &&
                ReadField(&cursor, lineEnd, validators.entityTag, kEntityTagSize) &&
                cursor < lineEnd && *cursor++ == ' ' &&
                ReadField(&cursor, lineEnd, validators.lastModified, kLastModifiedSize) &&
                cursor < lineEnd && *cursor++ == ' ' &&
                ReadField(&cursor, lineEnd, mediaType, kMediaTypeSize) && cursor == lineEnd;
    if (!read || (validators.entityTag[0] == '\0' && validators.lastModified[0] == '\0' &&
                  mediaType[0] == '\0')) {
      return false;
    }
    // Each file once.
    if ((count_ + 1) * 2 > capacity_ && !Grow()) return false;
    Entry** slot = Locate(path);
    if (*slot != nullptr) return false;
    char full[kPathSize];
    int written = std::snprintf(full, sizeof full, "%s%s", target_.directory, path);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof full ||
        !Keep(full, url, validators, mediaType)) {
      return false;
    }
    ++entries;
    p = lineEnd + 1;
  }
}

bool ValidatorRecord::Save() {
  if (!changed_) return true;
  if (Write()) {
    changed_ = false;
    return true;
  }
  char path[kPathSize];
  if (!RecordPath(target_, path)) path[0] = '\0';
  Report(Message::kCannotWriteRecord, ReportArg::Path(path));
  return false;
}

bool ValidatorRecord::Write() {
  // The entries in the order of their paths, so that the same mirror gives
  // the same record however its files were stored.
  size_t live = 0;
  Entry** sorted = new (std::nothrow) Entry*[count_ + 1];
  if (sorted == nullptr) return false;
  for (size_t i = 0; i < capacity_; ++i) {
    Entry* entry = slots_[i];
    if (entry != nullptr && entry->live()) sorted[live++] = entry;
  }
  std::sort(sorted, sorted + live,
            [](const Entry* a, const Entry* b) { return std::strcmp(a->path, b->path) < 0; });

  char tempPath[kPathSize];
  FileHandle file = CreateTempFile(target_.directory, "vdl", tempPath, sizeof tempPath);
  if (file == kNoFile) {
    delete[] sorted;
    return false;
  }
  ScopedTempFile owner(tempPath);
  OutputFile output;
  output.Adopt(file);
  output.Write(kHeader, sizeof kHeader - 1);
  char line[kLineSize];
  for (size_t i = 0; i < live; ++i) {
    size_t used = 0;
    const Entry& entry = *sorted[i];
    AppendField(entry.path, line, &used);
    line[used++] = ' ';
    AppendField(entry.url, line, &used);
    line[used++] = ' ';
    AppendField(entry.validators.entityTag, line, &used);
    line[used++] = ' ';
    AppendField(entry.validators.lastModified, line, &used);
    line[used++] = ' ';
    AppendField(entry.mediaType, line, &used);
    line[used++] = '\n';
    output.Write(line, used);
  }
  delete[] sorted;
  int trailer = std::snprintf(line, sizeof line, "%s%zu\n", kTrailer, live);
  output.Write(line, static_cast<size_t>(trailer));
  output.GiveOrdinaryPermissions();
  if (!output.Close()) return false;
  BaseDirectory base(TargetBase(target_));
  const char* from = BelowTarget(target_, tempPath);
  if (from == nullptr || !MakeDirectoryTreeBelow(TargetBase(target_), kDirectoryBelow) ||
      !MoveFileBelow(base, from, kRecordBelow)) {
    return false;
  }
  owner.Release();  // the temporary name is gone
  return true;
}
