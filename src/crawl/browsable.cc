#include "crawl/browsable.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fetch/request_url.h"
#include "naming/portable_name.h"
#include "readers/css_links.h"
#include "readers/media_type.h"
#include "readers/references.h"
#include "support/fold.h"
#include "support/report.h"

namespace {

// Plain range checks do not depend on the locale and accept negative `char` values, which the
// <cctype> functions do not.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text[0, length)` holds a tab, a line feed or a carriage
// return; 16 bytes at a time are tested for the bytes up to "\r".
bool HoldsTabOrLineBreak(const char* text, size_t length) {
  size_t pos = 0;
#if defined(__SSE2__)
  const __m128i upTo = _mm_set1_epi8('\r');
  const auto low = [&](size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, upTo), bytes)) != 0;
  };
  for (; pos + 16 <= length && !low(pos); pos += 16) {
  }
  // The last bytes, tested in the one block that ends with them.
  if (pos + 16 > length && pos < length && length >= 16 && !low(length - 16)) return false;
#endif
  for (; pos < length; ++pos) {
    if (text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r') return true;
  }
  return false;
}

// Copies `text[0, length)`, a part of a decoded value, into `out`
// (kUrlSize bytes) without what a URL parser drops: the blanks around it,
// and tabs and line breaks anywhere. Returns the length of the copy.
size_t CopyUrlPart(const char* text, size_t length, char* out) {
  const char* begin = text;
  const char* end = text + length;
  while (begin < end && static_cast<unsigned char>(*begin) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(end[-1]) <= ' ') --end;
  const size_t trimmed = static_cast<size_t>(end - begin);
  if (!HoldsTabOrLineBreak(begin, trimmed)) {
    std::memcpy(out, begin, trimmed);
    out[trimmed] = '\0';
    return trimmed;
  }
  size_t pos = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\t' && *p != '\n' && *p != '\r') out[pos++] = *p;
  }
  out[pos] = '\0';
  return pos;
}

// The scheme `path` names, if any: letters, digits, "+", "-" and "." after
// a letter, before a ":" that comes before any "/", "?" or "#".
bool NamesOtherScheme(const char* path) {
  if (!IsAsciiAlpha(path[0])) return false;
  size_t i = 1;
  while (IsAsciiAlpha(path[i]) || IsAsciiDigit(path[i]) || path[i] == '+' || path[i] == '-' ||
         path[i] == '.') {
    ++i;
  }
  if (path[i] != ':') return false;
  static const char* const kFollowed[] = {"http", "https", "ftp"};
  for (const char* scheme : kFollowed) {
    // The lengths must agree as well, or a longer scheme that merely starts with "http" would pass
    // as a known one.
    if (std::strlen(scheme) == i && CompareFoldedPrefix(path, scheme, static_cast<int>(i)) == 0) {
      return false;
    }
  }
  return true;
}

// The media type of a Content-Type value, without parameters and blanks,
// compared to `type` in any case.
bool IsMediaType(const char* contentType, const char* type) {
  while (*contentType == ' ' || *contentType == '\t') ++contentType;
  size_t length = std::strlen(type);
  if (CompareFoldedPrefix(contentType, type, static_cast<int>(length)) != 0) return false;
  // The byte after the match must end the type: "text/html; charset=utf-8" matches "text/html",
  // "text/htmlx" does not.
  char after = contentType[length];
  return after == '\0' || after == ';' || after == ' ' || after == '\t';
}

