#include "readers/html_links.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "readers/references.h"
#include "support/fold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Element : unsigned char {
  kOther,
  kA,
  kArea,
  kLink,
  kBase,
  kImg,
  kScript,
  kIframe,
  kFrame,
  kEmbed,
  kAudio,
  kVideo,
  kSource,
  kTrack,
  kInput,
  kObject,
  kBody,
  kTable,
  kTd,
  kTh,
  kMeta,
  kStyle,
  kTextarea,
  kTitle,
  kXmp,
  kNoembed,
  kNoframes,
  kNoscript,
  kPlaintext,
  kSvg,
  kMath,
  // Only in foreign content (kForeignElements):
  kForeignObject,
  kDesc,
  kMathText,  // mi, mo, mn, ms and mtext
  kBreakout,  // an HTML element that ends foreign content
};

struct Name {
  const char* text;
  unsigned char length;
  unsigned char id;
};

// Sorted by length, for NameTable.
constexpr Name kElements[] = {
    {"a", 1, kA},
    {"td", 2, kTd},
    {"th", 2, kTh},
    {"img", 3, kImg},
    {"xmp", 3, kXmp},
    {"svg", 3, kSvg},
    {"area", 4, kArea},
    {"link", 4, kLink},
    {"base", 4, kBase},
    {"body", 4, kBody},
    {"meta", 4, kMeta},
    {"math", 4, kMath},
    {"frame", 5, kFrame},
    {"embed", 5, kEmbed},
    {"audio", 5, kAudio},
    {"video", 5, kVideo},
    {"track", 5, kTrack},
    {"input", 5, kInput},
    {"table", 5, kTable},
    {"style", 5, kStyle},
    {"title", 5, kTitle},
    {"script", 6, kScript},
    {"iframe", 6, kIframe},
    {"source", 6, kSource},
    {"object", 6, kObject},
    {"noembed", 7, kNoembed},
    {"textarea", 8, kTextarea},
    {"noframes", 8, kNoframes},
    {"noscript", 8, kNoscript},
    {"plaintext", 9, kPlaintext},
};

// The names that foreign content (<svg> and <math>) reads besides those of
// kElements: the elements whose content is HTML, and the HTML elements
// that end it (with body, embed, img, meta and table of kElements).
constexpr Name kForeignElements[] = {
    {"b", 1, kBreakout},           {"i", 1, kBreakout},
    {"p", 1, kBreakout},           {"s", 1, kBreakout},
    {"u", 1, kBreakout},           {"br", 2, kBreakout},
    {"dd", 2, kBreakout},          {"dl", 2, kBreakout},
    {"dt", 2, kBreakout},          {"em", 2, kBreakout},
    {"h1", 2, kBreakout},          {"h2", 2, kBreakout},
    {"h3", 2, kBreakout},          {"h4", 2, kBreakout},
    {"h5", 2, kBreakout},          {"h6", 2, kBreakout},
    {"hr", 2, kBreakout},          {"li", 2, kBreakout},
    {"ol", 2, kBreakout},          {"tt", 2, kBreakout},
    {"ul", 2, kBreakout},          {"mi", 2, kMathText},
    {"mo", 2, kMathText},          {"mn", 2, kMathText},
    {"ms", 2, kMathText},          {"big", 3, kBreakout},
    {"div", 3, kBreakout},         {"pre", 3, kBreakout},
    {"sub", 3, kBreakout},         {"sup", 3, kBreakout},
    {"var", 3, kBreakout},         {"code", 4, kBreakout},
    {"head", 4, kBreakout},        {"menu", 4, kBreakout},
    {"nobr", 4, kBreakout},        {"ruby", 4, kBreakout},
    {"span", 4, kBreakout},        {"desc", 4, kDesc},
    {"small", 5, kBreakout},       {"mtext", 5, kMathText},
    {"center", 6, kBreakout},      {"strong", 6, kBreakout},
    {"strike", 6, kBreakout},      {"listing", 7, kBreakout},
    {"blockquote", 10, kBreakout}, {"foreignobject", 13, kForeignObject},
};

constexpr Name kAttributes[] = {
    {"src", 3, kAttrSrc},
    {"rel", 3, kAttrRel},
    {"href", 4, kAttrHref},
    {"data", 4, kAttrData},
    {"style", 5, kAttrStyle},
    {"srcset", 6, kAttrSrcset},
    {"poster", 6, kAttrPoster},
    {"content", 7, kAttrContent},
    {"background", 10, kAttrBackground},
    {"http-equiv", 10, kAttrHttpEquiv},
};

constexpr const char* kAttributeNames[kHtmlAttributeCount] = {
    "href",       "src",     "srcset", "poster", "data",
    "background", "content", "style",  "rel",    "http-equiv",
};

