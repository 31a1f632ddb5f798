// The form of a URL that goes into a request: the bytes a URL cannot hold
// percent-encoded. Platform-neutral, for every internet layer.
#pragma once

#include <cstddef>

#include "support/limits.h"

// Room for the request form of a URL of `length` characters: every byte may
// become a three-character escape.
constexpr size_t RequestUrlSize(size_t length) { return 3 * length + 1; }

// The request form that an internet layer has room for: any URL of twice
// the longest link, which is more than a starting URL with a local name can
// have (a RootUrl of 260 characters and a remainder of less than 260).
constexpr size_t kRequestUrlSize = RequestUrlSize(2 * kMaxUrlLength);

// Writes `url` into `out` (`outSize` bytes) with every byte of its path,
// query and fragment that a URL cannot hold written as "%" and two
// upper-case hexadecimal digits: blanks and other control bytes
// (0x00-0x20, 0x7F), bytes above 0x7F and the characters " < > \ ^ ` { | }.
// Everything else stays as it is, "%" included, so escapes already in the
// URL are kept. The scheme and the authority ("scheme://user:pw@host:port")
// are copied unchanged; a URL without "//" counts as all path. Returns false,
// with `out` empty, when the result does not fit.
bool EncodeRequestUrl(const char* url, char* out, size_t outSize);
