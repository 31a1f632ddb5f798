// Hiding of secrets in texts that are printed.
#pragma once

#include <cstddef>

// Copies `url` into `out` (`outSize` bytes, always NUL-terminated) with the
// password of a user-info part ("scheme://user:password@host/...") replaced
// by "***". Texts without such a password are copied unchanged. A text that
// does not fit is cut. Returns `out`.
const char* RedactUrl(const char* url, char* out, size_t outSize);
