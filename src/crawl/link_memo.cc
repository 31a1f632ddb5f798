/*
 * Keeps recent answers for pairs of base URL and link text in a fixed table, one answer per slot,
 * where a newer pair replaces whatever holds its slot. HashPair picks the slot for both Find and
 * Remember, and the full texts are compared before an answer is given. Even Find updates the kept
 * base hash, so calls on one memo must not overlap.
 */
#include "crawl/link_memo.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over `text` from `hash` on.
uint64_t HashText(uint64_t hash, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Without the cast, a signed char such as 0xE9 would be sign-extended and flip the upper 56
    // bits too.
    hash = (hash ^ static_cast<unsigned char>(text[i])) * kFnvPrime;
  }
  return hash;
}

}  // namespace

// FNV-1a over the base URL, a separator that no text holds, and the link
// text. The links of a page share their base URL, so the hash of the last
// one is kept.
uint64_t LinkMemo::HashPair(const char* baseUrl, const char* linkText, size_t* baseLength,
                            size_t* linkLength) const {
  // A result equal to the buffer size means the base is too long to keep; it is then measured in
  // full and hashed anew on each call.
  size_t length = strnlen(baseUrl, sizeof lastBase_);
  uint64_t hash;
  if (length < sizeof lastBase_ && length == lastBaseLength_ &&
      std::memcmp(baseUrl, lastBase_, length) == 0) {
    hash = lastBaseHash_;
  } else {
    if (length == sizeof lastBase_) length = std::strlen(baseUrl);
    hash = (HashText(kFnvOffset, baseUrl, length) ^ 0xFFu) * kFnvPrime;
    if (length < sizeof lastBase_) {
      std::memcpy(lastBase_, baseUrl, length);
      lastBaseLength_ = length;
      lastBaseHash_ = hash;
    }
  }
  *baseLength = length;
  *linkLength = std::strlen(linkText);
  return HashText(hash, linkText, *linkLength);
}

LinkMemo::~LinkMemo() {
  if (entries_ == nullptr) return;
  for (size_t i = 0; i < kSlots; ++i) delete[] entries_[i].texts;
  delete[] entries_;
}

// The pointers returned lead into the slot's own block, so they last only until a Remember lands
// on that slot or the memo is destroyed.
LinkMemo::Answer LinkMemo::Find(const char* baseUrl, const char* linkText) const {
  Answer none{Kind::kUnknown, nullptr, nullptr};
  if (entries_ == nullptr) return none;
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  const Entry& entry = entries_[hash & (kSlots - 1)];
  // Equal lengths must be established first, as they keep both memcmp calls inside the block.
  if (entry.texts == nullptr || entry.hash != hash || entry.baseLength != baseLength ||
      entry.linkLength != linkLength || std::memcmp(entry.texts, baseUrl, baseLength) != 0 ||
      std::memcmp(entry.texts + baseLength + 1, linkText, linkLength) != 0) {
    return none;
  }
  // With a base of 3 characters and a link of 2, the link starts at offset 4 and the local path at
  // 7.
  const char* localPath = entry.texts + baseLength + 1 + linkLength + 1;
  const char* value = localPath + std::strlen(localPath) + 1;
  return Answer{entry.kind, localPath, value};
}

void LinkMemo::RememberDecline(const char* baseUrl, const char* linkText) {
  Remember(baseUrl, linkText, Kind::kDeclined, "", "");
}

void LinkMemo::RememberLocal(const char* baseUrl, const char* linkText, const char* localPath,
                             const char* value) {
  Remember(baseUrl, linkText, Kind::kLocal, localPath, value);
}

void LinkMemo::Remember(const char* baseUrl, const char* linkText, Kind kind, const char* localPath,
                        const char* value) {
  if (entries_ == nullptr) {
    // Slots start with null texts, which Find reads as unknown.
    entries_ = new (std::nothrow) Entry[kSlots]();
    if (entries_ == nullptr) return;
  }
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  size_t localLength = std::strlen(localPath);
  size_t valueLength = std::strlen(value);
  // The 4 extra bytes are the terminators of the four texts.
  char* texts = new (std::nothrow) char[baseLength + linkLength + localLength + valueLength + 4];
  Entry& entry = entries_[hash & (kSlots - 1)];
  // The old block goes before the copy, so no argument may point into an answer from Find. If the
  // allocation failed, the slot is left empty.
  delete[] entry.texts;
  entry.texts = texts;
  if (texts == nullptr) return;
  char* p = texts;
  for (const auto& part : {std::pair<const char*, size_t>{baseUrl, baseLength},
                           {linkText, linkLength},
                           {localPath, localLength},
                           {value, valueLength}}) {
    std::memcpy(p, part.first, part.second);
    p[part.second] = '\0';
    p += part.second + 1;
  }
  entry.hash = hash;
  entry.kind = kind;
  entry.baseLength = baseLength;
  entry.linkLength = linkLength;
}
