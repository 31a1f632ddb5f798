/*
 * Turns the part of a URL below the target into a name that can be stored, and finds the relative
 * path between two stored files. The two functions share no state, write only to the caller's
 * buffer and refuse a result that does not fit instead of cutting it. On refusal the buffer holds
 * an empty string, unless its size is 0, when it is not touched.
 */
#include "naming/portable_name.h"

#include <cstring>

namespace {

// Takes an unsigned char because a signed one would make bytes from 0x80 up negative and so below
// 0x20, and UTF-8 names would be escaped. "/" is absent here since its treatment depends on the
// position of the "?".
bool NeedsPortableEscape(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Local paths separate directories with "/", or with "\\" on Windows.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool EncodePortableName(const char* remainder, char* out, size_t outSize) {
  if (outSize == 0) return false;
  size_t length = 0;
  bool inQuery = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(remainder); *p != 0; ++p) {
    // A "/" of the query separates no directories.
    const bool escape = NeedsPortableEscape(*p) || (inQuery && *p == '/');
    if (*p == '?') inQuery = true;
    // ">=" keeps a byte for the NUL. With 8 bytes, "abcd?" needs 4 + 3 = 7 and fits, while
    // "abcde?" needs 8 and is refused.
    if (length + (escape ? 3 : 1) >= outSize) {
      out[0] = '\0';
      return false;
    }
    if (escape) {
      out[length++] = '%';
      out[length++] = kHexDigits[*p >> 4];
      out[length++] = kHexDigits[*p & 15];
    } else {
      out[length++] = static_cast<char>(*p);
    }
  }
  out[length] = '\0';
  return true;
}

bool RelativeLocalPath(const char* from, const char* to, char* out, size_t outSize) {
  if (outSize == 0) return false;
  out[0] = '\0';
  const size_t fromLength = std::strlen(from);
  const size_t toLength = std::strlen(to);
  // The length tests come first, since an empty path has no last character to read.
  if (fromLength == 0 || toLength == 0 || IsSeparator(from[fromLength - 1]) ||
      IsSeparator(to[toLength - 1])) {
    return false;
  }
  // The directories both paths share end at the last separator of their
  // common beginning.
  size_t shared = 0;
  // The end of `to` needs no test: its NUL differs from the current byte of `from` and is no
  // separator, so the loop stops there.
  for (size_t i = 0;
       from[i] != '\0' && (from[i] == to[i] || (IsSeparator(from[i]) && IsSeparator(to[i]))); ++i) {
    // Moving only at separators keeps "m/lib/" and "m/library/" from sharing more than "m/".
    if (IsSeparator(from[i])) shared = i + 1;
  }
  // Each separator left in `from` is one directory to climb: from "m/x/y/z/a.html" to
  // "m/x/q/b.css", "y/z/a.html" is left and gives "../../".
  size_t ups = 0;
  for (const char* p = from + shared; *p != '\0'; ++p) {
    if (IsSeparator(*p)) ++ups;
  }
  const size_t restLength = toLength - shared;
  // Tested before anything is written, so `out` is still the empty string set at the start.
  if (ups * 3 + restLength >= outSize) return false;
  char* w = out;
  for (size_t i = 0; i < ups; ++i, w += 3) std::memcpy(w, "../", 3);
  for (const char* p = to + shared; *p != '\0'; ++p) *w++ = IsSeparator(*p) ? '/' : *p;
  *w = '\0';
  return true;
}
