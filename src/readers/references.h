// Character references in link texts ("&#45;", "&#x2D;", "&amp;"), which a
// page writes for bytes that it may not or need not write as they are.
#pragma once

#include <cstddef>

// True when the "#" at `hash` begins a numeric character reference in a link
// text that starts at `textBegin` and whose bytes end before `end`: the byte
// before the "#" lies in the text and is "&", and the bytes after it are a
// decimal digit, or "x" or "X" followed by a hexadecimal digit. Such a "#"
// belongs to the text; any other one begins its fragment.
bool HashBeginsReference(const unsigned char* textBegin, const unsigned char* hash,
                         const unsigned char* end);

// Writes `text` into `out` (`outSize` bytes) with its character references
// decoded, as a browser reads an attribute value:
// - "&#" decimal digits and "&#x" (or "&#X") hexadecimal digits, with or
//   without a closing ";", become the code point's UTF-8 bytes; 128 to 159
//   are read as the windows-1252 characters they stand for in pages, and 0,
//   surrogates and values above 0x10FFFF become U+FFFD;
// - "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" become "&", "<", ">",
//   "\"" and "'" (these need their ";");
// - every other byte, a lone "&" included, stays as it is.
// A "#" that a reference produced begins the fragment, which is dropped.
// Returns false, with `out` empty, when the result does not fit; it is never
// longer than `text`.
bool DecodeCharacterReferences(const char* text, char* out, size_t outSize);
