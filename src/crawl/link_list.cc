#include "crawl/link_list.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "crawl/markup_links.h"
#include "support/limits.h"

namespace {

constexpr char kHeader[] = "vandrel links 1\n";
// What a list is first read into; a longer one doubles it, up to the
// longest read at all (a list is a fraction of its page, and a file
// longer than that is none this program wrote).
constexpr size_t kListReadSize = 16384;
constexpr size_t kLongestList = size_t{256} << 20;
constexpr size_t kHeaderLength = sizeof kHeader - 1;
constexpr size_t kHashSize = 8;

// The flags byte of an entry.
constexpr unsigned kKindMask = 3;
constexpr unsigned kTooLong = 1u << 2;
constexpr unsigned kBase = 1u << 3;
constexpr unsigned kStyleText = 1u << 4;
constexpr unsigned kRequisite = 1u << 5;
constexpr unsigned kWhole = 1u << 6;
constexpr unsigned kInAttribute = 1u << 7;

uint64_t Rotate(uint64_t value, int by) { return (value << by) | (value >> (64 - by)); }

// A hash of the bytes, eight at a time: enough to tell a list that was cut,
// damaged or edited from the one that was written.
uint64_t HashOf(const unsigned char* bytes, uint64_t size) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ size;
  uint64_t i = 0;
  for (; size - i >= 8; i += 8) {
    // The eight bytes as a little-endian number, whatever the machine's
    // order, so that a copy moved to another machine reads the same.
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    hash = Rotate(hash ^ word, 29) * 0xBF58476D1CE4E5B9ull;
  }
  uint64_t tail = 0;
  for (uint64_t k = size; k > i; --k) tail = (tail << 8) | bytes[k - 1];
  hash = Rotate(hash ^ tail, 29) * 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}

void PutNumber(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Reads a number written by PutNumber at `*at`, before `end`.
inline bool GetNumber(const unsigned char* list, uint64_t end, uint64_t* at, uint64_t* value) {
  // Most are below 128: one byte.
  if (*at < end && list[*at] < 0x80) {
    *value = list[(*at)++];
    return true;
  }
  uint64_t result = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*at >= end) return false;
    unsigned char byte = list[(*at)++];
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

// Appends the entry of `link`, whose text lies `textAt` bytes into the
// list's texts, to `*out`.
void PutEntry(const ListedLink& link, uint64_t textAt, std::string* out) {
  unsigned flags = static_cast<unsigned>(link.kind) & kKindMask;
  if (link.tooLong) flags |= kTooLong;
  if (link.base) flags |= kBase;
  if (link.place.styleText) flags |= kStyleText;
  if (link.place.requisite) flags |= kRequisite;
  if (link.place.slot.whole) flags |= kWhole;
  if (link.place.slot.inAttribute) flags |= kInAttribute;
  out->push_back(static_cast<char>(flags));
  out->push_back(static_cast<char>(link.place.slot.quote));
  PutNumber(link.begin, out);
  PutNumber(link.stretchEnd - link.begin, out);
  PutNumber(textAt, out);
  PutNumber(link.length, out);
}

// The texts of a page's entries, each occurrence's where it lies in the
// page: text that a later occurrence's text overlaps (the keyword scan's
// occurrences inside a value) is kept once, so that the texts are never
// longer than the page.
class TextPool {
 public:
  explicit TextPool(const unsigned char* page) : page_(page) {}
  // Where the text of `length` bytes at `begin` in the page lies in the
  // pool.
  uint64_t Add(uint64_t begin, size_t length) {
    uint64_t end = begin + length;
    if (!inRun_ || begin < runBegin_ || begin > coveredEnd_) {
      inRun_ = true;
      runBegin_ = begin;
      runAt_ = texts.size();
      coveredEnd_ = begin;
    }
    if (end > coveredEnd_) {
      texts.append(reinterpret_cast<const char*>(page_) + coveredEnd_,
                   static_cast<size_t>(end - coveredEnd_));
      coveredEnd_ = end;
    }
    return runAt_ + (begin - runBegin_);
  }
  // Where a NUL byte, of no text in the page, lies in the pool.
  uint64_t AddNul() {
    inRun_ = false;
    texts.push_back('\0');
    return texts.size() - 1;
  }
  std::string texts;

 private:
  const unsigned char* page_;
  bool inRun_ = false;
  // The page's bytes [runBegin_, coveredEnd_) are the pool's from runAt_ on.
  uint64_t runBegin_ = 0;
  uint64_t runAt_ = 0;
  uint64_t coveredEnd_ = 0;
};

// Where the entries of the list at `list` end (the hash begins), or 0 when
// it is too short to hold one.
uint64_t EntriesEnd(uint64_t size) { return size > kHeaderLength + kHashSize ? size - kHashSize : 0; }

// Reads the header and passes the texts; `*at` then points at the first
// entry.
bool ReadHeader(const unsigned char* list, uint64_t size, PageScanner* scanner,
                const unsigned char** url, uint64_t* urlLength, uint64_t* count, uint64_t* at,
                uint64_t* textsBegin = nullptr) {
  uint64_t end = EntriesEnd(size);
  if (end == 0 || std::memcmp(list, kHeader, kHeaderLength) != 0) return false;
  *at = kHeaderLength;
  unsigned char reader = list[(*at)++];
  if (reader > static_cast<unsigned char>(PageScanner::kStyleSheet)) return false;
  *scanner = static_cast<PageScanner>(reader);
  if (!GetNumber(list, end, at, urlLength) || *urlLength == 0 || *urlLength > kMaxUrlLength ||
      end - *at < *urlLength) {
    return false;
  }
  *url = list + *at;
  *at += *urlLength;
  uint64_t textsLength = 0;
  if (!GetNumber(list, end, at, count) || !GetNumber(list, end, at, &textsLength) ||
      end - *at < textsLength) {
    return false;
  }
  if (textsBegin != nullptr) *textsBegin = *at;
  *at += textsLength;
  return true;
}

}  // namespace

