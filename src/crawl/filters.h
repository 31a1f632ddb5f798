// Tests on an absolute URL that decide whether a link is followed and how a
// downloaded resource is treated. All ignore ASCII case.
#pragma once

#include "support/limits.h"
#include "support/settings.h"

// The part of the web a run copies: what lies under the root URL or under
// one of the include prefixes. The texts belong to the run's settings.
struct LinkScope {
  const char* rootUrl;
  const char (*includePrefixes)[kIncludePrefixSize];
  int includePrefixCount;
};

// The suffixes whose resources a run leaves out.
struct SuffixList {
  const char (*suffixes)[kExcludedSuffixSize];
  int count;
};

LinkScope ScopeOf(const RunSettings& settings);
SuffixList ExcludedSuffixesOf(const RunSettings& settings);

// Suffixes whose resources are stored as they came, never scanned.
extern const char* const CopyOnlySuffixes[5];

// True when `url` lies under the root URL or one of the include prefixes.
bool IsInScope(const LinkScope& scope, const char* url);

// True when the text after the last "." of `url` equals an excluded suffix.
bool IsExcludedSuffix(const SuffixList& excluded, const char* url);

// True when the text after the last "." of `url` equals a copy-only suffix.
bool IsCopyOnlySuffix(const char* url);
