#include "readers/css_links.h"

#include <cstring>

namespace {

bool IsCssBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsNewline(unsigned char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c >= 0x80;
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes that make an unquoted url() a bad URL.
bool IsNonPrintable(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// True when `t[pos]` is "\" and begins an escape (it is not followed by a
// line break or the end).
bool BeginsEscape(const unsigned char* t, size_t pos, size_t end) {
  return t[pos] == '\\' && pos + 1 < end && !IsNewline(t[pos + 1]);
}

// The position after the escape that begins at `t[pos]` (BeginsEscape holds
// there): "\" and one to six hexadecimal digits with one blank after them
// ("\r\n" counts as one), or "\" and the byte after it.
size_t EscapeEnd(const unsigned char* t, size_t pos, size_t end) {
  if (!IsHexDigit(t[pos + 1])) return pos + 2;
  size_t i = pos + 1;
  while (i < end && i < pos + 7 && IsHexDigit(t[i])) ++i;
  if (i < end && IsCssBlank(t[i])) {
    i += (t[i] == '\r' && i + 1 < end && t[i + 1] == '\n') ? 2 : 1;
  }
  return i;
}

size_t SkipBlanks(const unsigned char* t, size_t pos, size_t end) {
  while (pos < end && IsCssBlank(t[pos])) ++pos;
  return pos;
}

// `t[pos]` is "/" and `t[pos + 1]` "*": the position after the comment's
// "*/", or the end.
size_t SkipComment(const unsigned char* t, size_t pos, size_t end) {
  for (pos += 2; pos + 1 < end; ++pos) {
    if (t[pos] == '*' && t[pos + 1] == '/') return pos + 2;
  }
  return end;
}

// A name, a number's digits or a hash's name: name bytes and escapes.
size_t SkipWord(const unsigned char* t, size_t pos, size_t end) {
  while (pos < end) {
    if (IsNameByte(t[pos])) {
      ++pos;
    } else if (BeginsEscape(t, pos, end)) {
      pos = EscapeEnd(t, pos, end);
    } else {
      break;
    }
  }
  return pos;
}

// `t[pos]` is the opening quote of a string. Sets `*contentEnd` to the end
// of its content and returns the position after it; `*good` is false for a
// string that a line break cuts off (CSS's bad string), which ends before
// the line break.
size_t SkipString(const unsigned char* t, size_t pos, size_t end, size_t* contentEnd, bool* good) {
  const unsigned char quote = t[pos++];
  *good = true;
  while (pos < end) {
    const unsigned char c = t[pos];
    if (c == quote) {
      *contentEnd = pos;
      return pos + 1;
    }
    if (IsNewline(c)) {
      *good = false;
      *contentEnd = pos;
      return pos;
    }
    if (c == '\\' && pos + 1 < end) {
      // An escaped line break continues the string; "\r\n" is one break.
      if (IsNewline(t[pos + 1])) {
        pos += (t[pos + 1] == '\r' && pos + 2 < end && t[pos + 2] == '\n') ? 3 : 2;
      } else {
        pos = EscapeEnd(t, pos, end);
      }
    } else {
      ++pos;
    }
  }
  *contentEnd = end;
  return end;
}

unsigned HexValue(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// True when the name `t[begin, end)` (name bytes and escapes), its escapes
// decoded, is `word` (lower case) in any case of its ASCII letters.
bool IsWord(const unsigned char* t, size_t begin, size_t end, const char* word) {
  size_t pos = begin;
  for (; *word != '\0'; ++word) {
    if (pos >= end) return false;
    unsigned long c = t[pos];
    if (c == '\\') {
      const size_t next = EscapeEnd(t, pos, end);
      if (IsHexDigit(t[pos + 1])) {
        c = 0;
        for (size_t i = pos + 1; i < next && IsHexDigit(t[i]); ++i) c = c * 16 + HexValue(t[i]);
      } else {
        c = t[pos + 1];
      }
      pos = next;
    } else {
      ++pos;
    }
    if (c >= 'A' && c <= 'Z') c |= 0x20;
    if (c != static_cast<unsigned char>(*word)) return false;
  }
  return pos == end;
}

// `t[pos]` follows "url(". Reads the url's value into `*link` and returns
// true, or false for a bad or empty URL; either way `*next` is where the
// scan goes on.
bool ReadUrl(const unsigned char* t, size_t pos, size_t end, CssLink* link, size_t* next) {
  pos = SkipBlanks(t, pos, end);
  if (pos < end && (t[pos] == '"' || t[pos] == '\'')) {
    // url("...") is a function whose argument is a string.
    bool good = false;
    size_t contentEnd = 0;
    *next = SkipString(t, pos, end, &contentEnd, &good);
    link->begin = pos + 1;
    link->end = contentEnd;
    return good && contentEnd > pos + 1;
  }
  const size_t begin = pos;
  while (pos < end) {
    const unsigned char c = t[pos];
    if (c == ')') {
      *next = pos + 1;
      link->begin = begin;
      link->end = pos;
      return pos > begin;
    }
    if (IsCssBlank(c)) {
      const size_t valueEnd = pos;
      pos = SkipBlanks(t, pos, end);
      if (pos == end || t[pos] == ')') {
        *next = pos < end ? pos + 1 : end;
        link->begin = begin;
        link->end = valueEnd;
        return true;
      }
      break;
    }
    if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c)) break;
    if (c == '\\') {
      if (!BeginsEscape(t, pos, end)) break;
      pos = EscapeEnd(t, pos, end);
      continue;
    }
    ++pos;
  }
  if (pos == end) {
    // The text ends inside the url(): CSS still reads the value.
    *next = end;
    link->begin = begin;
    link->end = end;
    return end > begin;
  }
  // A bad URL: its remnants run to the next ")" that no escape hides.
  while (pos < end && t[pos] != ')')
    pos = BeginsEscape(t, pos, end) ? EscapeEnd(t, pos, end) : pos + 1;
  *next = pos < end ? pos + 1 : end;
  return false;
}

void PutUtf8(unsigned long code, char* out, size_t* length) {
  unsigned char* w = reinterpret_cast<unsigned char*>(out) + *length;
  if (code < 0x80) {
    w[0] = static_cast<unsigned char>(code);
    *length += 1;
  } else if (code < 0x800) {
    w[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    w[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    *length += 2;
  } else if (code < 0x10000) {
    w[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    w[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    w[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    *length += 3;
  } else {
    w[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    w[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    w[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    w[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    *length += 4;
  }
}

}  // namespace

void BeginCssLinkScan(CssLinkScan* scan, const char* text, size_t begin, size_t end) {
  scan->text = reinterpret_cast<const unsigned char*>(text);
  scan->pos = begin;
  scan->end = end;
}

bool FindNextCssLink(CssLinkScan* scan, CssLink* link) {
  const unsigned char* t = scan->text;
  const size_t end = scan->end;
  size_t pos = scan->pos;
  // Set after "@import", for the token that follows it.
  bool import = false;
  while (pos < end) {
    const unsigned char c = t[pos];
    if (c == '/' && pos + 1 < end && t[pos + 1] == '*') {
      pos = SkipComment(t, pos, end);
      continue;
    }
    if (IsCssBlank(c)) {
      ++pos;
      continue;
    }
    const bool importToken = import;
    import = false;
    if (c == '"' || c == '\'') {
      bool good = false;
      size_t contentEnd = 0;
      const size_t next = SkipString(t, pos, end, &contentEnd, &good);
      if (importToken && good && contentEnd > pos + 1) {
        link->begin = pos + 1;
        link->end = contentEnd;
        link->kind = CssLinkKind::kImport;
        scan->pos = next;
        return true;
      }
      pos = next;
    } else if (c == '@' || c == '#') {
      // An at-keyword or a hash: its name is not a function's.
      const size_t wordBegin = pos + 1;
      pos = SkipWord(t, wordBegin, end);
      import = c == '@' && IsWord(t, wordBegin, pos, "import");
    } else if (IsNameByte(c) || BeginsEscape(t, pos, end)) {
      const size_t wordBegin = pos;
      pos = SkipWord(t, pos, end);
      if (pos < end && t[pos] == '(' && IsWord(t, wordBegin, pos, "url")) {
        size_t next = end;
        const bool found = ReadUrl(t, pos + 1, end, link, &next);
        pos = next;
        if (found) {
          link->kind = importToken ? CssLinkKind::kImport : CssLinkKind::kUrl;
          scan->pos = pos;
          return true;
        }
      }
    } else {
      ++pos;
    }
  }
  scan->pos = end;
  return false;
}

bool DecodeCssEscapes(const char* text, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return false;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  size_t pos = 0;
  while (pos < length) {
    char piece[4];
    size_t pieceLength = 0;
    if (t[pos] != '\\') {
      piece[pieceLength++] = static_cast<char>(t[pos++]);
    } else if (pos + 1 == length) {
      ++pos;
    } else if (IsHexDigit(t[pos + 1])) {
      unsigned long code = 0;
      size_t digits = 0;
      for (++pos; pos < length && digits < 6 && IsHexDigit(t[pos]); ++pos, ++digits) {
        code = code * 16 + HexValue(t[pos]);
      }
      if (pos < length && IsCssBlank(t[pos])) {
        pos += (t[pos] == '\r' && pos + 1 < length && t[pos + 1] == '\n') ? 2 : 1;
      }
      if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
      PutUtf8(code, piece, &pieceLength);
    } else if (IsNewline(t[pos + 1])) {
      pos += (t[pos + 1] == '\r' && pos + 2 < length && t[pos + 2] == '\n') ? 3 : 2;
    } else {
      piece[pieceLength++] = static_cast<char>(t[pos + 1]);
      pos += 2;
    }
    if (written + pieceLength >= outSize) {
      out[0] = '\0';
      return false;
    }
    std::memcpy(out + written, piece, pieceLength);
    written += pieceLength;
  }
  out[written] = '\0';
  return true;
}