// The bytes that end names and values in a tag.
enum : unsigned char {
  kBlankByte = 1,     // HTML's whitespace; a carriage return counts as the
                      // line feed that the browser's input stream makes of it
  kEndsTagName = 2,   // a blank, "/" or ">"
  kEndsAttrName = 4,  // a blank, "/", ">" or "="
  kEndsUnquoted = 8,  // a blank or ">"
};

struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    constexpr unsigned char kBlanks[] = {' ', '\t', '\n', '\r', '\f'};
    for (unsigned char c : kBlanks)
      of[c] = kBlankByte | kEndsTagName | kEndsAttrName | kEndsUnquoted;
    of['/'] = kEndsTagName | kEndsAttrName;
    of['>'] = kEndsTagName | kEndsAttrName | kEndsUnquoted;
    of['='] = kEndsAttrName;
  }
};
constexpr ByteClasses kByteClasses;

bool Is(unsigned char c, unsigned char byteClass) { return (kByteClasses.of[c] & byteClass) != 0; }

bool IsHtmlBlank(unsigned char c) { return Is(c, kBlankByte); }

bool IsAsciiAlpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool EqualsFolded(const unsigned char* text, size_t length, const char* name, size_t nameLength) {
  if (length != nameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldTable[text[i]] != static_cast<unsigned char>(name[i])) return false;
  }
  return true;
}

// The names of a table by length: those of length n begin at first[n],
// and bit (c & 31) of initials[n] is set when one begins with c. Every tag
// and attribute name is looked up, so most are turned away by their length
// and first byte, and only the few names left are compared.
constexpr size_t kLongestName = 13;
template <size_t N>
struct NameTable {
  const Name* names;
  unsigned char first[kLongestName + 2];
  uint32_t initials[kLongestName + 1];
  constexpr explicit NameTable(const Name (&table)[N]) : names(table), first(), initials() {
    size_t i = 0;
    for (size_t length = 0; length <= kLongestName + 1; ++length) {
      while (i < N && table[i].length < length) ++i;
      first[length] = static_cast<unsigned char>(i);
    }
    for (const Name& name : table) {
      initials[name.length] |= uint32_t{1} << (static_cast<unsigned char>(name.text[0]) & 31);
    }
  }
  int Find(const unsigned char* text, size_t length, int none) const {
    if (length == 0 || length > kLongestName) return none;
    const unsigned char initial = FoldTable[text[0]];
    if ((initials[length] & (uint32_t{1} << (initial & 31))) == 0) return none;
    for (size_t i = first[length]; i < first[length + 1]; ++i) {
      if (static_cast<unsigned char>(names[i].text[0]) == initial &&
          EqualsFolded(text, length, names[i].text, length)) {
        return names[i].id;
      }
    }
    return none;
  }
};
constexpr NameTable<sizeof kElements / sizeof kElements[0]> kElementTable(kElements);
constexpr NameTable<sizeof kAttributes / sizeof kAttributes[0]> kAttributeTable(kAttributes);
constexpr NameTable<sizeof kForeignElements / sizeof kForeignElements[0]> kForeignTable(
    kForeignElements);

bool IsRawTextElement(unsigned char element) {
  switch (element) {
    case kScript:
    case kStyle:
    case kTextarea:
    case kTitle:
    case kXmp:
    case kIframe:
    case kNoembed:
    case kNoframes:
    case kNoscript:
      return true;
    default:
      return false;
  }
}

// The position of the first byte of `byteClass` at or after `pos`, or
// `size`: the end of a name or of an unquoted value. Four bytes are tested
// a step where the page goes on, without a bound check for each.
[[gnu::always_inline]] inline size_t FindClassByte(const unsigned char* p, size_t pos, size_t size,
                                                   unsigned char byteClass) {
  for (; pos + 4 <= size; pos += 4) {
    if (Is(p[pos], byteClass)) return pos;
    if (Is(p[pos + 1], byteClass)) return pos + 1;
    if (Is(p[pos + 2], byteClass)) return pos + 2;
    if (Is(p[pos + 3], byteClass)) return pos + 3;
  }
  while (pos < size && !Is(p[pos], byteClass)) ++pos;
  return pos;
}

size_t SkipBlanks(const unsigned char* p, size_t pos, size_t end) {
  while (pos < end && IsHtmlBlank(p[pos])) ++pos;
  return pos;
}

// The position of the first `c` at or after `pos`, or `size`. Most
// distances in markup are a few bytes (to the next "<", to a value's closing
// quote), where a library call costs more than the search: the first 64
// bytes are searched inline, 16 at a time.
[[gnu::always_inline]] inline size_t Find(const unsigned char* p, size_t pos, size_t size,
                                          unsigned char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  for (int block = 0; block < 4 && pos + 16 <= size; ++block, pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    if (hits != 0) return pos + static_cast<size_t>(std::countr_zero(hits));
  }
#endif
  if (pos >= size) return size;
  const void* found = std::memchr(p + pos, c, size - pos);
  return found == nullptr ? size
                          : static_cast<size_t>(static_cast<const unsigned char*>(found) - p);
}

