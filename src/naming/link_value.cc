#include "naming/link_value.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends to a caller's buffer, keeping room for the NUL; once something
// does not fit, nothing more is taken.
struct Writer {
  char* out;
  size_t size;
  size_t length = 0;
  bool full = false;

  void Put(const char* text, size_t n) {
    if (full || length + n >= size) {
      full = true;
      return;
    }
    std::memcpy(out + length, text, n);
    length += n;
  }
  void Put(char c) { Put(&c, 1); }
  void PutHex(unsigned char c) {
    const char escape[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
    Put(escape, 3);
  }
  bool Finish() {
    if (size == 0) return false;
    out[full ? 0 : length] = '\0';
    return !full;
  }
};

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True for the bytes that end an attribute value written without quotes.
bool EndsUnquotedValue(unsigned char c) {
  return c == ' ' || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`';
}

// True for the bytes that would end a part of a larger value: a srcset
// candidate, a refresh URL, a url() or a string of style text.
bool EndsValuePart(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '\'':
    case '(':
    case ')':
    case '\\':
    case '<':
    case '>':
    case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool EncodeRelativeReference(const char* path, const char* fragment, char* out, size_t outSize) {
  Writer w{out, outSize};
  // A ":" before the first "/" would make the name a scheme.
  const size_t firstSegment = std::strcspn(path, "/");
  if (std::memchr(path, ':', firstSegment) != nullptr) w.Put("./", 2);
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '%') {
      w.Put("%25", 3);
    } else if (*p == '?') {
      w.Put("%3F", 3);
    } else {
      w.Put(*p);
    }
  }
  if (fragment != nullptr) {
    w.Put('#');
    w.Put(fragment, std::strlen(fragment));
  }
  return w.Finish();
}

bool WriteLinkValue(const char* value, const ValueSlot& slot, char* out, size_t outSize) {
  const size_t length = std::strlen(value);
  ValueQuote quote = slot.quote;
  if (slot.whole && quote == ValueQuote::kNone) {
    bool needsQuotes = length == 0;
    for (size_t i = 0; i < length && !needsQuotes; ++i) {
      const unsigned char c = static_cast<unsigned char>(value[i]);
      needsQuotes = IsControl(c) || EndsUnquotedValue(c);
    }
    if (needsQuotes) quote = ValueQuote::kDouble;
  }
  const char quoteChar = quote == ValueQuote::kDouble ? '"' : '\'';
  Writer w{out, outSize};
  if (slot.whole && quote != ValueQuote::kNone) w.Put(quoteChar);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const bool edge = i == 0 || i + 1 == length;
    if (IsControl(c) || (!slot.whole && (EndsValuePart(c) || (c == ',' && edge)))) {
      w.PutHex(c);
    } else if (slot.inAttribute && c == '&') {
      w.Put("&amp;", 5);
    } else if (slot.inAttribute && quote == ValueQuote::kDouble && c == '"') {
      w.Put("&quot;", 6);
    } else if (slot.inAttribute && quote == ValueQuote::kSingle && c == '\'') {
      w.Put("&#39;", 5);
    } else {
      w.Put(static_cast<char>(c));
    }
  }
  if (slot.whole && quote != ValueQuote::kNone) w.Put(quoteChar);
  return w.Finish();
}
