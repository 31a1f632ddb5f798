// The origin of a URL (scheme, host and port), which decides where the
// run's credentials may go.
#pragma once

// True when `a` and `b` name the same scheme, host and port. Scheme and host
// compare without regard to ASCII case; a port left out is the scheme's
// default (http 80, https 443, ftp 21, ftps 990), so "http://h/" and
// "HTTP://H:80/x" share their origin. A user-info part is ignored. The
// parts are SplitUrl's (support/url_parts.h): a URL without "scheme://" and
// a host, or that SplitUrl finds malformed (a port that is not a number
// from 0 to 65535, say), has no origin and shares it with nothing.
bool SameOrigin(const char* a, const char* b);
