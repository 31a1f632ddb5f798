// Resolution of link texts into absolute URLs. Purely textual.
#pragma once

#include <cstddef>

// Working buffer of BuildUrl: 512 characters of the joined URL, one appended
// "/" and the NUL.
constexpr size_t kUrlWorkSize = 516;

// Resolves `linkText` (at most 512 characters) against `baseUrl` (ending in
// "/") into `out` (513 bytes). Returns `out`, or nullptr when the link has no
// absolute form: a joined text over 512 characters reports
// Message::kFullUrlTooLong; a base URL without a host part declines
// silently.
char* BuildUrl(char* out, const char* linkText, const char* baseUrl);

// Writes the scheme and host part of `url` through the "/" after the host
// into `out` (`max` + 2 bytes). Returns the result's length, or 0 when `url`
// has no host part.
size_t SiteRoot(const char* url, char* out, size_t max);

// Copies at most `max` characters of `url` into `out` (`max` + 1 bytes),
// cuts the copy just after its last "/" and returns the length kept; 0 and
// an empty text when there is no "/".
size_t UrlDirectory(const char* url, char* out, size_t max);

// Removes "." and ".." segments of `src` separated by `separator`, writing
// at most `max` characters and a NUL to `out`.
void NormalizePath(const char* src, char* out, size_t max, char separator);
