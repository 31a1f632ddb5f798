// Tests on an absolute URL that decide whether a link is followed and how a
// downloaded resource is treated. All ignore ASCII case.
#pragma once

#include "support/settings.h"

// Suffixes whose resources are stored as they came, never scanned.
extern const char* const CopyOnlySuffixes[5];

// True when `url` lies under RootUrl or one of the include prefixes.
bool IsInScope(const RunSettings& settings, const char* url);

// True when the text after the last "." of `url` equals an excluded suffix.
bool IsExcludedSuffix(const RunSettings& settings, const char* url);

// True when the text after the last "." of `url` equals a copy-only suffix.
bool IsCopyOnlySuffix(const char* url);
