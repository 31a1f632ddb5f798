#include "naming/url.h"

#include <cstring>

#include "support/limits.h"
#include "support/report.h"
#include "support/text.h"
#include "support/url_parts.h"

namespace {

// Copies at most `max` characters of `src` to `dst` and ends it with a NUL.
// Returns the number of characters copied.
size_t CopyCut(char* dst, const char* src, size_t max) {
  size_t n = 0;
  while (n < max && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

}  // namespace

char* BuildUrl(char* out, const char* linkText, const char* baseUrl) {
  char work[kUrlWorkSize];
  const size_t linkLen = std::strlen(linkText);
  size_t len;
  if (FindDoubleSlash(linkText) != nullptr) {
    // A complete URL. Its length is bounded by the caller; the cut only keeps
    // room for the appended "/".
    len = CopyCut(work, linkText, kMaxUrlLength);
  } else if (linkText[0] == '/') {
    const size_t rootLen = SiteRoot(baseUrl, work, kMaxUrlLength);
    if (rootLen == 0) return nullptr;
    if (linkLen + rootLen > kMaxUrlLength) {
      Report(Message::kFullUrlTooLong, ReportArg::Url(linkText));
      return nullptr;
    }
    len = rootLen + CopyCut(work + rootLen, linkText + 1, kMaxUrlLength - rootLen);
  } else {
    const size_t baseLen = std::strlen(baseUrl);
    if (linkLen + baseLen > kMaxUrlLength) {
      Report(Message::kFullUrlTooLong, ReportArg::Url(linkText));
      return nullptr;
    }
    len = CopyCut(work, baseUrl, kMaxUrlLength);
    len += CopyCut(work + len, linkText, kMaxUrlLength - len);
  }

  // The tests above read the link as found; only now do backslashes count as
  // separators.
  for (size_t i = 0; i < len; ++i) {
    if (work[i] == '\\') work[i] = '/';
  }

  // A last segment without a dot names a directory.
  const char* slash = std::strrchr(work, '/');
  const char* last = slash != nullptr ? slash + 1 : work;
  if (*last != '\0' && std::strchr(last, '.') == nullptr) {
    work[len++] = '/';
    work[len] = '\0';
  }

  NormalizePath(work, out, kMaxUrlLength, '/');
  return out;
}

size_t SiteRoot(const char* url, char* out, size_t max) {
  const size_t len = CopyCut(out, url, max);
  out[max] = '\0';
  if (len < 2) return 0;

  UrlParts parts;
  SplitUrl(out, len, &parts);
  size_t i = parts.authority.begin;
  if (!parts.authority.present || i >= len) return 0;  // no "//", or nothing after it

  // Resolution knows no query or fragment: the host part runs to the next
  // "/", past a "?" or "#".
  while (i < len && out[i] != '/') ++i;
  if (i == len) out[i] = '/';  // i <= max: `out` holds max + 2 bytes
  out[i + 1] = '\0';
  return i + 1;
}

size_t UrlDirectory(const char* url, char* out, size_t max) {
  size_t length = strnlen(url, max);
  std::memcpy(out, url, length);
  out[length] = '\0';
  const char* slash = std::strrchr(out, '/');
  if (slash == nullptr) {
    out[0] = '\0';
    return 0;
  }
  size_t kept = static_cast<size_t>(slash - out) + 1;
  out[kept] = '\0';
  return kept;
}

void NormalizePath(const char* src, char* out, size_t max, char separator) {
  size_t w = 0;             // write position in `out`
  size_t segmentStart = 0;  // start of the current segment in `out`
  while (*src != '\0') {
    while (*src != '\0' && *src != separator) {
      if (w >= max) {
        out[w] = '\0';
        return;
      }
      out[w++] = *src++;
    }

    const size_t segmentLen = w - segmentStart;
    if (segmentLen == 1 && out[segmentStart] == '.') {
      w = segmentStart;
    } else if (segmentLen == 2 && out[segmentStart] == '.' && out[segmentStart + 1] == '.') {
      // Drop the segment before as well: step back over its separator, then
      // to just after the separator that precedes it.
      size_t p = segmentStart;
      if (p > 0 && out[p - 1] == separator) --p;
      while (p > 0 && out[p - 1] != separator) --p;
      w = segmentStart = p;
    } else if (*src == separator) {
      if (w >= max) {
        out[w] = '\0';
        return;
      }
      out[w++] = separator;
      segmentStart = w;
    }

    if (*src == separator) ++src;
  }
  out[w] = '\0';
}
