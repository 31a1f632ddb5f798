#include "fetch/cookie_file.h"

#include <cstdio>
#include <cstring>

#include "fetch/internet.h"
#include "support/file_services.h"
#include "support/fold.h"
#include "support/report.h"
#include "support/scoped_handle.h"

namespace {

constexpr int kFields = 7;
constexpr char kHttpOnlyPrefix[] = "#HttpOnly_";
// A line of the file as it is read; a longer one is malformed.
constexpr size_t kLineSize = 4096;
// An expiry beyond the year 9999 is taken as that year's end.
constexpr long long kLatestExpiry = 253402300799LL;

struct Field {
  const char* text;
  size_t length;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when every byte of `field` is printable ASCII, and a blank or ";"
// only where `blanksAllowed`.
bool IsHeaderText(const Field& field, bool blanksAllowed) {
  for (size_t i = 0; i < field.length; ++i) {
    unsigned char c = static_cast<unsigned char>(field.text[i]);
    if (c < 0x20 || c > 0x7E || c == ';') return false;
    if (c == ' ' && !blanksAllowed) return false;
  }
  return true;
}

bool CopyField(const Field& field, char* out, size_t outSize) {
  if (field.length >= outSize) return false;
  std::memcpy(out, field.text, field.length);
  out[field.length] = '\0';
  return true;
}

// TRUE or FALSE, in any case.
bool ReadFlag(const Field& field, bool* flag) {
  char text[6];
  if (!CopyField(field, text, sizeof text)) return false;
  if (CompareFolded(text, "TRUE") == 0) {
    *flag = true;
    return true;
  }
  if (CompareFolded(text, "FALSE") == 0) {
    *flag = false;
    return true;
  }
  return false;
}

bool ReadExpiry(const Field& field, long long* expires) {
  if (field.length == 0) return false;
  long long number = 0;
  for (size_t i = 0; i < field.length; ++i) {
    char c = field.text[i];
    if (c < '0' || c > '9') return false;
    if (number <= kLatestExpiry) number = number * 10 + (c - '0');
  }
  *expires = number < kLatestExpiry ? number : kLatestExpiry;
  return true;
}

// A domain: letters, digits, "-", "_" and "." with no empty label.
bool ReadDomain(Field field, char* out) {
  if (field.length > 0 && field.text[0] == '.') {
    ++field.text;
    --field.length;
  }
  if (field.length == 0 || !CopyField(field, out, kCookieDomainSize)) return false;
  char previous = '.';
  for (char* p = out; *p != '\0'; ++p) {
    char c = *p;
    bool wordByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!wordByte && (c != '.' || previous == '.')) return false;
    *p = static_cast<char>(FoldTable[static_cast<unsigned char>(c)]);
    previous = c;
  }
  return previous != '.';
}

void ReportLine(Message message, const char* path, long long number) {
  Report(message, ReportArg::Path(path), ReportArg::Number(number));
}

void CloseStream(std::FILE* stream) { std::fclose(stream); }
using ScopedStream = ScopedHandle<std::FILE, CloseStream>;

// The size of the open file, or -1 when it cannot be told.
long long StreamSize(std::FILE* stream) {
  if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(stream);
  if (size < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace

CookieLine ParseCookieLine(const char* line, size_t length, FileCookie* cookie) {
  if (length > 0 && line[length - 1] == '\r') --length;
  // No field may hold a NUL byte, which would cut its copy short.
  if (std::memchr(line, '\0', length) != nullptr) return CookieLine::kMalformed;
  bool httpOnly = false;
  constexpr size_t kPrefixLength = sizeof kHttpOnlyPrefix - 1;
  if (length >= kPrefixLength && std::memcmp(line, kHttpOnlyPrefix, kPrefixLength) == 0) {
    httpOnly = true;
    line += kPrefixLength;
    length -= kPrefixLength;
  } else {
    size_t first = 0;
    while (first < length && IsBlank(line[first])) ++first;
    if (first == length || line[first] == '#') return CookieLine::kNothing;
  }

  Field fields[kFields];
  int count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && line[i] != '\t') continue;
    if (count == kFields) return CookieLine::kMalformed;
    fields[count++] = {line + start, i - start};
    start = i + 1;
  }
  if (count != kFields) return CookieLine::kMalformed;

  FileCookie read = {};
  read.httpOnly = httpOnly;
  const Field& path = fields[2];
  if (!ReadDomain(fields[0], read.domain) || !ReadFlag(fields[1], &read.includeSubdomains) ||
      path.length == 0 || path.text[0] != '/' || !IsHeaderText(path, false) ||
      !CopyField(path, read.path, sizeof read.path) || !ReadFlag(fields[3], &read.secure) ||
      !ReadExpiry(fields[4], &read.expires) || fields[5].length == 0 ||
      !IsHeaderText(fields[5], false) || std::memchr(fields[5].text, '=', fields[5].length) ||
      !CopyField(fields[5], read.name, sizeof read.name) || !IsHeaderText(fields[6], true) ||
      !CopyField(fields[6], read.value, sizeof read.value)) {
    return CookieLine::kMalformed;
  }
  *cookie = read;
  return CookieLine::kCookie;
}

bool LoadCookieFile(const char* path, long long now) {
  ScopedStream stream(QueryPathKind(path) == PathKind::kOther ? std::fopen(path, "rb") : nullptr);
  long long size = stream.get() != nullptr ? StreamSize(stream.get()) : -1;
  if (size < 0) {
    Report(Message::kCannotReadCookieFile, ReportArg::Path(path));
    return false;
  }
  if (size > kMaxCookieFileSize) {
    Report(Message::kCookieFileTooLarge, ReportArg::Path(path),
           ReportArg::Number(kMaxCookieFileSize >> 20));
    return false;
  }
  char line[kLineSize];
  long long number = 0;
  FileCookie cookie;
  for (bool more = true; more;) {
    // One line, without its line feed; one too long to keep is passed over
    // to its end and counts as malformed.
    size_t length = 0;
    bool tooLong = false;
    int c;
    while ((c = std::fgetc(stream.get())) != EOF && c != '\n') {
      if (length < sizeof line) {
        line[length++] = static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    more = c == '\n';
    if (!more && length == 0 && !tooLong) break;
    ++number;
    CookieLine read = tooLong ? CookieLine::kMalformed : ParseCookieLine(line, length, &cookie);
    switch (read) {
      case CookieLine::kNothing:
        break;
      case CookieLine::kMalformed:
        ReportLine(Message::kBadCookieLine, path, number);
        break;
      case CookieLine::kCookie:
        if (cookie.expires != 0 && cookie.expires <= now) break;
        if (!AddInternetCookie({cookie.domain, cookie.includeSubdomains, cookie.path, cookie.secure,
                                cookie.expires, cookie.name, cookie.value})) {
          ReportLine(Message::kCookieNotKept, path, number);
        }
        break;
    }
  }
  if (std::ferror(stream.get())) {
    Report(Message::kCannotReadCookieFile, ReportArg::Path(path));
    return false;
  }
  return true;
}
