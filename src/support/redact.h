// Hiding of secrets in texts that are printed.
#pragma once

#include <cstddef>

// Finds the password of a user-info part ("scheme://user:password@host/...")
// of `url`: true with [`*begin`, `*end`) the password's bytes (possibly
// none), false when `url` has no such part. The user-info part ends at the
// last "@" before the first "/", "?" or "#" after the "//"; the password
// begins after its first ":".
bool FindUrlPassword(const char* url, size_t* begin, size_t* end);

// Copies `url` into `out` (`outSize` bytes, always NUL-terminated) with the
// password of a user-info part ("scheme://user:password@host/...") replaced
// by "***". Texts without such a password are copied unchanged. A text that
// does not fit is cut. Returns `out`.
const char* RedactUrl(const char* url, char* out, size_t outSize);