// Where a tag ends: the position after its ">", or 0 when the page ends
// inside it; and whether that ">" follows a "/" between attributes
// ("<svg/>").
struct TagEnd {
  size_t next;
  bool selfClosing;
};

// Reads a tag's attributes from `pos` (just after its name) through its
// ">", keeping the first of each name the scan looks at in `attributes` and
// its bit in `*present`.
[[gnu::always_inline]] inline TagEnd ReadAttributes(const unsigned char* p, size_t pos, size_t size,
                                                    HtmlAttribute* attributes,
                                                    unsigned short* present) {
  for (;;) {
    pos = SkipBlanks(p, pos, size);
    if (pos >= size) return TagEnd{0, false};
    if (p[pos] == '/') {
      ++pos;
      if (pos < size && p[pos] == '>') return TagEnd{pos + 1, true};
      continue;
    }
    if (p[pos] == '>') return TagEnd{pos + 1, false};
    // An attribute name: its first byte may be anything, "=" too.
    const size_t nameBegin = pos++;
    pos = FindClassByte(p, pos, size, kEndsAttrName);
    const int id = kAttributeTable.Find(p + nameBegin, pos - nameBegin, kHtmlAttributeCount);
    HtmlAttribute attribute{nameBegin, pos, pos, ValueQuote::kNone};
    // Most names are followed by "=" and a quote, without blanks.
    if (pos >= size) return TagEnd{0, false};
    if (p[pos] != '=') pos = SkipBlanks(p, pos, size);
    if (pos >= size) return TagEnd{0, false};
    if (p[pos] == '=') {
      ++pos;
      if (pos < size && IsHtmlBlank(p[pos])) pos = SkipBlanks(p, pos, size);
      if (pos >= size) return TagEnd{0, false};
      const unsigned char c = p[pos];
      if (c == '"' || c == '\'') {
        attribute.quote = c == '"' ? ValueQuote::kDouble : ValueQuote::kSingle;
        attribute.valueBegin = pos + 1;
        const size_t close = Find(p, pos + 1, size, c);
        if (close >= size) return TagEnd{0, false};
        attribute.valueEnd = close;
        pos = close + 1;
      } else if (c != '>') {
        attribute.valueBegin = pos;
        pos = FindClassByte(p, pos, size, kEndsUnquoted);
        attribute.valueEnd = pos;
      } else {
        attribute.valueBegin = attribute.valueEnd = pos;
      }
    }
    if (id != kHtmlAttributeCount && (*present & (1u << id)) == 0) {
      *present |= static_cast<unsigned short>(1u << id);
      attributes[id] = attribute;
    }
  }
}

// True when the space-separated `rel` value names something the page needs
// to be shown.
bool RelNamesResource(const unsigned char* p, size_t begin, size_t end) {
  size_t pos = begin;
  while (pos < end) {
    pos = SkipBlanks(p, pos, end);
    const size_t word = pos;
    while (pos < end && !IsHtmlBlank(p[pos])) ++pos;
    const size_t length = pos - word;
    if (EqualsFolded(p + word, length, "stylesheet", 10) ||
        EqualsFolded(p + word, length, "icon", 4) || EqualsFolded(p + word, length, "preload", 7)) {
      return true;
    }
  }
  return false;
}

// Finds the URL of a refresh's content value `p[begin, end)`, "N; url=...",
// as a browser reads it. Returns false when there is none.
bool FindRefreshUrl(const unsigned char* p, size_t begin, size_t end, size_t* urlBegin,
                    size_t* urlEnd) {
  size_t pos = SkipBlanks(p, begin, end);
  const size_t digits = pos;
  while (pos < end && p[pos] >= '0' && p[pos] <= '9') ++pos;
  if (pos == digits && (pos >= end || p[pos] != '.')) return false;
  while (pos < end && ((p[pos] >= '0' && p[pos] <= '9') || p[pos] == '.')) ++pos;
  if (pos >= end) return false;
  if (p[pos] != ';' && p[pos] != ',' && !IsHtmlBlank(p[pos])) return false;
  pos = SkipBlanks(p, pos, end);
  if (pos < end && (p[pos] == ';' || p[pos] == ',')) pos = SkipBlanks(p, pos + 1, end);
  size_t url = pos;
  if (pos + 3 <= end && EqualsFolded(p + pos, 3, "url", 3)) {
    size_t after = SkipBlanks(p, pos + 3, end);
    if (after < end && p[after] == '=') url = SkipBlanks(p, after + 1, end);
  }
  // "url" (or its start) without "=" is the URL's own beginning.
  size_t last = end;
  if (url < end && (p[url] == '"' || p[url] == '\'')) {
    const void* quote = std::memchr(p + url + 1, p[url], end - url - 1);
    if (quote != nullptr) last = static_cast<size_t>(static_cast<const unsigned char*>(quote) - p);
    ++url;
  }
  // A URL parser drops the control bytes and blanks around it.
  while (url < last && p[url] <= 0x20) ++url;
  while (last > url && p[last - 1] <= 0x20) --last;
  if (url == last) return false;
  *urlBegin = url;
  *urlEnd = last;
  return true;
}

