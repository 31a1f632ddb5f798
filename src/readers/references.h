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

// Writes `text[0, length)`, an attribute value as written, into `out`
// (`outSize` bytes) as HTML's tokenizer reads it, and its length into
// `*outLength`:
// - numeric references as DecodeCharacterReferences reads them, except
//   that a "#" is a "#" like any other character;
// - every name of HTML's table (readers/named_references.h) with its ";",
//   and the legacy names without it ("&amp", "&nbsp"), except that a name
//   without ";" followed by a letter, a digit or "=" stays as written
//   ("&notit;", "?a=1&copy=2");
// - every other byte as it is.
// Returns false, with `out` empty, when the result does not fit; it may be
// longer than `text` ("&nLt;" is 6 bytes).
bool DecodeAttributeReferences(const char* text, size_t length, char* out, size_t outSize,
                               size_t* outLength);

// The offset in `text[0, length)`, an attribute value as written, of the
// byte that DecodeAttributeReferences makes the `decoded`-th byte of its
// result: for a byte that a reference gives, the reference's first byte,
// or the byte after it when `roundUp` (the end of a stretch of the decoded
// text). `length` for `decoded` at or past the result's end.
size_t WrittenOffset(const char* text, size_t length, size_t decoded, bool roundUp);
