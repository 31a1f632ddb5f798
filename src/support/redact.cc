#include "support/redact.h"

#include <cstring>

#include "support/url_parts.h"

namespace {

// Appends `len` bytes of `text` to `out` at `*pos`, keeping room for the NUL.
// Returns false once something did not fit.
bool AppendCut(const char* text, size_t len, char* out, size_t outSize, size_t* pos) {
  for (; len > 0; --len) {
    if (*pos + 1 >= outSize) return false;
    out[(*pos)++] = *text++;
  }
  return true;
}

}  // namespace

bool FindUrlPassword(const char* url, size_t* begin, size_t* end) {
  UrlParts parts;
  SplitUrl(url, std::strlen(url), &parts);  // a malformed host still has its user-info
  if (!parts.password.present) return false;
  *begin = parts.password.begin;
  *end = parts.password.begin + parts.password.length;
  return true;
}

const char* WriteRedacted(const char* url, AppendPiece append, char* out, size_t outSize) {
  if (outSize == 0) return out;
  const size_t length = std::strlen(url);
  size_t pos = 0;
  size_t begin = 0;
  size_t end = 0;
  if (!FindUrlPassword(url, &begin, &end)) {
    append(url, length, out, outSize, &pos);
  } else if (append(url, begin, out, outSize, &pos) && append("***", 3, out, outSize, &pos)) {
    append(url + end, length - end, out, outSize, &pos);
  }
  out[pos] = '\0';
  return out;
}

const char* RedactUrl(const char* url, char* out, size_t outSize) {
  return WriteRedacted(url, AppendCut, out, outSize);
}