// The next srcset candidate's URL at or after `*pos` in `p[*pos, end)`;
// `*pos` moves past the candidate. Returns false when there is none.
bool NextSrcsetCandidate(const unsigned char* p, size_t* pos, size_t end, size_t* urlBegin,
                         size_t* urlEnd) {
  size_t i = *pos;
  while (i < end && (IsHtmlBlank(p[i]) || p[i] == ',')) ++i;
  if (i >= end) {
    *pos = end;
    return false;
  }
  const size_t begin = i;
  while (i < end && !IsHtmlBlank(p[i])) ++i;
  size_t last = i;
  if (p[last - 1] == ',') {
    // Commas that end the URL end the candidate, which has no descriptors.
    while (last > begin && p[last - 1] == ',') --last;
  } else {
    // Descriptors run to a "," outside parentheses.
    bool inParens = false;
    for (; i < end; ++i) {
      if (p[i] == '(') {
        inParens = true;
      } else if (p[i] == ')') {
        inParens = false;
      } else if (p[i] == ',' && !inParens) {
        ++i;
        break;
      }
    }
  }
  *pos = i;
  *urlBegin = begin;
  *urlEnd = last;
  return true;
}

// The end of a raw-text element's text that begins at `pos`: the "<" of the
// first "</name" followed by a byte that can end a tag name, or `size`.
size_t RawTextEnd(const unsigned char* p, size_t pos, size_t size, size_t nameBegin,
                  size_t nameLength) {
  while (pos < size) {
    const void* found = std::memchr(p + pos, '<', size - pos);
    if (found == nullptr) return size;
    const size_t lt = static_cast<size_t>(static_cast<const unsigned char*>(found) - p);
    const size_t after = lt + 2 + nameLength;
    if (after < size && p[lt + 1] == '/') {
      bool same = true;
      for (size_t i = 0; i < nameLength && same; ++i) {
        same = FoldTable[p[lt + 2 + i]] == FoldTable[p[nameBegin + i]];
      }
      if (same && (IsHtmlBlank(p[after]) || p[after] == '/' || p[after] == '>')) return lt;
    }
    pos = lt + 1;
  }
  return size;
}

// True when `p[pos, size)` begins with "script", in any case, and a byte
// that can end a tag name.
bool IsScriptNameAt(const unsigned char* p, size_t pos, size_t size) {
  if (pos + 6 >= size) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (FoldTable[p[pos + i]] != static_cast<unsigned char>("script"[i])) return false;
  }
  const unsigned char after = p[pos + 6];
  return IsHtmlBlank(after) || after == '/' || after == '>';
}

// The end of a script's text that begins at `pos`: the "<" of its
// "</script", or `size`. As in HTML's tokenizer, a "<!--" in it begins an
// escaped part that "-->" ends, and within that a "<script" begins a part
// that is read as text up to a "</script" of its own.
size_t ScriptTextEnd(const unsigned char* p, size_t pos, size_t size) {
  enum { kData, kEscaped, kDoubleEscaped } state = kData;
  while (pos < size) {
    if (state == kData) {
      const size_t lt = Find(p, pos, size, '<');
      if (lt + 1 >= size) return size;
      if (p[lt + 1] == '/' && IsScriptNameAt(p, lt + 2, size)) return lt;
      pos = lt + 1;
      if (lt + 3 < size && p[lt + 1] == '!' && p[lt + 2] == '-' && p[lt + 3] == '-') {
        // "<!--" and then "-->" on its dashes ("<!-->") go back at once.
        pos = lt + 4;
        while (pos < size && p[pos] == '-') ++pos;
        if (pos < size && p[pos] == '>') {
          ++pos;
        } else {
          state = kEscaped;
        }
      }
      continue;
    }
    // The escaped parts: what matters is "-->" and "<".
    while (pos < size && p[pos] != '-' && p[pos] != '<') ++pos;
    if (pos >= size) return size;
    if (p[pos] == '-') {
      const size_t dashes = pos;
      while (pos < size && p[pos] == '-') ++pos;
      if (pos - dashes >= 2 && pos < size && p[pos] == '>') {
        state = kData;
        ++pos;
      }
      continue;
    }
    const size_t lt = pos++;
    if (lt + 1 < size && p[lt + 1] == '/' && IsScriptNameAt(p, lt + 2, size)) {
      if (state == kEscaped) return lt;
      state = kEscaped;
      pos = lt + 8;
    } else if (state == kEscaped && IsScriptNameAt(p, lt + 1, size)) {
      state = kDoubleEscaped;
      pos = lt + 7;
    }
  }
  return size;
}

