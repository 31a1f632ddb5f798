// Hiding of secrets in texts that are printed.
#pragma once

#include <cstddef>

// Finds the password of a user-info part ("scheme://user:password@host/...")
// of `url`: true with [`*begin`, `*end`) the password's bytes (possibly
// none), false when `url` has no such part. The parts are SplitUrl's
// (support/url_parts.h): the user-info part ends at the last "@" before the
// first "/", "?" or "#" after the first "//"; the password begins after its
// first ":".
bool FindUrlPassword(const char* url, size_t* begin, size_t* end);

// Writes `length` bytes of `text` at `*pos` of `out` (`outSize` bytes) in
// some form, keeping room for the NUL; false once something did not fit.
using AppendPiece = bool (*)(const char* text, size_t length, char* out, size_t outSize,
                             size_t* pos);

// Writes `url` through `append` into `out` (`outSize` bytes, always
// NUL-terminated) with the password of its user-info part written as "***";
// the writing stops at the first piece that does not fit. Returns `out`.
const char* WriteRedacted(const char* url, AppendPiece append, char* out, size_t outSize);

// Copies `url` into `out` (`outSize` bytes, always NUL-terminated) with the
// password of a user-info part ("scheme://user:password@host/...") replaced
// by "***". Texts without such a password are copied unchanged. A text that
// does not fit is cut. Returns `out`.
const char* RedactUrl(const char* url, char* out, size_t outSize);