bool MakeLinkList(const unsigned char* page, uint64_t size, PageScanner scanner, const char* url,
                  std::string* list) {
  size_t urlLength = std::strlen(url);
  if (urlLength == 0 || urlLength > kMaxUrlLength) return false;
  const uint64_t entriesLimit = 2 * size + 4096;
  TextPool pool(page);
  std::string entries;
  uint64_t count = 0;
  ListedLink listed{};
  if (scanner == PageScanner::kKeywords) {
    // Every occurrence, those inside another's stretch too: which of them
    // the scan meets depends on what it does with the one before.
    LinkOccurrence occurrence;
    for (uint64_t from = 0; FindNextLink(page, from, size, &occurrence);
         from = occurrence.begin + 1) {
      listed.begin = occurrence.begin;
      listed.stretchEnd = occurrence.stretchEnd > occurrence.begin ? occurrence.stretchEnd
                                                                   : occurrence.begin + 1;
      listed.kind = occurrence.kind;
      listed.tooLong = occurrence.tooLong;
      listed.length = occurrence.tooLong
                          ? kMaxUrlLength
                          : static_cast<size_t>(occurrence.textEnd - occurrence.textBegin);
      PutEntry(listed, pool.Add(occurrence.textBegin, listed.length), &entries);
      if (entries.size() > entriesLimit) return false;
      ++count;
    }
  } else {
    std::unique_ptr<MarkupScan> scan(new (std::nothrow) MarkupScan);
    if (scan == nullptr) return false;
    BeginMarkupScan(scan.get(), page, size);
    MarkupLink link;
    while (FindNextMarkupLink(scan.get(), scanner, &link)) {
      size_t length = static_cast<size_t>(link.valueEnd - link.valueBegin);
      listed.begin = count;
      listed.stretchEnd = count + 1;
      listed.kind = LinkKind::kHref;
      listed.tooLong = length > kMaxUrlLength;
      listed.base = link.base;
      listed.place = link.place;
      listed.length = listed.tooLong ? kMaxUrlLength : length;
      // An empty value is offered as one: a NUL ends its copy where the
      // scan's copy of it ends.
      uint64_t textAt = length == 0 ? pool.AddNul() : pool.Add(link.valueBegin, listed.length);
      if (length == 0) listed.length = 1;
      PutEntry(listed, textAt, &entries);
      if (entries.size() > entriesLimit) return false;
      ++count;
    }
  }
  size_t start = list->size();
  list->append(kHeader, kHeaderLength);
  list->push_back(static_cast<char>(scanner));
  PutNumber(urlLength, list);
  list->append(url, urlLength);
  PutNumber(count, list);
  PutNumber(pool.texts.size(), list);
  list->append(pool.texts);
  list->append(entries);
  uint64_t hash =
      HashOf(reinterpret_cast<const unsigned char*>(list->data()) + start, list->size() - start);
  for (size_t k = 0; k < kHashSize; ++k) list->push_back(static_cast<char>(hash >> (8 * k)));
  return true;
}

bool BeginListReading(const unsigned char* list, uint64_t size, ListReading* reading) {
  PageScanner scanner;
  const unsigned char* url;
  uint64_t urlLength = 0, count = 0;
  if (!ReadHeader(list, size, &scanner, &url, &urlLength, &count, &reading->at,
                  &reading->textsBegin)) {
    return false;
  }
  reading->textsEnd = reading->at;
  return true;
}

