/*
 * Finds the parts of a URL as offsets into the caller's text, copying and decoding nothing.
 * SplitUrl cuts the authority out after the first "//", has SplitAuthority divide it, then takes
 * fragment, query and path from the rest. The searches return the end of their range when nothing
 * is found, so a missing delimiter simply lets a part run to that end. UrlPort reads the digits
 * back through the spans, so it needs the same text.
 */
#include "support/url_parts.h"

#include <cstring>

#include "support/fold.h"

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

UrlSpan Span(size_t begin, size_t end) { return UrlSpan{begin, end - begin, true}; }

// The position of the first "//" in [0, `length`) of `text`, or `length`.
size_t FindSlashes(const char* text, size_t length) {
  // The last byte cannot start a pair, and this bound also keeps `length - 1 - i` from wrapping
  // when `length` is 0. In "a/b//c" the slash at 1 fails, the search resumes at 2 and returns 3.
  for (size_t i = 0; i + 1 < length; ++i) {
    const void* slash = std::memchr(text + i, '/', length - 1 - i);
    if (slash == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(slash) - text);
    if (text[i + 1] == '/') return i;
  }
  return length;
}

// The first of `stops` in [`from`, `to`) of `text`, or `to`.
size_t FindAny(const char* text, size_t from, size_t to, const char* stops) {
  if (from >= to) return from;
  if (stops[0] != '\0' && stops[1] == '\0') {
    const void* stop = std::memchr(text + from, stops[0], to - from);
    return stop != nullptr ? static_cast<size_t>(static_cast<const char*>(stop) - text) : to;
  }
  for (; from < to; ++from) {
    for (const char* s = stops; *s != '\0'; ++s) {
      if (text[from] == *s) return from;
    }
  }
  return to;
}

// scheme = letter *( letter / digit / "+" / "-" / "." ), then ":".
bool IsSchemeAndColon(const char* text, size_t length) {
  // `length` counts the colon: 5 for "http:". The minimum of 2 also guards the read of the last
  // byte.
  if (length < 2 || !IsAlpha(text[0]) || text[length - 1] != ':') return false;
  for (size_t i = 1; i + 1 < length; ++i) {
    char c = text[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Splits the authority [`begin`, `end`) into user-info, host and port.
bool SplitAuthority(const char* url, size_t begin, size_t end, UrlParts* parts) {
  size_t host = begin;
  for (size_t i = begin; i < end; ++i) {
    // The last "@" wins: "u:p@q@h" gives host "h", user "u" and password "p@q".
    if (url[i] == '@') host = i + 1;
  }
  if (host > begin) {
    const size_t at = host - 1;
    const size_t colon = FindAny(url, begin, at, ":");
    parts->user = Span(begin, colon);
    if (colon < at) parts->password = Span(colon + 1, at);
  }
  size_t hostEnd;
  if (host < end && url[host] == '[') {
    // Searching for the bracket first keeps the colons inside an IPv6 literal from being taken for
    // the port's.
    hostEnd = FindAny(url, host, end, "]");
    if (hostEnd == end) {
      parts->host = Span(host, end);
      return false;
    }
    ++hostEnd;
  } else {
    hostEnd = FindAny(url, host, end, ":");
  }
  parts->host = Span(host, hostEnd);
  if (hostEnd == end) return true;
  parts->port = Span(hostEnd + 1, end);
  if (url[hostEnd] != ':') return false;
  long port = 0;
  for (size_t i = hostEnd + 1; i < end; ++i) {
    if (!IsDigit(url[i])) return false;
    port = port * 10 + (url[i] - '0');
    // Checked after each digit, so `port` never exceeds 655359 and a long run of digits cannot
    // overflow it.
    if (port > 65535) return false;
  }
  return true;
}

// Comparing lengths first keeps "http" from matching as a prefix of "https".
bool EqualFolded(const char* a, size_t aLength, const char* b) {
  return aLength == std::strlen(b) && CompareFoldedPrefix(a, b, static_cast<int>(aLength)) == 0;
}

}  // namespace

bool SplitUrl(const char* url, size_t length, UrlParts* parts) {
  *parts = UrlParts{};
  bool wellFormed = true;
  size_t pathBegin = 0;
  const size_t slashes = FindSlashes(url, length);
  if (slashes < length) {
    if (IsSchemeAndColon(url, slashes)) parts->scheme = Span(0, slashes - 1);
    const size_t begin = slashes + 2;
    pathBegin = FindAny(url, begin, length, "/?#");
    parts->authority = Span(begin, pathBegin);
    wellFormed = SplitAuthority(url, begin, pathBegin, parts);
  }
  // The fragment is found first because it bounds the query: in "/a#b?c" the "?" belongs to the
  // fragment.
  const size_t fragment = FindAny(url, pathBegin, length, "#");
  const size_t query = FindAny(url, pathBegin, fragment, "?");
  parts->path = Span(pathBegin, query);
  if (query < fragment) parts->query = Span(query + 1, fragment);
  if (fragment < length) parts->fragment = Span(fragment + 1, length);
  return wellFormed;
}

long UrlPort(const char* url, const UrlParts& parts) {
  if (parts.port.length > 0) {
    long port = 0;
    for (size_t i = 0; i < parts.port.length; ++i) {
      port = port * 10 + (url[parts.port.begin + i] - '0');
    }
    return port;
  }
  static const struct {
    const char* scheme;
    long port;
  } kDefaults[] = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"ftps", 990}};
  for (const auto& d : kDefaults) {
    if (EqualFolded(url + parts.scheme.begin, parts.scheme.length, d.scheme)) return d.port;
  }
  return -1;
}
