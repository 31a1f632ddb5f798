// Texts as they are shown on the terminal: control bytes made visible, and
// URLs with their passwords hidden as well.
#pragma once

#include <cstddef>

// Room for the shown form of a text of `length` characters: every byte may
// become a four-character escape.
constexpr size_t ShownSize(size_t length) { return 4 * length + 1; }

// Copies `text` into `out` (`outSize` bytes, always NUL-terminated) with
// every byte 0x01-0x1F and 0x7F written as "\xNN" (two upper-case
// hexadecimal digits) and every other byte as it is. A text that does not
// fit is cut before the first byte or escape that would not fit whole.
// Returns `out`.
const char* PrintableText(const char* text, char* out, size_t outSize);

// PrintableText of `url` with the password of its user-info part shown as
// "***", as RedactUrl hides it.
const char* ShowUrl(const char* url, char* out, size_t outSize);
