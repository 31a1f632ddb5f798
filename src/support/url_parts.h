// The parts of a URL, found in its text in one place for every caller:
//
//   scheme "://" user ":" password "@" host ":" port path "?" query "#" fragment
//
// The rules, which link texts, messages, requests and origins all share:
//  - The authority begins after the text's first "//", wherever it stands,
//    and ends at the first "/", "?" or "#" after it. A text without "//" has
//    no authority and no scheme: it is all path, query and fragment.
//  - The scheme is the text before that "//" without its ":", when that text
//    is a letter, then letters, digits, "+", "-" or ".", then ":". Otherwise
//    ("//host/", "x//host/") there is no scheme.
//  - The user-info is the authority up to its last "@"; the user runs to its
//    first ":" and the password follows, so a password may hold "@" and ":".
//  - The host follows the user-info: an IPv6 literal "[...]" through its
//    "]", any other host up to the first ":". A ":" and the port may follow.
//  - The path runs from the end of the authority (from the text's start when
//    there is none) to the first "?" or "#"; the query follows a "?" up to
//    the first "#", and the fragment follows the first "#".
#pragma once

#include <cstddef>

// `length` bytes of the text from `begin`. `present` tells a part that is
// there but empty (the port of "http://h:/") from one that is absent.
struct UrlSpan {
  size_t begin = 0;
  size_t length = 0;
  bool present = false;
};

struct UrlParts {
  UrlSpan scheme;     // without its ":"
  UrlSpan authority;  // between the "//" and the path
  UrlSpan user;       // present when the authority has an "@"
  UrlSpan password;   // present when the user-info has a ":"
  UrlSpan host;       // present with the authority; an IPv6 literal keeps its brackets
  UrlSpan port;       // without its ":"
  UrlSpan path;       // always present, possibly empty
  UrlSpan query;      // without its "?"
  UrlSpan fragment;   // without its "#"
};

// Splits the first `length` bytes of `url` into `*parts` by the rules above.
// Returns false when the host and port are malformed: a "[" without its "]",
// anything but ":" after the "]", or a port that is not a number from 0 to
// 65535. Every part is set as found in either case, so the user-info and
// the path of such a text are known too. An empty host is well formed
// ("file:///x").
bool SplitUrl(const char* url, size_t length, UrlParts* parts);

// The port of a URL that SplitUrl found well formed: the one given, or, when none or an
// empty one is given, the scheme's default (http 80, https 443, ftp 21,
// ftps 990, without regard to case); -1 when there is neither.
long UrlPort(const char* url, const UrlParts& parts);
