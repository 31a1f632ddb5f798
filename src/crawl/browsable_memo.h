// A bounded memory of the links a browsable mirror has decided. Pages of one
// directory share most of their links, and a page links to the same few
// places many times: by the context a link is found in (the page's base URL
// and the directory of its stored file) and the path it names, the memory
// gives the local path of the copy it was rewritten to (empty for a link
// that is not followed) and that reference, without resolving and naming
// the link again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/limits.h"

class BrowsableMemo {
 public:
  struct Answer {
    const char* localPath;  // valid until the next Remember
    const char* reference;  // valid until the next Remember
    size_t referenceLength;
    // What the caller gave with the entry.
    uint64_t stamp;
  };

  BrowsableMemo() = default;
  ~BrowsableMemo();
  BrowsableMemo(const BrowsableMemo&) = delete;
  BrowsableMemo& operator=(const BrowsableMemo&) = delete;

  // The links that follow are found with the base URL `baseUrl` in the page
  // stored at `pagePath`, of which only the directory counts. Cheap when it
  // is the context of the last call.
  void SetContext(const char* baseUrl, const char* pagePath);
  // The entry of the path `path[0, pathLength)` in the current context:
  // false when there is none.
  bool Find(const char* path, size_t pathLength, Answer* answer) const;
  // A newer entry may push an older one out; memory that cannot be had only
  // makes the memory forget.
  void Remember(const char* path, size_t pathLength, const char* localPath, const char* reference,
                uint64_t stamp);

 private:
  // A power of two: entries are placed by the low bits of their hash.
  static constexpr size_t kSlots = 4096;
  struct Entry {
    uint64_t hash;
    uint64_t stamp;
    // One block: context, path, local path and reference, each ended by a
    // NUL.
    char* texts;
    uint32_t contextLength;
    uint32_t pathLength;
    uint32_t localLength;
    uint32_t referenceLength;
  };
  uint64_t HashPath(const char* path, size_t length) const;

  Entry* entries_ = nullptr;  // kSlots entries once the first is kept
  // The entry found last in the current context: a page often names the
  // same path several times in a row.
  mutable const Entry* last_ = nullptr;
  // The current context: the base URL, a line feed and the directory; and
  // the page path it was taken from.
  char context_[kUrlSize + kPathSize + 2] = "";
  size_t contextLength_ = 0;
  size_t baseLength_ = kUrlSize;
  uint64_t contextHash_ = 0;
  char page_[kPathSize] = "";
  size_t pageLength_ = kPathSize;
};
