/*
 * Keeps past link decisions in a table where the hash of base URL and link text picks the single
 * slot a pair can occupy, so a newer pair in that slot replaces the older one. Find compares the
 * stored texts as well as the hash, so a collision gives no answer instead of a wrong one. The
 * table is allocated by the first Remember, and until then Find reports kUnknown. Find is const
 * but may update the kept base URL hash, so calls on one memo must not overlap between threads.
 */
#include "crawl/link_memo.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;

// Mixes `length` bytes of `text` into `hash`, eight at a time.
uint64_t HashText(uint64_t hash, const char* text, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // Copying into a word lets the text start at any alignment.
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
  // At most seven bytes are left here: a text of 19 is two words and a tail of 3. The zeroed rest
  // keeps the hash repeatable.
  uint64_t tail = 0;
  std::memcpy(&tail, text + i, length - i);
  hash = (hash ^ tail ^ (static_cast<uint64_t>(length) << 56)) * kMultiplier;
  return hash ^ (hash >> 29);
}

}  // namespace

// The base URL, then the link text, each with its length mixed in, so that
// no other split of the same bytes gives the same start. The links of a
// page share their base URL, so the hash of the last one is kept.
uint64_t LinkMemo::HashPair(const char* baseUrl, const char* linkText, size_t* baseLength,
                            size_t* linkLength) const {
  size_t length;
  uint64_t hash;
  // Comparing one byte more than the length takes in the NUL, so a longer URL that merely begins
  // with the kept one does not match. The initial length fails the first test, so the unset buffer
  // is never read.
  if (lastBaseLength_ < sizeof lastBase_ &&
      std::strncmp(baseUrl, lastBase_, lastBaseLength_ + 1) == 0) {
    length = lastBaseLength_;
    hash = lastBaseHash_;
  } else {
    length = std::strlen(baseUrl);
    hash = HashText(kSeed, baseUrl, length);
    if (length < sizeof lastBase_) {
      std::memcpy(lastBase_, baseUrl, length + 1);
      lastBaseLength_ = length;
      lastBaseHash_ = hash;
    }
  }
  *baseLength = length;
  *linkLength = std::strlen(linkText);
  hash = HashText(hash, linkText, *linkLength) * kMultiplier;
  return hash ^ (hash >> 32);
}

LinkMemo::~LinkMemo() {
  if (table_ == nullptr) return;
  for (size_t i = 0; i < kSlots; ++i) delete[] table_->entries[i].texts;
  delete table_;
}

LinkMemo::Answer LinkMemo::Find(const char* baseUrl, const char* linkText) const {
  Answer none{Kind::kUnknown, nullptr, nullptr};
  if (table_ == nullptr) return none;
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  const size_t slot = hash & (kSlots - 1);
  if (table_->hashes[slot] != hash) return none;
  const Entry& entry = table_->entries[slot];
  // An unused slot has hash 0 and a failed allocation leaves its new hash behind; null texts rule
  // out both.
  if (entry.texts == nullptr || entry.baseLength != baseLength ||
      entry.linkLength != linkLength || std::memcmp(entry.texts, baseUrl, baseLength) != 0 ||
      std::memcmp(entry.texts + baseLength + 1, linkText, linkLength) != 0) {
    return none;
  }
  // With a base URL of 9 bytes and a link text of 1, the local path starts at 9 + 1 + 1 + 1 = 12.
  const char* localPath = entry.texts + baseLength + 1 + linkLength + 1;
  const char* value = localPath + entry.localLength + 1;
  return Answer{entry.kind, localPath, value, entry.confirmed, slot};
}

void LinkMemo::RememberDecline(const char* baseUrl, const char* linkText) {
  Remember(baseUrl, linkText, Kind::kDeclined, "", "");
}

void LinkMemo::RememberLocal(const char* baseUrl, const char* linkText, const char* localPath,
                             const char* value) {
  Remember(baseUrl, linkText, Kind::kLocal, localPath, value);
}

void LinkMemo::Confirm(const Answer& answer, uint64_t mark) {
  // An unknown answer carries slot 0, which may hold an unrelated entry.
  if (table_ == nullptr || answer.kind == Kind::kUnknown) return;
  table_->entries[answer.slot].confirmed = mark;
}

void LinkMemo::Remember(const char* baseUrl, const char* linkText, Kind kind, const char* localPath,
                        const char* value) {
  if (table_ == nullptr) {
    // The parentheses zero the table, so unused entries have null texts for Find and the
    // destructor.
    table_ = new (std::nothrow) Table();
    if (table_ == nullptr) return;
  }
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  size_t localLength = std::strlen(localPath);
  size_t valueLength = std::strlen(value);
  const size_t needed = baseLength + linkLength + localLength + valueLength + 4;
  const size_t slot = hash & (kSlots - 1);
  Entry& entry = table_->entries[slot];
  table_->hashes[slot] = hash;
  entry.confirmed = 0;
  if (entry.texts == nullptr || entry.capacity < needed) {
    // The old block goes before the new texts are copied, so no argument may point into an earlier
    // answer.
    delete[] entry.texts;
    entry.texts = new (std::nothrow) char[needed];
    entry.capacity = entry.texts != nullptr ? needed : 0;
    if (entry.texts == nullptr) return;
  }
  char* p = entry.texts;
  for (const auto& part : {std::pair<const char*, size_t>{baseUrl, baseLength},
                           {linkText, linkLength},
                           {localPath, localLength},
                           {value, valueLength}}) {
    std::memcpy(p, part.first, part.second);
    p[part.second] = '\0';
    p += part.second + 1;
  }
  entry.kind = kind;
  entry.baseLength = baseLength;
  entry.linkLength = linkLength;
  entry.localLength = localLength;
}
