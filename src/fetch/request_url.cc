#include "fetch/request_url.h"

#include <cstring>

#include "support/url_parts.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool NeedsEncoding(unsigned char byte) {
  if (byte <= 0x20 || byte >= 0x7F) return true;
  return std::strchr("\"<>\\^`{|}", byte) != nullptr;
}

// Where the path of `url` begins: just after its authority, or at 0 when it
// has none.
size_t PathStart(const char* url) {
  UrlParts parts;
  SplitUrl(url, std::strlen(url), &parts);  // the internet library judges the authority
  return parts.path.begin;
}

}  // namespace

bool EncodeRequestUrl(const char* url, char* out, size_t outSize) {
  if (outSize == 0) return false;
  size_t pathStart = PathStart(url);
  if (pathStart >= outSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, url, pathStart);
  size_t pos = pathStart;
  for (const char* p = url + pathStart; *p != '\0'; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    size_t needed = NeedsEncoding(byte) ? 3 : 1;
    if (outSize - pos <= needed) {
      out[0] = '\0';
      return false;
    }
    if (needed == 3) {
      out[pos++] = '%';
      out[pos++] = kHexDigits[byte >> 4];
      out[pos++] = kHexDigits[byte & 0x0F];
    } else {
      out[pos++] = static_cast<char>(byte);
    }
  }
  out[pos] = '\0';
  return true;
}
