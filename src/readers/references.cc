#include "readers/references.h"

#include <cstdint>
#include <cstring>

#include "readers/named_references.h"

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsAlphanumeric(unsigned char c) {
  return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What pages mean by the references 128 to 159 (windows-1252); 0 where that
// code page has no character, and the number stands for itself.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t CharacterOf(uint32_t number, bool overflowed) {
  if (overflowed || number == 0 || number > kMaxCodePoint ||
      (number >= 0xD800 && number <= 0xDFFF)) {
    return kReplacementCharacter;
  }
  if (number >= 0x80 && number <= 0x9F && kWindows1252[number - 0x80] != 0) {
    return kWindows1252[number - 0x80];
  }
  return number;
}

// The UTF-8 bytes of `c` into `bytes`; returns their count.
size_t EncodeUtf8(uint32_t c, unsigned char* bytes) {
  if (c < 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

// Reads the numeric reference whose "#" is at `hash` (HashBeginsReference
// holds for it) in a text that ends before `end`. Returns the position just
// after it, with the character.
const unsigned char* ReadNumericReference(const unsigned char* hash, const unsigned char* end,
                                          uint32_t* character) {
  const unsigned char* p = hash + 1;
  bool hex = *p == 'x' || *p == 'X';
  if (hex) ++p;
  uint32_t number = 0;
  bool overflowed = false;
  for (; p < end; ++p) {
    int digit = hex ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1);
    if (digit < 0) break;
    number = number * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (number > kMaxCodePoint) {
      overflowed = true;
      number = kMaxCodePoint + 1;  // stays out of range, and cannot wrap
    }
  }
  if (p < end && *p == ';') ++p;
  *character = CharacterOf(number, overflowed);
  return p;
}

struct BasicReference {
  const char* name;  // after the "&", with the ";"
  size_t length;
  char byte;
};

constexpr BasicReference kBasicReferences[] = {
    {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
};

// The longest name of the table, its ";" included.
constexpr size_t kLongestName = 32;
// The longest name of the legacy entries, which may go without ";".
constexpr size_t kLongestLegacyName = 6;

// Reads what begins at `p` in an attribute value that ends before `end`,
// as HTML's tokenizer reads it: a character reference or else one byte.
// Writes its bytes into `bytes` (7 bytes) and their count into `*count`,
// and returns the position after it.
const unsigned char* ReadAttributeUnit(const unsigned char* p, const unsigned char* end,
                                       unsigned char* bytes, size_t* count) {
  bytes[0] = *p;
  *count = 1;
  const unsigned char* next = p + 1;
  if (*p != '&' || next == end) return next;
  if (*next == '#') {
    if (!HashBeginsReference(p, next, end)) return next;
    uint32_t character;
    const unsigned char* after = ReadNumericReference(next, end, &character);
    *count = EncodeUtf8(character, bytes);
    return after;
  }
  // A name of the table. Names are letters and digits and, but for the
  // legacy ones, a ";": the run of letters and digits with its ";" may be
  // one, or the run alone. A legacy name that begins a longer run is
  // followed by a letter or a digit, which keeps it as written in an
  // attribute.
  size_t run = 0;
  while (next + run < end && run < kLongestName && IsAlphanumeric(next[run])) ++run;
  if (run == 0) return next;
  const NamedReference* found = nullptr;
  size_t length = run;
  if (next + run < end && next[run] == ';') {
    length = run + 1;
    found = FindNamedReference(next, length);
  }
  if (found == nullptr && run <= kLongestLegacyName) {
    length = run;
    found = FindNamedReference(next, length);
    // A "=" after it keeps it as written too ("?a=1&copy=2").
    if (found != nullptr && next + run < end && next[run] == '=') return next;
  }
  if (found == nullptr) return next;
  std::memcpy(bytes, found->value, found->valueLength);
  *count = found->valueLength;
  return next + length;
}

}  // namespace

bool HashBeginsReference(const unsigned char* textBegin, const unsigned char* hash,
                         const unsigned char* end) {
  if (hash <= textBegin || hash[-1] != '&' || end - hash < 2) return false;
  if (IsDigit(hash[1])) return true;
  return (hash[1] == 'x' || hash[1] == 'X') && end - hash >= 3 && HexValue(hash[2]) >= 0;
}

bool DecodeCharacterReferences(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return false;
  size_t length = std::strlen(text);
  // Most link texts hold no reference at all: they are copied as they are.
  if (std::memchr(text, '&', length) == nullptr) {
    if (length >= outSize) {
      out[0] = '\0';
      return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  size_t pos = 0;
  while (p < end) {
    unsigned char bytes[4];
    size_t count = 1;
    bytes[0] = *p;
    const unsigned char* next = p + 1;
    if (*p == '&' && next < end && *next == '#' && HashBeginsReference(p, next, end)) {
      uint32_t character;
      next = ReadNumericReference(next, end, &character);
      // A "#" of its own begins the fragment, as in any URL.
      if (character == '#') break;
      count = EncodeUtf8(character, bytes);
    } else if (*p == '&') {
      for (const BasicReference& named : kBasicReferences) {
        if (static_cast<size_t>(end - next) >= named.length &&
            std::memcmp(next, named.name, named.length) == 0) {
          bytes[0] = static_cast<unsigned char>(named.byte);
          next += named.length;
          break;
        }
      }
    }
    if (outSize - pos <= count) {
      out[0] = '\0';
      return false;
    }
    std::memcpy(out + pos, bytes, count);
    pos += count;
    p = next;
  }
  out[pos] = '\0';
  return true;
}

bool DecodeAttributeReferences(const char* text, size_t length, char* out, size_t outSize,
                               size_t* outLength) {
  if (outSize == 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  size_t pos = 0;
  while (p < end) {
    // The bytes up to the next "&" as they are.
    const void* amp = std::memchr(p, '&', static_cast<size_t>(end - p));
    const unsigned char* stop = amp == nullptr ? end : static_cast<const unsigned char*>(amp);
    const size_t plain = static_cast<size_t>(stop - p);
    if (outSize - pos <= plain) {
      out[0] = '\0';
      return false;
    }
    std::memcpy(out + pos, p, plain);
    pos += plain;
    p = stop;
    if (p == end) break;
    unsigned char bytes[7];
    size_t count;
    p = ReadAttributeUnit(p, end, bytes, &count);
    if (outSize - pos <= count) {
      out[0] = '\0';
      return false;
    }
    std::memcpy(out + pos, bytes, count);
    pos += count;
  }
  out[pos] = '\0';
  *outLength = pos;
  return true;
}

size_t WrittenOffset(const char* text, size_t length, size_t decoded, bool roundUp) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = begin + length;
  const unsigned char* p = begin;
  size_t pos = 0;
  while (p < end) {
    const void* amp = std::memchr(p, '&', static_cast<size_t>(end - p));
    const unsigned char* stop = amp == nullptr ? end : static_cast<const unsigned char*>(amp);
    // Up to the "&" a decoded byte is the byte written.
    const size_t plain = static_cast<size_t>(stop - p);
    if (decoded - pos <= plain) return static_cast<size_t>(p - begin) + (decoded - pos);
    pos += plain;
    p = stop;
    if (p == end) break;
    unsigned char bytes[7];
    size_t count;
    const unsigned char* next = ReadAttributeUnit(p, end, bytes, &count);
    // Within the reference's bytes: the reference.
    if (decoded < pos + count) return static_cast<size_t>((roundUp ? next : p) - begin);
    pos += count;
    p = next;
  }
  return length;
}
