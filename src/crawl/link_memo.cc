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
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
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
  size_t length = strnlen(baseUrl, sizeof lastBase_);
  uint64_t hash;
  if (length < sizeof lastBase_ && length == lastBaseLength_ &&
      std::memcmp(baseUrl, lastBase_, length) == 0) {
    hash = lastBaseHash_;
  } else {
    if (length == sizeof lastBase_) length = std::strlen(baseUrl);
    hash = HashText(kSeed, baseUrl, length);
    if (length < sizeof lastBase_) {
      std::memcpy(lastBase_, baseUrl, length);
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
  if (entries_ == nullptr) return;
  for (size_t i = 0; i < kSlots; ++i) delete[] entries_[i].texts;
  delete[] entries_;
}

LinkMemo::Answer LinkMemo::Find(const char* baseUrl, const char* linkText) const {
  Answer none{Kind::kUnknown, nullptr, nullptr};
  if (entries_ == nullptr) return none;
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  const size_t slot = hash & (kSlots - 1);
  const Entry& entry = entries_[slot];
  if (entry.texts == nullptr || entry.hash != hash || entry.baseLength != baseLength ||
      entry.linkLength != linkLength || std::memcmp(entry.texts, baseUrl, baseLength) != 0 ||
      std::memcmp(entry.texts + baseLength + 1, linkText, linkLength) != 0) {
    return none;
  }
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
  if (entries_ == nullptr || answer.kind == Kind::kUnknown) return;
  entries_[answer.slot].confirmed = mark;
}

void LinkMemo::Remember(const char* baseUrl, const char* linkText, Kind kind, const char* localPath,
                        const char* value) {
  if (entries_ == nullptr) {
    entries_ = new (std::nothrow) Entry[kSlots]();
    if (entries_ == nullptr) return;
  }
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  size_t localLength = std::strlen(localPath);
  size_t valueLength = std::strlen(value);
  const size_t needed = baseLength + linkLength + localLength + valueLength + 4;
  Entry& entry = entries_[hash & (kSlots - 1)];
  entry.confirmed = 0;
  if (entry.texts == nullptr || entry.capacity < needed) {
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
  entry.hash = hash;
  entry.kind = kind;
  entry.baseLength = baseLength;
  entry.linkLength = linkLength;
  entry.localLength = localLength;
}