bool NextListedLink(const unsigned char* list, uint64_t size, ListReading* reading,
                    ListedLink* link) {
  uint64_t end = EntriesEnd(size);
  uint64_t p = reading->at;
  if (p + 2 > end || reading->textsEnd > end || reading->textsBegin > reading->textsEnd) {
    return false;
  }
  unsigned flags = list[p];
  unsigned quote = list[p + 1];
  p += 2;
  uint64_t stretch = 0, textAt = 0, length = 0;
  uint64_t texts = reading->textsEnd - reading->textsBegin;
  if ((flags & kKindMask) > static_cast<unsigned>(LinkKind::kBackground) ||
      quote > static_cast<unsigned>(ValueQuote::kSingle) ||
      !GetNumber(list, end, &p, &link->begin) || !GetNumber(list, end, &p, &stretch) ||
      stretch == 0 || link->begin + stretch < link->begin || !GetNumber(list, end, &p, &textAt) ||
      !GetNumber(list, end, &p, &length) || length == 0 || length > kMaxUrlLength ||
      textAt > texts || texts - textAt < length ||
      ((flags & kTooLong) != 0 && length != kMaxUrlLength)) {
    return false;
  }
  link->stretchEnd = link->begin + stretch;
  link->kind = static_cast<LinkKind>(flags & kKindMask);
  link->tooLong = (flags & kTooLong) != 0;
  link->base = (flags & kBase) != 0;
  link->place.slot.quote = static_cast<ValueQuote>(quote);
  link->place.slot.whole = (flags & kWhole) != 0;
  link->place.slot.inAttribute = (flags & kInAttribute) != 0;
  link->place.styleText = (flags & kStyleText) != 0;
  link->place.requisite = (flags & kRequisite) != 0;
  link->text = list + reading->textsBegin + textAt;
  link->length = static_cast<size_t>(length);
  reading->at = p;
  return true;
}

bool ReadListFile(const char* path, MappedFile* held) {
  UnmapFile(held);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
  size_t capacity = kListReadSize;
  size_t size = 0;
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[capacity]);
  bool read = bytes != nullptr;
  while (read) {
    size += std::fread(bytes.get() + size, 1, capacity - size, file);
    if (size < capacity) {
      read = std::ferror(file) == 0 && size > 0;
      break;
    }
    std::unique_ptr<unsigned char[]> more(
        capacity < kLongestList ? new (std::nothrow) unsigned char[capacity * 2] : nullptr);
    if (more == nullptr) {
      read = false;
      break;
    }
    std::memcpy(more.get(), bytes.get(), size);
    bytes = std::move(more);
    capacity *= 2;
  }
  std::fclose(file);
  if (!read) return false;
  HoldBytes(bytes.release(), size, held);
  return true;
}

ListCheck CheckLinkList(const unsigned char* list, uint64_t size, PageScanner scanner,
                        const char* url) {
  PageScanner made;
  const unsigned char* listedUrl;
  uint64_t urlLength = 0, count = 0, at = 0, textsBegin = 0;
  if (!ReadHeader(list, size, &made, &listedUrl, &urlLength, &count, &at, &textsBegin) ||
      urlLength != std::strlen(url) ||
      std::memcmp(listedUrl, url, static_cast<size_t>(urlLength)) != 0) {
    return ListCheck::kDamaged;
  }
  uint64_t end = EntriesEnd(size);
  uint64_t hash = 0;
  for (size_t k = 0; k < kHashSize; ++k) hash |= static_cast<uint64_t>(list[end + k]) << (8 * k);
  if (hash != HashOf(list, end)) return ListCheck::kDamaged;
  if (made != scanner) return ListCheck::kOtherReader;
  // The entries in page order, each as the reader that made them gives it.
  ListReading reading{at, textsBegin, at};
  ListedLink link;
  uint64_t read = 0;
  uint64_t next = 0;
  bool keywords = scanner == PageScanner::kKeywords;
  while (reading.at < end) {
    if (!NextListedLink(list, size, &reading, &link) || read == count || link.begin < next) {
      return ListCheck::kDamaged;
    }
    if (keywords ? (link.base || link.place.styleText || link.place.requisite ||
                    link.place.slot.quote != ValueQuote::kNone)
                 : (link.begin != read || link.stretchEnd != read + 1 ||
                    link.kind != LinkKind::kHref)) {
      return ListCheck::kDamaged;
    }
    next = link.begin + 1;
    ++read;
  }
  return read == count ? ListCheck::kWhole : ListCheck::kDamaged;
}
