#include "readers/link_scanner.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "readers/references.h"
#include "support/limits.h"

const char* WrittenForm(LinkKind kind) {
  switch (kind) {
    case LinkKind::kHref:
      return "HREF";
    case LinkKind::kSrc:
      return "SRC";
    case LinkKind::kBackground:
      return "background";
  }
  return "HREF";
}

namespace {

struct Keyword {
  const char* lower;
  int length;
  LinkKind kind;
};

// In the order they are tested; each begins with a letter of its own.
constexpr Keyword kKeywords[] = {
    {"href", 4, LinkKind::kHref},
    {"src", 3, LinkKind::kSrc},
    {"background", 10, LinkKind::kBackground},
};

// The keywords' first letters differ, so at most one of them can match at
// `i`; the first byte picks the one to compare. Every keyword byte is a
// letter, and OR-ing 0x20 into a byte gives a lower-case letter only for
// that letter in either case, so the comparison folds as CompareFolded does.
const Keyword* MatchKeyword(const unsigned char* page, uint64_t size, uint64_t i) {
  const Keyword* keyword;
  switch (page[i] | 0x20) {
    case 'h':
      keyword = &kKeywords[0];
      break;
    case 's':
      keyword = &kKeywords[1];
      break;
    case 'b':
      keyword = &kKeywords[2];
      break;
    default:
      return nullptr;
  }
  const uint64_t length = static_cast<uint64_t>(keyword->length);
  if (size - i < length) return nullptr;
  for (uint64_t k = 1; k < length; ++k) {
    if ((page[i + k] | 0x20) != static_cast<unsigned char>(keyword->lower[k])) return nullptr;
  }
  return keyword;
}

// Every keyword begins with "hre", "src" or "bac" in some mix of cases. The
// fold of every byte but "A".."Z" is itself, so OR-ing 0x20 into each byte
// keeps every such start and lets few other bytes through.
inline bool MayStartKeyword(const unsigned char* at) {
  unsigned char first = at[0] | 0x20;
  unsigned char second = at[1] | 0x20;
  unsigned char third = at[2] | 0x20;
  return (first == 'h' && second == 'r' && third == 'e') ||
         (first == 's' && second == 'r' && third == 'c') ||
         (first == 'b' && second == 'a' && third == 'c');
}

// The first position from `from` on where a keyword begins, with the keyword
// in `*keyword`; `size` when there is none.
// This loop is where the time of a scan goes; please benchmark any change.
uint64_t FindKeyword(const unsigned char* page, uint64_t from, uint64_t size,
                     const Keyword** keyword) {
#if defined(__SSE2__)
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i b = _mm_set1_epi8('b');
  const __m128i c = _mm_set1_epi8('c');
  const __m128i e = _mm_set1_epi8('e');
  const __m128i h = _mm_set1_epi8('h');
  const __m128i r = _mm_set1_epi8('r');
  const __m128i s = _mm_set1_epi8('s');
  // Three overlapping loads: lane k of each holds bytes k, k+1 and k+2.
  while (size - from >= 18) {
    __m128i first =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from)), lower);
    __m128i second =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from + 1)), lower);
    __m128i third =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from + 2)), lower);
    __m128i href = _mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(third, e));
    __m128i src = _mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(third, c));
    __m128i back = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, b), _mm_cmpeq_epi8(second, a)),
                                 _mm_cmpeq_epi8(third, c));
    __m128i hit =
        _mm_or_si128(_mm_and_si128(_mm_or_si128(href, src), _mm_cmpeq_epi8(second, r)), back);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      uint64_t candidate = from + static_cast<uint64_t>(std::countr_zero(mask));
      *keyword = MatchKeyword(page, size, candidate);
      if (*keyword != nullptr) return candidate;
      mask &= mask - 1;
    }
    from += 16;
  }
#endif
  for (; from < size && size - from >= 3; ++from) {
    if (MayStartKeyword(page + from)) {
      *keyword = MatchKeyword(page, size, from);
      if (*keyword != nullptr) return from;
    }
  }
  return size;
}

// True when the byte at `j` ends the link text that began at `begin`: a
// double quote, ">", NUL, or a "#" that begins its fragment rather than a
// numeric character reference such as "&#45;".
inline bool EndsLinkText(const unsigned char* page, uint64_t begin, uint64_t j, uint64_t size) {
  unsigned char byte = page[j];
  if (byte == '#') return !HashBeginsReference(page + begin, page + j, page + size);
  return byte == '"' || byte == '>' || byte == 0;
}

// Reads the attribute value introduced by `keyword` at `i` into
// `occurrence`. Returns false when there is none: no value, or an empty one.
bool ReadLinkValue(const unsigned char* page, uint64_t size, uint64_t i, const Keyword* keyword,
                   LinkOccurrence* occurrence) {
  uint64_t j = i + static_cast<uint64_t>(keyword->length);
  if (j >= size || (page[j] != ' ' && page[j] != '=')) return false;
  for (++j; j < size && (page[j] == ' ' || page[j] == '='); ++j) {
  }
  if (j >= size) return false;
  bool quoted = page[j] == '"';
  if (quoted) {
    for (++j; j < size && page[j] == ' '; ++j) {
    }
  }
  uint64_t begin = j;
  occurrence->kind = keyword->kind;
  occurrence->begin = i;
  occurrence->textBegin = begin;
  for (; j < size && !EndsLinkText(page, begin, j, size); ++j) {
    if (j - begin == kMaxUrlLength) {
      occurrence->tooLong = true;
      occurrence->textEnd = occurrence->stretchEnd = j;
      return true;
    }
  }
  if (j == begin) return false;
  occurrence->tooLong = false;
  occurrence->textEnd = j;
  occurrence->stretchEnd = j;
  if (quoted && j < size && (page[j] == '"' || page[j] == '#')) {
    const void* quote = std::memchr(page + j, '"', static_cast<size_t>(size - j));
    if (quote != nullptr) {
      occurrence->stretchEnd =
          static_cast<uint64_t>(static_cast<const unsigned char*>(quote) - page) + 1;
    }
  }
  return true;
}

}  // namespace

bool FindNextLink(const unsigned char* page, uint64_t from, uint64_t size,
                  LinkOccurrence* occurrence) {
  if (from >= size) return false;
  for (uint64_t i = from;; ++i) {
    const Keyword* keyword = nullptr;
    i = FindKeyword(page, i, size, &keyword);
    if (i >= size) return false;
    if (ReadLinkValue(page, size, i, keyword, occurrence)) return true;
  }
}