// The end of a comment whose "<!--" begins at `pos`.
size_t CommentEnd(const unsigned char* p, size_t pos, size_t size) {
  pos += 4;
  if (pos < size && p[pos] == '>') return pos + 1;
  if (pos + 1 < size && p[pos] == '-' && p[pos + 1] == '>') return pos + 2;
  while (pos < size) {
    const void* found = std::memchr(p + pos, '-', size - pos);
    if (found == nullptr) return size;
    const size_t dash = static_cast<size_t>(static_cast<const unsigned char*>(found) - p);
    if (dash + 2 < size && p[dash + 1] == '-') {
      if (p[dash + 2] == '>') return dash + 3;
      if (p[dash + 2] == '!' && dash + 3 < size && p[dash + 3] == '>') return dash + 4;
    }
    pos = dash + 1;
  }
  return size;
}

// True for the attributes that hold a link of `element`.
bool HoldsLink(unsigned char element, int id) {
  switch (id) {
    case kAttrHref:
      return element == kA || element == kArea || element == kLink || element == kBase;
    case kAttrSrc:
      switch (element) {
        case kImg:
        case kScript:
        case kIframe:
        case kFrame:
        case kEmbed:
        case kAudio:
        case kVideo:
        case kSource:
        case kTrack:
        case kInput:
          return true;
        default:
          return false;
      }
    case kAttrSrcset:
      return element == kImg || element == kSource;
    case kAttrPoster:
      return element == kVideo;
    case kAttrData:
      return element == kObject;
    case kAttrBackground:
      return element == kBody || element == kTable || element == kTd || element == kTh;
    case kAttrContent:
      return element == kMeta;
    case kAttrStyle:
      return true;
    default:
      return false;
  }
}

// True when the tokenizer reads foreign content: the innermost of the
// elements that the scan keeps is <svg> or <math>.
bool InForeignContent(const HtmlLinkScan& scan) {
  if (scan.foreignDepth == 0) return false;
  const unsigned char top = scan.foreign[scan.foreignDepth - 1];
  return top == kSvg || top == kMath;
}

// The element a tag's name names in foreign content: an HTML element that
// ends it is kBreakout.
unsigned char ForeignElement(const unsigned char* name, size_t length, unsigned char element) {
  switch (element) {
    case kBody:
    case kEmbed:
    case kImg:
    case kMeta:
    case kTable:
      return kBreakout;
    case kOther:
      return static_cast<unsigned char>(kForeignTable.Find(name, length, kOther));
    default:
      return element;
  }
}

// Follows a tag in foreign content, or one that begins it, in the
// elements the scan keeps: <svg> and <math> open foreign content, the
// elements of SVG and MathML that hold HTML open HTML again, and their end
// tags close them; an HTML element in foreign content ends it. Returns true
// when the tag is read as foreign content's (no raw text follows it).
bool FollowForeignContent(HtmlLinkScan* scan, unsigned char element, bool endTag,
                          bool selfClosing) {
  const bool foreign = InForeignContent(*scan);
  if (element == kBreakout && foreign) {
    while (InForeignContent(*scan)) --scan->foreignDepth;
    return false;
  }
  if (endTag) {
    // An end tag closes the innermost element of its name among the kept
    // ones that foreign content holds, or an element holding HTML.
    for (size_t i = scan->foreignDepth; i > 0; --i) {
      const unsigned char kept = scan->foreign[i - 1];
      if (kept == element) {
        scan->foreignDepth = static_cast<unsigned char>(i - 1);
        break;
      }
      if (kept != kSvg && kept != kMath) break;
    }
    return foreign;
  }
  const unsigned char root = foreign ? scan->foreign[scan->foreignDepth - 1] : 0;
  const bool opens =
      element == kSvg || element == kMath ||
      (root == kSvg && (element == kForeignObject || element == kDesc || element == kTitle)) ||
      (root == kMath && element == kMathText);
  if (opens && !selfClosing && scan->foreignDepth < sizeof scan->foreign) {
    scan->foreign[scan->foreignDepth++] = element;
  }
  return foreign;
}

