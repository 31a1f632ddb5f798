#include "readers/link_scanner.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// Every keyword begins with "hr", "sr" or "ba" in some mix of cases. The
// fold of every byte but "A".."Z" is itself, so OR-ing 0x20 into each byte
// keeps every such start and lets few other bytes through; MatchKeyword
// looks at the candidates that pass.
inline bool MayStartKeyword(const unsigned char* at) {
  unsigned char first = at[0] | 0x20;
  unsigned char second = at[1] | 0x20;
  return ((first == 'h' || first == 's') && second == 'r') || (first == 'b' && second == 'a');
}

// The first candidate of `mask` (bit k for position `from` + k) that
// MatchKeyword takes, with the keyword in `*keyword`; `size` when none.
inline uint64_t MatchCandidates(const unsigned char* page, uint64_t from, uint64_t size,
                                uint32_t mask, const Keyword** keyword) {
  while (mask != 0) {
    uint64_t candidate = from + static_cast<uint64_t>(std::countr_zero(mask));
    *keyword = MatchKeyword(page, size, candidate);
    if (*keyword != nullptr) return candidate;
    mask &= mask - 1;
  }
  return size;
}

#if defined(__SSE2__)
// The candidates among the 16 positions from `at`, which has 17 bytes.
inline uint32_t Candidates16(const unsigned char* at) {
  const __m128i lower = _mm_set1_epi8(0x20);
  // Two overlapping loads: lane k of each holds bytes k and k+1.
  const __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lower);
  const __m128i second =
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), lower);
  const __m128i r = _mm_cmpeq_epi8(second, _mm_set1_epi8('r'));
  const __m128i hs = _mm_or_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('h')),
                                  _mm_cmpeq_epi8(first, _mm_set1_epi8('s')));
  const __m128i ba = _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('b')),
                                   _mm_cmpeq_epi8(second, _mm_set1_epi8('a')));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_and_si128(hs, r), ba)));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define VANDREL_SCAN_AVX2 1
// The same over 32 positions from `at`, which has 33 bytes, for processors
// with AVX2 (the caller asks).
[[gnu::target("avx2")]] uint64_t FindKeywordWide(const unsigned char* page, uint64_t from,
                                                 uint64_t size, const Keyword** keyword,
                                                 uint64_t* stopped) {
  const __m256i lower = _mm256_set1_epi8(0x20);
  const __m256i h = _mm256_set1_epi8('h');
  const __m256i s = _mm256_set1_epi8('s');
  const __m256i b = _mm256_set1_epi8('b');
  const __m256i r = _mm256_set1_epi8('r');
  const __m256i a = _mm256_set1_epi8('a');
  for (;;) {
    // The search alone, so that its constants stay in registers.
    uint32_t mask = 0;
    while (size - from >= 33) {
      const __m256i first = _mm256_or_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(page + from)), lower);
      const __m256i second = _mm256_or_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(page + from + 1)), lower);
      const __m256i hs =
          _mm256_or_si256(_mm256_cmpeq_epi8(first, h), _mm256_cmpeq_epi8(first, s));
      const __m256i hit = _mm256_or_si256(
          _mm256_and_si256(hs, _mm256_cmpeq_epi8(second, r)),
          _mm256_and_si256(_mm256_cmpeq_epi8(first, b), _mm256_cmpeq_epi8(second, a)));
      mask = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
      if (mask != 0) break;
      from += 32;
    }
    if (mask == 0) break;
    const uint64_t found = MatchCandidates(page, from, size, mask, keyword);
    if (found != size) return found;
    from += 32;
  }
  *stopped = from;
  return size;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// The first position from `from` on where a keyword begins, with the keyword
// in `*keyword`; `size` when there is none.
// This loop is where the time of a scan goes; please benchmark any change.
uint64_t FindKeyword(const unsigned char* page, uint64_t from, uint64_t size,
                     const Keyword** keyword) {
#if defined(VANDREL_SCAN_AVX2)
  if (size - from >= 33 && HasAvx2()) {
    const uint64_t found = FindKeywordWide(page, from, size, keyword, &from);
    if (found != size) return found;
  }
#endif
#if defined(__SSE2__)
  while (size - from >= 17) {
    const uint32_t mask = Candidates16(page + from);
    if (mask != 0) {
      const uint64_t found = MatchCandidates(page, from, size, mask, keyword);
      if (found != size) return found;
    }
    from += 16;
  }
#endif
  for (; from < size && size - from >= 2; ++from) {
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

// The first position from `j` on, before `end`, of a byte that may end a
// link text: a double quote, ">", NUL or "#"; `end` when there is none.
inline uint64_t NextTextStop(const unsigned char* page, uint64_t j, uint64_t end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i close = _mm_set1_epi8('>');
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i nul = _mm_setzero_si128();
  while (end - j >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + j));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, hash), _mm_cmpeq_epi8(bytes, nul)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return j + static_cast<uint64_t>(std::countr_zero(mask));
    j += 16;
  }
#endif
  for (; j < end; ++j) {
    const unsigned char byte = page[j];
    if (byte == '"' || byte == '>' || byte == '#' || byte == 0) return j;
  }
  return end;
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
  // The text's first 512 bytes lie before `limit`; a text that runs on
  // past them is too long.
  const uint64_t limit = size - begin > kMaxUrlLength ? begin + kMaxUrlLength : size;
  for (;;) {
    j = NextTextStop(page, j, limit);
    if (j == limit || EndsLinkText(page, begin, j, size)) break;
    ++j;
  }
  if (j == limit && limit < size && !EndsLinkText(page, begin, limit, size)) {
    occurrence->tooLong = true;
    occurrence->textEnd = occurrence->stretchEnd = limit;
    return true;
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
