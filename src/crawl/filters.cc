#include "crawl/filters.h"

#include <cstring>

#include "support/fold.h"

const char* const CopyOnlySuffixes[5] = {"exe", "zip", "gif", "jpg", "jpeg"};

namespace {

// The text after the last "." anywhere in `url`, or nullptr without a ".".
const char* UrlSuffix(const char* url) {
  const char* dot = std::strrchr(url, '.');
  return dot != nullptr ? dot + 1 : nullptr;
}

bool SuffixInList(const char* url, const char* const* list, int count) {
  const char* suffix = UrlSuffix(url);
  if (suffix == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (CompareFolded(suffix, list[i]) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsInScope(const RunSettings& settings, const char* url) {
  if (CompareFoldedPrefix(url, settings.RootUrl,
                          static_cast<int>(strnlen(settings.RootUrl, kPathSize))) == 0) {
    return true;
  }
  const int count = settings.IncludePrefixCount < kMaxIncludePrefixes ? settings.IncludePrefixCount
                                                                      : kMaxIncludePrefixes;
  for (int i = 0; i < count; ++i) {
    const char* prefix = settings.IncludePrefixes[i];
    if (CompareFoldedPrefix(url, prefix, static_cast<int>(strnlen(prefix, kIncludePrefixSize))) ==
        0) {
      return true;
    }
  }
  return false;
}

bool IsExcludedSuffix(const RunSettings& settings, const char* url) {
  const int count = settings.ExcludedSuffixCount < kMaxExcludedSuffixes
                        ? settings.ExcludedSuffixCount
                        : kMaxExcludedSuffixes;
  const char* list[kMaxExcludedSuffixes];
  for (int i = 0; i < count; ++i) list[i] = settings.ExcludedSuffixes[i];
  return SuffixInList(url, list, count);
}

bool IsCopyOnlySuffix(const char* url) {
  return SuffixInList(url, CopyOnlySuffixes,
                      static_cast<int>(sizeof CopyOnlySuffixes / sizeof CopyOnlySuffixes[0]));
}
