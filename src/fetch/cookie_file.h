// Cookie files in the tab-separated format browsers export: one cookie a
// line, "domain, subdomains, path, secure, expiry, name, value", with "#"
// comments and "#HttpOnly_" before the domain of a cookie that scripts may
// not read. The file is only read; the cookies go to the internet layer's
// store, which sends them by the usual rules with those servers set.
#pragma once

#include <cstddef>

// The longest texts a cookie of the file may hold; a longer one makes its
// line malformed. They are what both internet layers can keep.
constexpr size_t kCookieDomainSize = 256;
constexpr size_t kCookiePathSize = 512;
constexpr size_t kCookieNameSize = 128;
constexpr size_t kCookieValueSize = 1024;
// A cookie file larger than this is refused whole: no export of a browser
// comes near it, and reading further would only report line after line.
constexpr long long kMaxCookieFileSize = 16LL << 20;

struct FileCookie {
  char domain[kCookieDomainSize];  // lower case, without a leading "."
  bool includeSubdomains;          // false: the domain's host alone
  char path[kCookiePathSize];      // begins with "/"
  bool secure;                     // sent over https only
  bool httpOnly;                   // scripts may not read it: the same as any other here
  long long expires;               // seconds since 1970; 0 for a cookie of the session
  char name[kCookieNameSize];
  char value[kCookieValueSize];
};

enum class CookieLine { kCookie, kNothing, kMalformed };

// Reads one line of a cookie file (`length` bytes, without its line feed; a
// carriage return at its end is dropped). kNothing for a blank line or a
// comment, kCookie with `*cookie` filled, or kMalformed: not 7 fields, a
// flag other than TRUE or FALSE (any case), an expiry that is not a number,
// an empty domain or name, a path that does not begin with "/", a control
// byte, a byte above 0x7E, a blank or ";" where a header cannot carry it,
// or a field too long to keep.
CookieLine ParseCookieLine(const char* line, size_t length, FileCookie* cookie);

// Reads the cookie file at `path` and hands every cookie that has not
// expired by `now` (seconds since 1970) to the internet layer, reporting
// each malformed line with its number and each cookie the store cannot
// keep. False, after reporting why, when the file cannot be read: it does
// not exist, is a directory or no regular file, or is larger than
// kMaxCookieFileSize.
bool LoadCookieFile(const char* path, long long now);
