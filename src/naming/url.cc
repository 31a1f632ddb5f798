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
  const size_t n = strnlen(src, max);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

// NormalizePath over the `length` bytes at `src`, which hold no NUL, going
// on after the `w` bytes already in `out`: the result of the same over a
// text that ended in `separator` (0 for none).
void NormalizeBytes(const char* src, size_t length, char* out, size_t max, char separator,
                    size_t w = 0) {
  const char* const end = src + length;
  // `w` is the write position in `out`; every segment starts there.
  while (src < end) {
    const void* found = std::memchr(src, separator, static_cast<size_t>(end - src));
    const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
    const size_t segmentLen = static_cast<size_t>(stop - src);
    if (segmentLen > max - w) {
      std::memcpy(out + w, src, max - w);
      out[max] = '\0';
      return;
    }
    const size_t segmentStart = w;
    std::memcpy(out + w, src, segmentLen);
    w += segmentLen;
    src = stop;
    if (segmentLen == 1 && out[segmentStart] == '.') {
      w = segmentStart;
    } else if (segmentLen == 2 && out[segmentStart] == '.' && out[segmentStart + 1] == '.') {
      // Drop the segment before as well: step back over its separator, then
      // to just after the separator that precedes it.
      size_t p = segmentStart;
      if (p > 0 && out[p - 1] == separator) --p;
      while (p > 0 && out[p - 1] != separator) --p;
      w = p;
    } else if (src < end) {
      if (w >= max) {
        out[w] = '\0';
        return;
      }
      out[w++] = separator;
    }
    if (src < end) ++src;  // past the separator
  }
  out[w] = '\0';
}

// The base URL of the last relative link resolved on this thread, and its
// bytes as BuildUrl normalizes them: the links of a page share their base.
struct NormalizedBase {
  char text[kUrlWorkSize];
  size_t length = sizeof text;  // none kept
  char out[kUrlWorkSize];
  size_t outLength = 0;
};
thread_local NormalizedBase lastBase;

// Normalizes `work` (`len` bytes) into `out`, where its first `baseLen`
// bytes are `baseUrl` (backslashes already made "/") and end in "/": the
// base's part is taken from the last time when the base is the same.
void NormalizeJoined(const char* baseUrl, size_t baseLen, const char* work, size_t len,
                     char* out) {
  NormalizedBase& base = lastBase;
  if (base.length != baseLen || std::memcmp(base.text, baseUrl, baseLen) != 0) {
    std::memcpy(base.text, baseUrl, baseLen);
    base.length = baseLen;
    NormalizeBytes(work, baseLen, base.out, kMaxUrlLength, '/');
    base.outLength = std::strlen(base.out);
  }
  std::memcpy(out, base.out, base.outLength);
  NormalizeBytes(work + baseLen, len - baseLen, out, kMaxUrlLength, '/', base.outLength);
}

// The base URL of the last site-absolute link resolved on this thread, and
// its site root (SiteRoot).
struct BaseRoot {
  char text[kUrlWorkSize];
  size_t length = sizeof text;  // none kept
  char root[kUrlWorkSize];
  size_t rootLength = 0;
};
thread_local BaseRoot lastRoot;

// SiteRoot(baseUrl, out, kMaxUrlLength), taken from the last time when the
// base is the same.
size_t SiteRootOfBase(const char* baseUrl, char* out) {
  BaseRoot& last = lastRoot;
  const size_t length = strnlen(baseUrl, sizeof last.text);
  if (length == sizeof last.text) return SiteRoot(baseUrl, out, kMaxUrlLength);
  if (length != last.length || std::memcmp(last.text, baseUrl, length) != 0) {
    std::memcpy(last.text, baseUrl, length);
    last.length = length;
    last.rootLength = SiteRoot(baseUrl, last.root, kMaxUrlLength);
  }
  if (last.rootLength > 0) std::memcpy(out, last.root, last.rootLength + 1);
  return last.rootLength;
}

}  // namespace

char* BuildUrl(char* out, const char* linkText, const char* baseUrl) {
  char work[kUrlWorkSize];
  const size_t linkLen = std::strlen(linkText);
  size_t len;
  size_t baseLen = 0;  // of a base URL that the link text goes on
  if (FindDoubleSlash(linkText) != nullptr) {
    // A complete URL. Its length is bounded by the caller; the cut only keeps
    // room for the appended "/".
    len = CopyCut(work, linkText, kMaxUrlLength);
  } else if (linkText[0] == '/') {
    const size_t rootLen = SiteRootOfBase(baseUrl, work);
    if (rootLen == 0) return nullptr;
    if (linkLen + rootLen > kMaxUrlLength) {
      Report(Message::kFullUrlTooLong, ReportArg::Url(linkText));
      return nullptr;
    }
    len = rootLen + CopyCut(work + rootLen, linkText + 1, kMaxUrlLength - rootLen);
  } else {
    baseLen = std::strlen(baseUrl);
    if (linkLen + baseLen > kMaxUrlLength) {
      Report(Message::kFullUrlTooLong, ReportArg::Url(linkText));
      return nullptr;
    }
    len = CopyCut(work, baseUrl, kMaxUrlLength);
    len += CopyCut(work + len, linkText, kMaxUrlLength - len);
  }

  // The tests above read the link as found; only now do backslashes count as
  // separators.
  for (void* b = std::memchr(work, '\\', len); b != nullptr;
       b = std::memchr(b, '\\', len - static_cast<size_t>(static_cast<char*>(b) - work))) {
    *static_cast<char*>(b) = '/';
  }

  // A last segment without a dot names a directory.
  size_t last = len;
  while (last > 0 && work[last - 1] != '/') --last;
  if (last < len && std::memchr(work + last, '.', len - last) == nullptr) {
    work[len++] = '/';
    work[len] = '\0';
  }

  if (baseLen > 0 && work[baseLen - 1] == '/') {
    NormalizeJoined(baseUrl, baseLen, work, len, out);
  } else {
    NormalizeBytes(work, len, out, kMaxUrlLength, '/');
  }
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
  NormalizeBytes(src, std::strlen(src), out, max, separator);
}
