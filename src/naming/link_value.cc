#include "naming/link_value.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What each byte is to WriteLinkValue, so that the bytes written as they
// are can be copied in runs.
enum : unsigned char {
  kControl = 1,        // dropped or refused by a URL parser: written "%XX"
  kEndsUnquoted = 2,   // ends an attribute value written without quotes
  kEndsPart = 4,       // ends a part of a larger value (a srcset candidate,
                       // a refresh URL, a url() or a string of style text)
  kComma = 8,          // ends a srcset candidate at a part's start or end
  kAmpersand = 16,     // begins a character reference in an attribute
  kDoubleQuote = 32,   // ends a double-quoted attribute value
  kSingleQuote = 64,   // ends a single-quoted attribute value
};

struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 0x20; ++c) of[c] = kControl;
    of[0x7F] = kControl;
    for (unsigned char c : {' ', '"', '\'', '=', '<', '>', '`'}) of[c] |= kEndsUnquoted;
    for (unsigned char c : {' ', '"', '\'', '(', ')', '\\', '<', '>', '`'}) of[c] |= kEndsPart;
    of[static_cast<unsigned char>(',')] |= kComma;
    of[static_cast<unsigned char>('&')] |= kAmpersand;
    of[static_cast<unsigned char>('"')] |= kDoubleQuote;
    of[static_cast<unsigned char>('\'')] |= kSingleQuote;
  }
};
constexpr ByteClasses kByteClasses;

unsigned char ClassOf(char c) { return kByteClasses.of[static_cast<unsigned char>(c)]; }

size_t ClassRunEnd(const char* value, size_t pos, size_t length, unsigned char special) {
  while (pos < length && (ClassOf(value[pos]) & special) == 0) ++pos;
  return pos;
}

// The end of the run of bytes from `pos` in `value[0, length)` that are
// written as they are: the first byte whose class is in `special`, or
// `length`. A value is mostly such bytes (a relative path), so 16 are
// tested at once against those that a whole attribute value writes
// otherwise: the control bytes, "&" and the quotes.
size_t PlainRunEnd(const char* value, size_t pos, size_t length, unsigned char special) {
#if defined(__SSE2__)
  if ((special & ~(kControl | kAmpersand | kDoubleQuote | kSingleQuote)) == 0) {
    const __m128i space = _mm_set1_epi8(' ' - 1);
    // A superset of the special bytes among the 16 at `at`; the bytewise
    // test below decides.
    const auto candidates = [&](size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + at));
      const __m128i controls = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
      const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
      const __m128i others = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')), quotes);
      return _mm_movemask_epi8(_mm_or_si128(controls, others)) != 0;
    };
    for (; pos + 16 <= length; pos += 16) {
      if (candidates(pos)) return ClassRunEnd(value, pos, length, special);
    }
    // The last bytes, tested in the one block that ends with them.
    if (pos < length && length >= 16 && !candidates(length - 16)) return length;
  }
#endif
  return ClassRunEnd(value, pos, length, special);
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
  return WriteLinkValue(value, std::strlen(value), slot, out, outSize);
}

bool WriteLinkValue(const char* value, size_t length, const ValueSlot& slot, char* out,
                    size_t outSize) {
  ValueQuote quote = slot.quote;
  if (slot.whole && quote == ValueQuote::kNone) {
    bool needsQuotes = length == 0;
    for (size_t i = 0; i < length && !needsQuotes; ++i) {
      needsQuotes = (ClassOf(value[i]) & (kControl | kEndsUnquoted)) != 0;
    }
    if (needsQuotes) quote = ValueQuote::kDouble;
  }
  // The classes of the bytes that are not written as they are here.
  unsigned char special = kControl;
  if (!slot.whole) special |= kEndsPart | kComma;
  if (slot.inAttribute) {
    special |= kAmpersand;
    if (quote == ValueQuote::kDouble) special |= kDoubleQuote;
    if (quote == ValueQuote::kSingle) special |= kSingleQuote;
  }
  const char quoteChar = quote == ValueQuote::kDouble ? '"' : '\'';
  Writer w{out, outSize};
  if (slot.whole && quote != ValueQuote::kNone) w.Put(quoteChar);
  size_t i = 0;
  while (i < length) {
    const size_t run = PlainRunEnd(value, i, length, special);
    w.Put(value + i, run - i);
    if (run == length) break;
    const unsigned char c = static_cast<unsigned char>(value[run]);
    const unsigned char byteClass = kByteClasses.of[c] & special;
    i = run + 1;
    if ((byteClass & (kControl | kEndsPart)) != 0) {
      w.PutHex(c);
    } else if ((byteClass & kComma) != 0) {
      // A comma inside the part is written as it is.
      if (run == 0 || run + 1 == length) {
        w.PutHex(c);
      } else {
        w.Put(static_cast<char>(c));
      }
    } else if ((byteClass & kAmpersand) != 0) {
      w.Put("&amp;", 5);
    } else if ((byteClass & kDoubleQuote) != 0) {
      w.Put("&quot;", 6);
    } else {
      w.Put("&#39;", 5);
    }
  }
  if (slot.whole && quote != ValueQuote::kNone) w.Put(quoteChar);
  return w.Finish();
}
