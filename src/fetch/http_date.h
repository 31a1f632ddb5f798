// Dates as HTTP writes them (Last-Modified, If-Modified-Since): read from
// any of the three forms a server may send, written in the preferred one.
#pragma once

#include <cstddef>
#include <cstdint>

// "Sun, 06 Nov 1994 08:49:37 GMT" and its NUL.
constexpr size_t kHttpDateSize = 30;

// Reads `text`, an HTTP date in the preferred form ("Sun, 06 Nov 1994
// 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37
// GMT", a two-digit year taken within 50 years of 2000) or the asctime form
// ("Sun Nov  6 08:49:37 1994"), blanks around it allowed, into seconds since
// 1970-01-01 00:00:00 UTC. The weekday is not checked against the date.
// False for anything else: another zone than GMT, a day the month does not
// have, a time out of range, a year before 1970 or after 9999, text after it.
bool ParseHttpDate(const char* text, int64_t* seconds);

// Writes `seconds` since 1970 (0 to the end of 9999) in the preferred form
// into `out` (kHttpDateSize bytes). False, with `out` empty, out of range.
bool FormatHttpDate(int64_t seconds, char* out);