// The suffix of the last name of `url`'s path (after its last "."), into
// `out` (`outSize` bytes); empty when it has none or it does not fit.
void PathSuffix(const char* url, char* out, size_t outSize) {
  const char* path = url;
  const char* authority = std::strstr(url, "//");
  if (authority != nullptr) {
    path = std::strchr(authority + 2, '/');
    if (path == nullptr) path = authority + std::strlen(authority);
  }
  const char* end = path + std::strcspn(path, "?#");
  const char* name = path;
  // Only the last name counts, so the dot in "a.b/page" is ignored.
  for (const char* p = path; p < end; ++p) {
    if (*p == '/') name = p + 1;
  }
  const char* dot = nullptr;
  for (const char* p = name; p < end; ++p) {
    if (*p == '.') dot = p;
  }
  out[0] = '\0';
  if (dot == nullptr) return;
  size_t length = static_cast<size_t>(end - dot - 1);
  if (length >= outSize) return;
  std::memcpy(out, dot + 1, length);
  out[length] = '\0';
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Appends `length` bytes of `text` at `*pos` of `out` (`outSize` bytes,
// room kept for the NUL). Returns false when they do not fit.
bool Append(char* out, size_t outSize, size_t* pos, const char* text, size_t length) {
  if (outSize - *pos <= length) return false;
  std::memcpy(out + *pos, text, length);
  *pos += length;
  return true;
}

// True when `segment[0, length)` is "." or "..", either dot perhaps
// written "%2e" (`dots` 1 or 2).
bool IsDotSegment(const char* segment, size_t length, int dots) {
  int found = 0;
  for (size_t i = 0; i < length; ++found) {
    if (segment[i] == '.') {
      ++i;
    } else if (length - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
  }
  return found == dots;
}

// Appends the path `path[0, length)`, which begins with "/" (or "\\", which
// counts as one), at `*pos` of `out` (`outSize` bytes) with its "." and
// ".." segments applied: one never climbs above the first "/", and one at
// the end leaves the path ending in "/". Returns false when it does not fit.
bool AppendResolvedPath(const char* path, size_t length, char* out, size_t outSize, size_t* pos) {
  const size_t root = *pos;
  size_t i = 1;  // past the leading "/"
  for (;;) {
    size_t end = i;
    while (end < length && !IsSlash(path[end])) ++end;
    const bool last = end >= length;
    const char* segment = path + i;
    const size_t segmentLength = end - i;
    if (IsDotSegment(segment, segmentLength, 2)) {
      while (*pos > root && out[*pos - 1] != '/') --*pos;
      if (*pos > root) --*pos;  // the "/" before the dropped segment
      if (last && !Append(out, outSize, pos, "/", 1)) return false;
    } else if (IsDotSegment(segment, segmentLength, 1)) {
      if (last && !Append(out, outSize, pos, "/", 1)) return false;
    } else if (!Append(out, outSize, pos, "/", 1) ||
               !Append(out, outSize, pos, segment, segmentLength)) {
      return false;
    }
    if (last) break;
    i = end + 1;
  }
  if (*pos == root) return Append(out, outSize, pos, "/", 1);
  return true;
}

// The length of the scheme `text` begins with, before its ":", or 0.
size_t SchemeLength(const char* text) {
  if (!IsAsciiAlpha(text[0])) return 0;
  size_t i = 1;
  while (IsAsciiAlpha(text[i]) || IsAsciiDigit(text[i]) || text[i] == '+' || text[i] == '-' ||
         text[i] == '.') {
    ++i;
  }
  return text[i] == ':' ? i : 0;
}

// Appends `url` from its authority on (`text`, after "scheme://" and any
// more slashes): the host part as it is, then its path resolved, "/" for
// none. Returns false when it does not fit.
bool AppendAuthorityAndPath(const char* text, size_t length, char* out, size_t outSize,
                            size_t* pos) {
  size_t authority = 0;
  while (authority < length && !IsSlash(text[authority])) ++authority;
  if (!Append(out, outSize, pos, text, authority)) return false;
  if (authority == length) return Append(out, outSize, pos, "/", 1);
  return AppendResolvedPath(text + authority, length - authority, out, outSize, pos);
}

}  // namespace

bool ResolveBrowsableUrl(const char* path, const char* baseUrl, char* url) {
  const char* const text = path;
  // The base: its scheme, its authority and the directory of its path.
  const size_t baseScheme = SchemeLength(baseUrl);
  if (baseScheme == 0 || baseUrl[baseScheme + 1] != '/' || baseUrl[baseScheme + 2] != '/') {
    return false;
  }
  const char* authority = baseUrl + baseScheme + 3;
  const size_t authorityLength = std::strcspn(authority, "/?#");
  if (authorityLength == 0) return false;
  const char* basePath = authority + authorityLength;
  size_t basePathLength = std::strcspn(basePath, "?#");
  while (basePathLength > 0 && basePath[basePathLength - 1] != '/') --basePathLength;

  const char* query = std::strchr(path, '?');
  size_t length = query != nullptr ? static_cast<size_t>(query - path) : std::strlen(path);
  char work[kUrlSize * 2];
  size_t pos = 0;
  bool fits;
  size_t scheme = SchemeLength(path);
  if (scheme > 0 && scheme == baseScheme &&
      CompareFoldedPrefix(path, baseUrl, static_cast<int>(scheme)) == 0 &&
      !(IsSlash(path[scheme + 1]) && IsSlash(path[scheme + 2]))) {
    // The base's own scheme without "//": relative.
    path += scheme + 1;
    length -= scheme + 1;
    scheme = 0;
  }
  if (scheme > 0) {
    // A complete URL: whatever slashes follow its ":" lead to its host.
    size_t at = scheme + 1;
    while (at < length && IsSlash(path[at])) ++at;
    fits = Append(work, sizeof work, &pos, path, scheme) &&
           Append(work, sizeof work, &pos, "://", 3) &&
           AppendAuthorityAndPath(path + at, length - at, work, sizeof work, &pos);
  } else if (length >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    // A host on the base's scheme.
    size_t at = 2;
    while (at < length && IsSlash(path[at])) ++at;
    fits = Append(work, sizeof work, &pos, baseUrl, baseScheme + 3) &&
           AppendAuthorityAndPath(path + at, length - at, work, sizeof work, &pos);
  } else {
    fits = Append(work, sizeof work, &pos, baseUrl, baseScheme + 3 + authorityLength);
    if (length > 0 && IsSlash(path[0])) {
      fits = fits && AppendResolvedPath(path, length, work, sizeof work, &pos);
    } else {
      // The base's directory and the text, resolved together.
      char joined[kUrlSize * 2];
      size_t joinedLength = 0;
      fits = fits &&
             Append(joined, sizeof joined, &joinedLength, basePathLength > 0 ? basePath : "/",
                    basePathLength > 0 ? basePathLength : 1) &&
             Append(joined, sizeof joined, &joinedLength, path, length) &&
             AppendResolvedPath(joined, joinedLength, work, sizeof work, &pos);
      // A query alone, or nothing at all, belongs to the base itself.
      if (fits && length == 0) {
        pos = 0;
        fits = Append(work, sizeof work, &pos, baseUrl, std::strcspn(baseUrl, "?#"));
      }
    }
  }
  if (fits && query != nullptr) fits = Append(work, sizeof work, &pos, query, std::strlen(query));
  if (!fits || pos > kMaxUrlLength) {
    Report(Message::kFullUrlTooLong, ReportArg::Url(text));
    return false;
  }
  std::memcpy(url, work, pos);
  url[pos] = '\0';
  return true;
}

bool AddDirectorySlash(const char* url, char* out) {
  const char* query = std::strchr(url, '?');
  size_t pathLength = query != nullptr ? static_cast<size_t>(query - url) : std::strlen(url);
  size_t length = std::strlen(url);
  if (pathLength == 0 || url[pathLength - 1] == '/' || length + 1 > kMaxUrlLength) return false;
  std::memcpy(out, url, pathLength);
  out[pathLength] = '/';
  std::memcpy(out + pathLength + 1, url + pathLength, length - pathLength + 1);
  return true;
}

bool IsDirectoryRedirect(const char* url, const char* finalUrl, char* directoryUrl) {
  char requested[kRequestUrlSize];
  if (finalUrl[0] == '\0' || !AddDirectorySlash(url, directoryUrl) ||
      !EncodeRequestUrl(directoryUrl, requested, sizeof requested)) {
    return false;
  }
  return std::strcmp(requested, finalUrl) == 0;
}

bool ReadBrowsableLink(const char* value, const LinkPlace& place, BrowsableLinkText* out) {
  // The value as a browser reads it: the references of an attribute value
  // decoded, then the escapes of style text; only then is it a URL, split
  // at its first "#", however that was written.
  size_t length = std::strlen(value);
  char references[kUrlSize];
  const char* decoded = value;
  // Most values hold no reference: they are read as written.
  if (place.slot.inAttribute && std::memchr(value, '&', length) != nullptr) {
    if (!DecodeAttributeReferences(value, length, references, sizeof references, &length)) {
      return false;
    }
    decoded = references;
  }
  char escapes[kUrlSize];
  if (place.styleText) {
    if (!DecodeCssEscapes(decoded, length, escapes, sizeof escapes)) return false;
    decoded = escapes;
    length = std::strlen(escapes);
  }
  const char* hash = static_cast<const char*>(std::memchr(decoded, '#', length));
  const size_t pathLength = hash == nullptr ? length : static_cast<size_t>(hash - decoded);
  out->hasFragment = hash != nullptr;
  out->fragment[0] = '\0';
  out->fragmentLength = 0;
  out->pathLength = CopyUrlPart(decoded, pathLength, out->path);
  if (out->path[0] == '\0' || NamesOtherScheme(out->path)) return false;
  if (out->hasFragment) {
    out->fragmentLength = CopyUrlPart(hash + 1, length - pathLength - 1, out->fragment);
  }
  return true;
}

bool ScannerForResponse(const char* mediaType, const char* url, PageScanner* scanner) {
  if (ClassifyMediaType(mediaType) != MediaKind::kUnnamed) {
    if (IsMediaType(mediaType, "text/html") || IsMediaType(mediaType, "application/xhtml+xml")) {
      *scanner = PageScanner::kMarkup;
      return true;
    }
    if (IsMediaType(mediaType, "text/css")) {
      *scanner = PageScanner::kStyleSheet;
      return true;
    }
    // A type that is named but is neither markup nor CSS settles the matter: "text/plain" is not
    // scanned even when the URL ends in ".html".
    return false;
  }
  char suffix[8];
  PathSuffix(url, suffix, sizeof suffix);
  static const char* const kMarkupSuffixes[] = {"", "html", "htm", "xhtml", "shtml"};
  for (const char* known : kMarkupSuffixes) {
    if (CompareFolded(suffix, known) == 0) {
      *scanner = PageScanner::kMarkup;
      return true;
    }
  }
  if (CompareFolded(suffix, "css") == 0) {
    *scanner = PageScanner::kStyleSheet;
    return true;
  }
  return false;
}

bool IsSameSite(const char* url, const char* siteRoot) {
  size_t length = std::strlen(siteRoot);
  return length > 0 && CompareFoldedPrefix(url, siteRoot, static_cast<int>(length)) == 0;
}

bool BuildBrowsableName(const TargetLayout& target, const char* rootUrl, const char* siteRoot,
                        const char* url, char* out) {
  const char* base = rootUrl;
  const char* folder = "";
  size_t baseLength = strnlen(rootUrl, kPathSize);
  if (CompareFoldedPrefix(url, rootUrl, static_cast<int>(baseLength)) != 0) {
    if (!IsSameSite(url, siteRoot)) return false;
    base = siteRoot;
    baseLength = std::strlen(siteRoot);
    folder = kSiteFolder;
  }
  // The name below `base`: the folder, the URL's rest, and the name of a
  // directory's page where the path ends in "/".
  const char* rest = url + baseLength;
  size_t pathLength = std::strcspn(rest, "?");
  bool directory =
      pathLength == 0 ? folder[0] != '\0' || rest[0] != '\0' : rest[pathLength - 1] == '/';
  char remainder[kUrlSize + sizeof kSiteFolder + sizeof kRootFileName];
  size_t folderLength = std::strlen(folder);
  size_t restLength = std::strlen(rest);
  std::memcpy(remainder, folder, folderLength);
  size_t pos = folderLength;
  // An empty name (a "/" first or after another) names no directory.
  for (size_t i = 0; i < pathLength; ++i) {
    if (rest[i] == '/' && (i == 0 || rest[i - 1] == '/')) continue;
    remainder[pos++] = rest[i];
  }
  if (directory) {
    std::memcpy(remainder + pos, kRootFileName, sizeof kRootFileName - 1);
    pos += sizeof kRootFileName - 1;
  }
  std::memcpy(remainder + pos, rest + pathLength, restLength - pathLength + 1);
  char encoded[kUrlSize * 3];
  char named[kPathSize * 4];
  if (!EncodePortableName(remainder, encoded, sizeof encoded) ||
      baseLength + std::strlen(encoded) >= sizeof named) {
    return false;
  }
  std::memcpy(named, base, baseLength);
  std::memcpy(named + baseLength, encoded, std::strlen(encoded) + 1);
  return BuildFileName(target, base, out, named) != nullptr;
}
