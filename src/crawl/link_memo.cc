#include "crawl/link_memo.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// FNV-1a over the base URL, a separator that no text holds, and the link
// text.
uint64_t HashPair(const char* baseUrl, const char* linkText, size_t* baseLength,
                  size_t* linkLength) {
  uint64_t hash = 14695981039346656037ull;
  const char* p = baseUrl;
  for (; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  *baseLength = static_cast<size_t>(p - baseUrl);
  hash = (hash ^ 0xFFu) * 1099511628211ull;
  const char* q = linkText;
  for (; *q != '\0'; ++q) hash = (hash ^ static_cast<unsigned char>(*q)) * 1099511628211ull;
  *linkLength = static_cast<size_t>(q - linkText);
  return hash;
}

}  // namespace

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
  const Entry& entry = entries_[hash & (kSlots - 1)];
  if (entry.texts == nullptr || entry.hash != hash || entry.baseLength != baseLength ||
      entry.linkLength != linkLength || std::memcmp(entry.texts, baseUrl, baseLength) != 0 ||
      std::memcmp(entry.texts + baseLength + 1, linkText, linkLength) != 0) {
    return none;
  }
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
    entries_ = new (std::nothrow) Entry[kSlots]();
    if (entries_ == nullptr) return;
  }
  size_t baseLength;
  size_t linkLength;
  uint64_t hash = HashPair(baseUrl, linkText, &baseLength, &linkLength);
  size_t localLength = std::strlen(localPath);
  size_t valueLength = std::strlen(value);
  char* texts = new (std::nothrow) char[baseLength + linkLength + localLength + valueLength + 4];
  Entry& entry = entries_[hash & (kSlots - 1)];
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
