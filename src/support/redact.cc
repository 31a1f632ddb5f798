#include "support/redact.h"

#include <cstring>

namespace {

// Appends `len` bytes of `text` to `out` at `*pos`, keeping room for the NUL;
// what does not fit is dropped.
void AppendCut(char* out, size_t outSize, size_t* pos, const char* text, size_t len) {
  while (len > 0 && *pos + 1 < outSize) {
    out[(*pos)++] = *text++;
    --len;
  }
}

}  // namespace

bool FindUrlPassword(const char* url, size_t* begin, size_t* end) {
  const char* slashes = std::strstr(url, "//");
  if (slashes == nullptr) return false;
  const size_t start = static_cast<size_t>(slashes - url) + 2;
  const size_t authorityEnd = start + std::strcspn(url + start, "/?#");
  size_t at = authorityEnd;
  for (size_t i = start; i < authorityEnd; ++i) {
    if (url[i] == '@') at = i;
  }
  if (at == authorityEnd) return false;
  const void* colon = std::memchr(url + start, ':', at - start);
  if (colon == nullptr) return false;
  *begin = static_cast<size_t>(static_cast<const char*>(colon) - url) + 1;
  *end = at;
  return true;
}

const char* RedactUrl(const char* url, char* out, size_t outSize) {
  if (outSize == 0) return out;
  const size_t urlLen = std::strlen(url);
  size_t hide = 0;     // start of the password
  size_t hideEnd = 0;  // position of the "@" after it
  size_t pos = 0;
  if (!FindUrlPassword(url, &hide, &hideEnd)) {
    AppendCut(out, outSize, &pos, url, urlLen);
  } else {
    AppendCut(out, outSize, &pos, url, hide);
    AppendCut(out, outSize, &pos, "***", 3);
    AppendCut(out, outSize, &pos, url + hideEnd, urlLen - hideEnd);
  }
  out[pos] = '\0';
  return out;
}