// Reads the tag at `lt` (a "<" followed by a letter, or "</" and a letter)
// into `scan`; a start tag's link attributes are put in page order for
// giving out. Returns the position after the tag, or 0 when the page ends
// inside it.
size_t ReadTag(HtmlLinkScan* scan, size_t lt) {
  const unsigned char* p = scan->page;
  const size_t size = scan->size;
  const bool endTag = p[lt + 1] == '/';
  size_t pos = lt + (endTag ? 2 : 1);
#if defined(__SSE2__)
  if (endTag && scan->foreignDepth == 0 && pos + 16 <= size) {
    // Outside foreign content an end tag matters only by where it ends: at
    // its first ">" when no quote comes before it.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const unsigned gt =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))));
    const unsigned quotes = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')))));
    if (gt != 0 && (quotes & ((gt & (0u - gt)) - 1)) == 0) {
      return pos + static_cast<size_t>(std::countr_zero(gt)) + 1;
    }
  }
#endif
  const size_t nameBegin = pos;
  pos = FindClassByte(p, pos, size, kEndsTagName);
  const size_t nameEnd = pos;
  // The commonest tags of running text have a class alone, <span
  // class="...">: outside foreign content one whose element is none that
  // the scan knows holds no link and changes nothing, and ends at the ">"
  // right after its value.
  if (!endTag && scan->foreignDepth == 0 && pos + 8 < size &&
      std::memcmp(p + pos, " class=\"", 8) == 0 &&
      kElementTable.Find(p + nameBegin, nameEnd - nameBegin, kOther) == kOther) {
    const size_t close = Find(p, pos + 8, size, '"');
    if (close + 1 < size && p[close + 1] == '>') return close + 2;
  }
  scan->orderCount = 0;
  scan->orderNext = 0;
  // An end tag's attributes are read only to find its end; its name
  // matters only in foreign content.
  const bool bareEndTag = endTag && pos < size && p[pos] == '>';
  if (bareEndTag && scan->foreignDepth == 0) return pos + 1;
  HtmlAttribute* attributes = scan->attributes;
  scan->present = 0;
  const TagEnd tagEnd = bareEndTag ? TagEnd{pos + 1, false}
                                   : ReadAttributes(p, pos, size, attributes, &scan->present);
  const size_t next = tagEnd.next;
  if (next == 0 || (endTag && scan->foreignDepth == 0)) return next;
  const unsigned char element =
      static_cast<unsigned char>(kElementTable.Find(p + nameBegin, nameEnd - nameBegin, kOther));
  bool foreign = false;
  // kSvg and kMath are the last ids of kElements.
  if (scan->foreignDepth > 0 || element >= kSvg) {
    const unsigned char kept = scan->foreignDepth > 0
                                   ? ForeignElement(p + nameBegin, nameEnd - nameBegin, element)
                                   : element;
    foreign = FollowForeignContent(scan, kept, endTag, tagEnd.selfClosing);
  }
  if (endTag) return next;
  scan->element = element;
  scan->elementBegin = nameBegin;
  scan->elementEnd = nameEnd;
  for (unsigned bits = scan->present; bits != 0; bits &= bits - 1) {
    const int id = std::countr_zero(bits);
    const HtmlAttribute& a = attributes[id];
    if (a.valueBegin == a.valueEnd || !HoldsLink(element, id)) continue;
    if (id == kAttrContent) {
      const HtmlAttribute& equiv = attributes[kAttrHttpEquiv];
      if ((scan->present & (1u << kAttrHttpEquiv)) == 0 ||
          !EqualsFolded(p + equiv.valueBegin, equiv.valueEnd - equiv.valueBegin, "refresh", 7)) {
        continue;
      }
    }
    // Insertion in the order of the attributes in the tag.
    unsigned char at = scan->orderCount++;
    while (at > 0 && attributes[scan->order[at - 1]].nameBegin > a.nameBegin) {
      scan->order[at] = scan->order[at - 1];
      --at;
    }
    scan->order[at] = static_cast<unsigned char>(id);
  }
  scan->inPart = false;
  if (foreign) {
    // No element is raw text here; the text of a <style> up to the next
    // tag is still style text.
    if (element == kStyle) {
      const size_t textEnd = Find(p, next, size, '<');
      if (textEnd > next) {
        scan->styleTextPending = true;
        scan->styleTextBegin = next;
        scan->styleTextEnd = textEnd;
      }
    }
    return next;
  }
  if (element == kPlaintext) return size;
  if (IsRawTextElement(element)) {
    const size_t textEnd = element == kScript
                               ? ScriptTextEnd(p, next, size)
                               : RawTextEnd(p, next, size, nameBegin, nameEnd - nameBegin);
    if (element == kStyle && textEnd > next) {
      scan->styleTextPending = true;
      scan->styleTextBegin = next;
      scan->styleTextEnd = textEnd;
    }
    return textEnd;
  }
  return next;
}

void FillFromTag(const HtmlLinkScan& scan, int id, HtmlLink* link) {
  const HtmlAttribute& a = scan.attributes[id];
  link->elementBegin = scan.elementBegin;
  link->elementEnd = scan.elementEnd;
  link->attribute = kAttributeNames[id];
  link->valueBegin = a.valueBegin;
  link->valueEnd = a.valueEnd;
  const size_t quotes = a.quote == ValueQuote::kNone ? 0 : 1;
  link->stretchBegin = a.valueBegin - quotes;
  link->stretchEnd = a.valueEnd + quotes;
  link->slot = ValueSlot{a.quote, true, true};
  link->purpose = HtmlLinkPurpose::kResource;
}

