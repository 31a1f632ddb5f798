#include "support/printable.h"

#include <cstring>

#include "support/redact.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Writes the shown form of `length` bytes of `text` at `*pos` of `out`,
// keeping room for the NUL. Returns false once something did not fit.
bool AppendShown(const char* text, size_t length, char* out, size_t outSize, size_t* pos) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (IsControl(byte)) {
      if (outSize - *pos < 5) return false;
      out[(*pos)++] = '\\';
      out[(*pos)++] = 'x';
      out[(*pos)++] = kHexDigits[byte >> 4];
      out[(*pos)++] = kHexDigits[byte & 0x0F];
    } else {
      if (outSize - *pos < 2) return false;
      out[(*pos)++] = static_cast<char>(byte);
    }
  }
  return true;
}

}  // namespace

const char* PrintableText(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return out;
  size_t pos = 0;
  AppendShown(text, std::strlen(text), out, outSize, &pos);
  out[pos] = '\0';
  return out;
}

const char* ShowUrl(const char* url, char* out, size_t outSize) {
  return WriteRedacted(url, AppendShown, out, outSize);
}
