// The values of the options that take a number, a duration or a text, read
// without side effects so that each reader can be checked on its own.
#pragma once

#include <cstddef>

#include "support/limits.h"

// The most a user agent may hold, and the longest wait between requests.
constexpr size_t kMaxAgentLength = 256;
constexpr int kMaxWaitSeconds = 3600;

// Reads `text`, decimal digits only, as a number from `least` to `most`
// into `*value`. False, with `*value` untouched, for an empty text, any
// other byte, or a number out of range.
bool ReadBoundedNumber(const char* text, int least, int most, int* value);

// Reads `text` as a number of seconds with an optional fraction ("2",
// "0.5", ".25", "1.") from 0 to `mostSeconds`, into `*milliseconds`. At
// most three digits may follow the point: a finer wait cannot be kept.
// False, with `*milliseconds` untouched, for anything else.
bool ReadSeconds(const char* text, int mostSeconds, long long* milliseconds);

// True when `text` is 1 to kMaxAgentLength printable ASCII bytes (a blank
// to "~"), which a request header can carry as it stands.
bool IsAcceptableAgent(const char* text);