HtmlLinkPurpose HrefPurpose(const HtmlLinkScan& scan) {
  if (scan.element == kBase) return HtmlLinkPurpose::kBase;
  if (scan.element != kLink) return HtmlLinkPurpose::kPage;
  const HtmlAttribute& rel = scan.attributes[kAttrRel];
  const bool resource = (scan.present & (1u << kAttrRel)) != 0 &&
                        RelNamesResource(scan.page, rel.valueBegin, rel.valueEnd);
  return resource ? HtmlLinkPurpose::kResource : HtmlLinkPurpose::kPage;
}

// A part of the value of attribute `id` of the current tag: `p[begin, end)`.
void SetPart(const HtmlLinkScan& scan, int id, size_t begin, size_t end, HtmlLink* link) {
  FillFromTag(scan, id, link);
  link->valueBegin = link->stretchBegin = begin;
  link->valueEnd = link->stretchEnd = end;
  link->slot.whole = false;
}

// The rest of an attribute value from `from` (where a character reference
// or a byte begins) to its end, as the tokenizer gives it to what reads
// srcset, style and refresh values: its character references decoded.
constexpr size_t kDecodedValueSize = 8192;
struct DecodedValue {
  const unsigned char* written;
  size_t from;
  size_t writtenLength;
  unsigned char text[kDecodedValueSize];
  size_t length;
  // The page's offset of the decoded byte at `decoded` (WrittenOffset).
  size_t PageOffset(size_t decoded, bool roundUp) const {
    return from +
           WrittenOffset(reinterpret_cast<const char*>(written), writtenLength, decoded, roundUp);
  }
};

// Decodes `p[from, end)` into `value`. False when its decoded text does
// not fit.
bool DecodeValue(const unsigned char* p, size_t from, size_t end, DecodedValue* value) {
  value->written = p + from;
  value->from = from;
  value->writtenLength = end - from;
  return DecodeAttributeReferences(reinterpret_cast<const char*>(p + from), end - from,
                                   reinterpret_cast<char*>(value->text), sizeof value->text,
                                   &value->length);
}

// True when `p[from, end)` holds a character reference to decode before
// its parts are read.
bool HoldsReference(const unsigned char* p, size_t from, size_t end) {
  return from < end && std::memchr(p + from, '&', end - from) != nullptr;
}

// The next part of the current tag's attribute `id` (srcset, style or
// content), read from its decoded text at `from`: sets the part's stretch
// of the page, `*next` to where its reading goes on in the page, and
// returns true, or returns false when there is none or the text does not
// fit (`*next` untouched: the part is then read from the bytes as written).
// Kept apart so that the decoding buffer stays off the common path.
[[gnu::noinline]] bool FindDecodedPart(const HtmlLinkScan& scan, int id, size_t from, size_t* begin,
                                       size_t* end, size_t* next, bool* found) {
  const HtmlAttribute& a = scan.attributes[id];
  DecodedValue decoded;
  if (!DecodeValue(scan.page, from, a.valueEnd, &decoded)) return false;
  size_t pos = 0;
  if (id == kAttrSrcset) {
    *found = NextSrcsetCandidate(decoded.text, &pos, decoded.length, begin, end);
  } else if (id == kAttrStyle) {
    CssLinkScan text;
    BeginCssLinkScan(&text, reinterpret_cast<const char*>(decoded.text), 0, decoded.length);
    CssLink css;
    *found = FindNextCssLink(&text, &css);
    pos = text.pos;
    *begin = css.begin;
    *end = css.end;
  } else {
    *found = FindRefreshUrl(decoded.text, 0, decoded.length, begin, end);
    pos = decoded.length;
  }
  *next = decoded.PageOffset(pos, true);
  if (*found) {
    *begin = decoded.PageOffset(*begin, false);
    *end = decoded.PageOffset(*end, true);
  }
  return true;
}

// Gives out the next link of the current tag's attributes; false when they
// are all out. The parts of srcset, style and refresh values are found in
// their decoded text, and given by the stretch of the page that they were
// decoded from.
bool NextTagLink(HtmlLinkScan* scan, HtmlLink* link) {
  const unsigned char* p = scan->page;
  for (; scan->orderNext < scan->orderCount; ++scan->orderNext, scan->inPart = false) {
    const int id = scan->order[scan->orderNext];
    const HtmlAttribute& a = scan->attributes[id];
    size_t begin = 0;
    size_t end = 0;
    bool found = false;
    if (id == kAttrSrcset) {
      if (!scan->inPart) scan->partPos = a.valueBegin;
      scan->inPart = true;
      if (!HoldsReference(p, scan->partPos, a.valueEnd) ||
          !FindDecodedPart(*scan, id, scan->partPos, &begin, &end, &scan->partPos, &found)) {
        found = NextSrcsetCandidate(p, &scan->partPos, a.valueEnd, &begin, &end);
      }
    } else if (id == kAttrStyle) {
      if (!scan->inPart) {
        BeginCssLinkScan(&scan->css, reinterpret_cast<const char*>(p), a.valueBegin, a.valueEnd);
      }
      scan->inPart = true;
      if (!HoldsReference(p, scan->css.pos, a.valueEnd) ||
          !FindDecodedPart(*scan, id, scan->css.pos, &begin, &end, &scan->css.pos, &found)) {
        CssLink css;
        found = FindNextCssLink(&scan->css, &css);
        begin = css.begin;
        end = css.end;
      }
    } else if (id == kAttrContent) {
      size_t next;
      if (!HoldsReference(p, a.valueBegin, a.valueEnd) ||
          !FindDecodedPart(*scan, id, a.valueBegin, &begin, &end, &next, &found)) {
        found = FindRefreshUrl(p, a.valueBegin, a.valueEnd, &begin, &end);
      }
      if (found) ++scan->orderNext;
    } else {
      FillFromTag(*scan, id, link);
      if (id == kAttrHref) link->purpose = HrefPurpose(*scan);
      ++scan->orderNext;
      return true;
    }
    if (found) {
      SetPart(*scan, id, begin, end, link);
      return true;
    }
  }
  return false;
}

