#include "crawl/browsable.h"

#include <cstring>

#include "readers/css_links.h"
#include "readers/media_type.h"
#include "readers/references.h"
#include "naming/portable_name.h"
#include "support/fold.h"

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Copies `text[0, length)`, a part of a decoded value, into `out`
// (kUrlSize bytes) without what a URL parser drops: the blanks around it,
// and tabs and line breaks anywhere.
void CopyUrlPart(const char* text, size_t length, char* out) {
  const char* begin = text;
  const char* end = text + length;
  while (begin < end && static_cast<unsigned char>(*begin) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(end[-1]) <= ' ') --end;
  size_t pos = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\t' && *p != '\n' && *p != '\r') out[pos++] = *p;
  }
  out[pos] = '\0';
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

}  // namespace

bool ReadBrowsableLink(const char* value, const LinkPlace& place, BrowsableLinkText* out) {
  // The value as a browser reads it: the references of an attribute value
  // decoded, then the escapes of style text; only then is it a URL, split
  // at its first "#", however that was written.
  size_t length = std::strlen(value);
  char references[kUrlSize];
  const char* decoded = value;
  if (place.slot.inAttribute) {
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
  CopyUrlPart(decoded, pathLength, out->path);
  if (out->path[0] == '\0' || NamesOtherScheme(out->path)) return false;
  if (out->hasFragment) CopyUrlPart(hash + 1, length - pathLength - 1, out->fragment);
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
  std::memcpy(remainder + folderLength, rest, pathLength);
  size_t pos = folderLength + pathLength;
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
