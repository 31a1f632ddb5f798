/*
 * Remembers what a link text led to, so that the same text met again in the same context needs no
 * new work. The context is the base URL and the directory of the page, set by SetContext before
 * Find or Remember is called. Each key hashes to a single slot, and a new answer replaces whatever
 * the slot held, so a miss is normal and only means the caller works the answer out again. A slot
 * owns one block with four NUL-terminated texts: context, link path, local path, reference.
 */
#include "crawl/browsable_memo.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// The 64-bit mix of a hash step.
uint64_t Mix(uint64_t hash) {
  // Folds the high bits into the low ones, which alone pick the slot.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  return hash;
}

// `text[0, length)` into `hash`, eight bytes at a time.
uint64_t HashBytes(uint64_t hash, const char* text, size_t length) {
  // A text of 19 bytes gives two full words and a tail of 3 bytes. memcpy reads them at any
  // alignment.
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  // The unused bytes of the tail stay zero. The length is mixed in as well, so a text and the same
  // text with NUL bytes after it hash differently.
  uint64_t tail = 0;
  std::memcpy(&tail, text + i, length - i);
  return Mix((hash ^ tail ^ length) * 0xC4CEB9FE1A85EC53ull);
}

}  // namespace

BrowsableMemo::~BrowsableMemo() {
  if (entries_ == nullptr) return;
  for (size_t i = 0; i < kSlots; ++i) delete[] entries_[i].texts;
  delete[] entries_;
}

void BrowsableMemo::SetContext(const char* baseUrl, const char* pagePath) {
  // Most often the links of the last page, with its base.
  const size_t baseLength = strnlen(baseUrl, kUrlSize - 1);
  const size_t pageLength = strnlen(pagePath, kPathSize - 1);
  if (baseLength == baseLength_ && pageLength == pageLength_ &&
      std::memcmp(context_, baseUrl, baseLength) == 0 &&
      std::memcmp(page_, pagePath, pageLength) == 0) {
    return;
  }
  // The page changed, but its directory may not have: going from a/b.html to a/c.html keeps the
  // context, its hash and `last_`.
  std::memcpy(page_, pagePath, pageLength);
  page_[pageLength] = '\0';
  pageLength_ = pageLength;
  // The directory: up to the last separator, "/" or "\\".
  size_t directoryLength = pageLength;
  while (directoryLength > 0 && pagePath[directoryLength - 1] != '/' &&
         pagePath[directoryLength - 1] != '\\') {
    --directoryLength;
  }
  const size_t length = baseLength + 1 + directoryLength;
  if (length == contextLength_ && baseLength == baseLength_ &&
      std::memcmp(context_, baseUrl, baseLength) == 0 &&
      std::memcmp(context_ + baseLength + 1, pagePath, directoryLength) == 0) {
    return;
  }
  // `last_` is compared by path alone, so it must not outlive the context it was found in.
  last_ = nullptr;
  std::memcpy(context_, baseUrl, baseLength);
  context_[baseLength] = '\n';
  std::memcpy(context_ + baseLength + 1, pagePath, directoryLength);
  context_[length] = '\0';
  baseLength_ = baseLength;
  contextLength_ = length;
  // Hashed once per context; HashPath goes on from here and reads only the link path.
  contextHash_ = HashBytes(0x243F6A8885A308D3ull, context_, length);
}

uint64_t BrowsableMemo::HashPath(const char* path, size_t length) const {
  return HashBytes(contextHash_, path, length);
}

bool BrowsableMemo::Find(const char* path, size_t pathLength, Answer* answer) const {
  if (entries_ == nullptr) return false;
  // A repeat of the last link found needs no hash. The lengths are compared first, so memcmp stays
  // inside the stored text.
  const Entry* found = last_;
  if (found == nullptr || found->pathLength != pathLength ||
      std::memcmp(found->texts + contextLength_ + 1, path, pathLength) != 0) {
    const uint64_t hash = HashPath(path, pathLength);
    // The mask works as a remainder only while kSlots is a power of two.
    found = &entries_[hash & (kSlots - 1)];
    // An equal hash is not enough: both texts are compared in full, so a collision gives a miss
    // and not another link's answer.
    if (found->texts == nullptr || found->hash != hash || found->contextLength != contextLength_ ||
        found->pathLength != pathLength ||
        std::memcmp(found->texts, context_, contextLength_) != 0 ||
        std::memcmp(found->texts + contextLength_ + 1, path, pathLength) != 0) {
      return false;
    }
    last_ = found;
  }
  const Entry& entry = *found;
  // With a context of 30 bytes and a path of 8, the local path starts at 40; if it has 12 bytes,
  // the reference starts at 53. The pointers lead into the slot's block and last until Remember
  // replaces it.
  answer->localPath = entry.texts + contextLength_ + 1 + pathLength + 1;
  answer->reference = answer->localPath + entry.localLength + 1;
  answer->referenceLength = entry.referenceLength;
  answer->stamp = entry.stamp;
  return true;
}

void BrowsableMemo::Remember(const char* path, size_t pathLength, const char* localPath,
                             const char* reference, uint64_t stamp) {
  if (entries_ == nullptr) {
    // Allocated at the first use and zeroed, so each slot starts with null `texts`. If it fails,
    // nothing is remembered and Find keeps missing.
    entries_ = new (std::nothrow) Entry[kSlots]();
    if (entries_ == nullptr) return;
  }
  const uint64_t hash = HashPath(path, pathLength);
  const size_t localLength = std::strlen(localPath);
  const size_t referenceLength = std::strlen(reference);
  char* texts =
      new (std::nothrow) char[contextLength_ + pathLength + localLength + referenceLength + 4];
  Entry& entry = entries_[hash & (kSlots - 1)];
  // `last_` may point to the slot whose block is freed next.
  last_ = nullptr;
  delete[] entry.texts;
  entry.texts = texts;
  // Without memory the slot is left empty, which Find takes as a miss.
  if (texts == nullptr) return;
  char* p = texts;
  // Find computes its offsets from this order and the NUL after each part; the 4 in the allocation
  // counts those NULs.
  for (const auto& part : {std::pair<const char*, size_t>{context_, contextLength_},
                           {path, pathLength},
                           {localPath, localLength},
                           {reference, referenceLength}}) {
    std::memcpy(p, part.first, part.second);
    p[part.second] = '\0';
    p += part.second + 1;
  }
  // Each text is shorter than a URL and a local path together.
  entry.hash = hash;
  entry.stamp = stamp;
  entry.contextLength = static_cast<uint32_t>(contextLength_);
  entry.pathLength = static_cast<uint32_t>(pathLength);
  entry.localLength = static_cast<uint32_t>(localLength);
  entry.referenceLength = static_cast<uint32_t>(referenceLength);
}
