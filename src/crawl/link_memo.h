// A bounded memory of recent link decisions. A real page links to the same
// few places many times, and pages of one directory share most of their
// links; the memory answers those repeats without resolving, testing and
// naming the link again.
#pragma once

#include <cstddef>
#include <cstdint>

// What the crawl decided for a link text found in a page with a given base
// URL. Only decisions that depend on nothing but these two texts and on
// what is known to be present are kept: a decline that printed nothing, or
// the local path and the value of the replacement attribute (the text
// between its double quotes). A newer entry may push an older one out; the
// caller then decides as if it had never been seen.
class LinkMemo {
 public:
  enum class Kind { kUnknown, kDeclined, kLocal };
  struct Answer {
    Kind kind;
    const char* localPath;  // kLocal only; valid until the next Remember
    const char* value;      // kLocal only; valid until the next Remember
    // kLocal only: the mark Confirm last gave the entry, 0 for none.
    uint64_t confirmed = 0;
    size_t slot = 0;
  };

  LinkMemo() = default;
  ~LinkMemo();
  LinkMemo(const LinkMemo&) = delete;
  LinkMemo& operator=(const LinkMemo&) = delete;

  Answer Find(const char* baseUrl, const char* linkText) const;
  // Memory that cannot be had only makes the memory forget: neither call
  // fails.
  void RememberDecline(const char* baseUrl, const char* linkText);
  void RememberLocal(const char* baseUrl, const char* linkText, const char* localPath,
                     const char* value);
  // Gives the entry that `answer` (from the last Find, with no Remember
  // since) came from the non-zero `mark`, which later answers carry, so that
  // a caller can tell what it checked already. A new entry in its place has
  // none.
  void Confirm(const Answer& answer, uint64_t mark);

 private:
  // A power of two: entries are placed by the low bits of their hash.
  static constexpr size_t kSlots = 1024;
  struct Entry {
    Kind kind;
    // One block of `capacity` bytes: base URL, link text, local path and
    // value, each ended by a NUL; the last two are empty for a decline. A
    // newer entry reuses the block when it fits.
    char* texts;
    size_t capacity;
    size_t baseLength;
    size_t linkLength;
    size_t localLength;
    uint64_t confirmed;
  };
  void Remember(const char* baseUrl, const char* linkText, Kind kind, const char* localPath,
                const char* value);
  uint64_t HashPair(const char* baseUrl, const char* linkText, size_t* baseLength,
                    size_t* linkLength) const;

  // The hashes of the entries, apart from them, so that a look-up that
  // finds no entry touches only this small array.
  struct Table {
    uint64_t hashes[kSlots];
    Entry entries[kSlots];
  };
  Table* table_ = nullptr;  // once the first entry is kept
  // The last base URL hashed, with its NUL, and the hash of it; a length of
  // sizeof lastBase_ keeps none.
  mutable char lastBase_[1024];
  mutable size_t lastBaseLength_ = sizeof lastBase_;
  mutable uint64_t lastBaseHash_ = 0;
};