// The data state from the scan's place: running text, and tags, comments
// and the like, up to the end of a tag with links to give out or style text
// after it. False at the page's end. The place is kept in a local as long
// as nothing is found, most tags having none.
bool ReadUpToLinks(HtmlLinkScan* scan) {
  const unsigned char* p = scan->page;
  const size_t size = scan->size;
  size_t pos = scan->pos;
  // The links of the last tag are all out; an end tag that ends at its
  // first ">" leaves the count as it finds it.
  scan->orderCount = 0;
  // The first "<" after the last one found: most often the next tag's,
  // searched for while the tag before it is read, which makes the search
  // no longer wait for the reading; taken when the tag ends before it.
  size_t ahead = Find(p, pos, size, '<');
  for (;;) {
    if (pos >= size) {
      scan->pos = size;
      return false;
    }
    const size_t lt = ahead >= pos ? ahead : Find(p, pos, size, '<');
    if (lt + 1 >= size) {
      scan->pos = size;
      return false;
    }
    ahead = Find(p, lt + 1, size, '<');
    const unsigned char c = p[lt + 1];
    if (IsAsciiAlpha(c) || (c == '/' && lt + 2 < size && IsAsciiAlpha(p[lt + 2]))) {
      const size_t next = ReadTag(scan, lt);
      pos = next == 0 ? size : next;
      if (scan->orderCount != 0 || scan->styleTextPending) {
        scan->pos = pos;
        return true;
      }
    } else if (c == '!' && lt + 3 < size && p[lt + 2] == '-' && p[lt + 3] == '-') {
      pos = CommentEnd(p, lt, size);
    } else if (c == '!' && InForeignContent(*scan) && size - lt >= 9 &&
               std::memcmp(p + lt, "<![CDATA[", 9) == 0) {
      // In foreign content a CDATA section is text up to its "]]>".
      for (pos = lt + 9;; ++pos) {
        pos = Find(p, pos, size, ']');
        if (pos + 2 >= size) {
          pos = size;
          break;
        }
        if (p[pos + 1] == ']' && p[pos + 2] == '>') {
          pos += 3;
          break;
        }
      }
    } else if (c == '!' || c == '?' || (c == '/' && lt + 2 < size)) {
      // A doctype, a bogus comment (CDATA-like sections among them) or "</>"
      // ends at the first ">".
      const size_t gt = Find(p, lt + 2, size, '>');
      pos = gt < size ? gt + 1 : size;
    } else {
      pos = lt + 1;
    }
  }
}

}  // namespace

void BeginHtmlLinkScan(HtmlLinkScan* scan, const char* page, size_t size) {
  std::memset(scan, 0, sizeof *scan);
  scan->page = reinterpret_cast<const unsigned char*>(page);
  scan->size = size;
}

bool FindNextHtmlLink(HtmlLinkScan* scan, HtmlLink* link) {
  const unsigned char* p = scan->page;
  for (;;) {
    if (NextTagLink(scan, link)) return true;
    if (scan->styleTextPending) {
      BeginCssLinkScan(&scan->css, reinterpret_cast<const char*>(p), scan->styleTextBegin,
                       scan->styleTextEnd);
      scan->styleTextPending = false;
      scan->inStyleText = true;
    }
    if (scan->inStyleText) {
      CssLink css;
      if (FindNextCssLink(&scan->css, &css)) {
        link->elementBegin = scan->elementBegin;
        link->elementEnd = scan->elementEnd;
        link->attribute = "";
        link->valueBegin = link->stretchBegin = css.begin;
        link->valueEnd = link->stretchEnd = css.end;
        link->slot = ValueSlot{ValueQuote::kNone, false, false};
        link->purpose = HtmlLinkPurpose::kResource;
        return true;
      }
      scan->inStyleText = false;
    }
    if (!ReadUpToLinks(scan)) return false;
  }
}
