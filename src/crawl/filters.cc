/*
 * Decides, by comparing text without regard to case, whether a URL starts with a wanted prefix and
 * whether its last suffix is in a list. ScopeOf and ExcludedSuffixesOf return views that point
 * into the settings, so the settings must outlive them. Both suffix tests go through SuffixInList
 * and so agree on what a suffix is.
 */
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

// The whole suffix must match: "gifs" is not "gif". Without a "." nothing matches.
bool SuffixInList(const char* url, const char* const* list, int count) {
  const char* suffix = UrlSuffix(url);
  if (suffix == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (CompareFolded(suffix, list[i]) == 0) return true;
  }
  return false;
}

}  // namespace

LinkScope ScopeOf(const RunSettings& settings) {
  return {settings.RootUrl, settings.IncludePrefixes, settings.IncludePrefixCount};
}

SuffixList ExcludedSuffixesOf(const RunSettings& settings) {
  return {settings.ExcludedSuffixes, settings.ExcludedSuffixCount};
}

bool IsInScope(const LinkScope& scope, const char* url) {
  // Only the root's length is compared, so longer URLs match; strnlen looks no further than
  // kPathSize bytes for its end.
  if (CompareFoldedPrefix(url, scope.rootUrl,
                          static_cast<int>(strnlen(scope.rootUrl, kPathSize))) == 0) {
    return true;
  }
  const int count = scope.includePrefixCount < kMaxIncludePrefixes ? scope.includePrefixCount
                                                                   : kMaxIncludePrefixes;
  for (int i = 0; i < count; ++i) {
    const char* prefix = scope.includePrefixes[i];
    if (CompareFoldedPrefix(url, prefix, static_cast<int>(strnlen(prefix, kIncludePrefixSize))) ==
        0) {
      return true;
    }
  }
  return false;
}

bool IsExcludedSuffix(const SuffixList& excluded, const char* url) {
  // The cap keeps the loop below inside `list`, which turns the array's rows into the pointers
  // SuffixInList takes.
  const int count = excluded.count < kMaxExcludedSuffixes ? excluded.count : kMaxExcludedSuffixes;
  const char* list[kMaxExcludedSuffixes];
  for (int i = 0; i < count; ++i) list[i] = excluded.suffixes[i];
  return SuffixInList(url, list, count);
}

bool IsCopyOnlySuffix(const char* url) {
  return SuffixInList(url, CopyOnlySuffixes,
                      static_cast<int>(sizeof CopyOnlySuffixes / sizeof CopyOnlySuffixes[0]));
}
