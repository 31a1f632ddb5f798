// The internet layer: sessions, URLs opened with extra request headers, and
// body reads in blocks, with an error number and text for every failure.
//
// The page fetcher is its only user. The header names no type of the library
// underneath, so another platform can put its own internet library behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/scoped_handle.h"

// Sets the internet library up for the process and tears it down again.
// While it lives, connections are kept open and reused across sessions and
// the cookies that servers set are kept in memory (never on disk). Exactly
// one should exist, for the whole run; sessions cannot be opened without it
// (a second one while the first lives does nothing).
//
// Several threads may fetch at once while it lives, each with sessions and
// URLs of its own: a URL is read and closed on the thread that opened it.
// They share the cookie store and the process's kept connections: each
// transfer over HTTP/1.1 has a connection to itself, while over HTTP/2 (where
// the library underneath multiplexes) the transfers of several threads to
// one origin may run as streams on one connection. A thread other than the
// one that set the library up ends before it is torn down.
class ScopedInternetLibrary {
 public:
  ScopedInternetLibrary();
  ~ScopedInternetLibrary();
  ScopedInternetLibrary(const ScopedInternetLibrary&) = delete;
  ScopedInternetLibrary& operator=(const ScopedInternetLibrary&) = delete;

 private:
  bool owner_ = false;
};

struct InternetSession;
struct InternetUrl;

// Opens a session that identifies the client as `agent`. With `proxy`
// nullptr every request goes directly to its server; otherwise all of the
// session's traffic goes through the named proxy, where an empty name means
// no proxy at all. Proxy environment variables are never consulted. The
// session keeps `agent` and `proxy` as given, so both must outlive it.
// Returns nullptr on failure, with the error recorded.
InternetSession* OpenInternetSession(const char* agent, const char* proxy);

// Opens `url` in `session`. `headers` holds request header lines, each ended
// by "\n"; every non-empty line is sent as it stands, and no Accept header
// other than one of those lines is sent. The request carries `url` in the
// form EncodeRequestUrl (fetch/request_url.h) gives it; one that does not
// fit kRequestUrlSize fails. Returns once the response has begun
// (its status line and headers have arrived), or nullptr on failure, with
// the error recorded: a URL that cannot be resolved, connected to or spoken
// with, or whose scheme is not http, https, ftp or ftps, and a wait given up
// because an interruption was asked for (support/interrupt.h; where the
// library underneath cannot be woken, an interruption during the wait ends
// the run there, as EndByInterrupt does). Redirects are
// followed, at most 10 and only to http or https; an Authorization header
// never goes to an origin (scheme, host and port, fetch/origin.h) other than
// the one `url` names.
InternetUrl* OpenInternetUrl(InternetSession* session, const char* url, const char* headers);

// Copies the Content-Type value of the response that `url` reads (the last
// one, after redirects) into `out` (`outSize` bytes, cut to fit); empty when
// the response names none, as an FTP transfer never does.
void QueryInternetContentType(InternetUrl* url, char* out, size_t outSize);

// Copies the URL of the response that `url` reads (the last one, after
// redirects) into `out` (`outSize` bytes), in the form it was requested in
// (EncodeRequestUrl); empty when it does not fit.
void QueryInternetFinalUrl(InternetUrl* url, char* out, size_t outSize);

// The length of the body that the response that `url` reads announces, or
// -1 when it announces none. Only a hint: the body read may differ.
int64_t QueryInternetContentLength(InternetUrl* url);

// The status code of the response that `url` reads (the last one, after
// redirects), such as 200, 304 or 503; 0 when there is none, as for an FTP
// transfer. Neither layer answers from a cache of its own: a 304 comes only
// from the server, for a request whose header lines made it conditional.
int QueryInternetStatus(InternetUrl* url);

// The validators a response may carry for a later conditional request.
enum class InternetValidator { kEntityTag, kLastModified };

// Copies the value of the ETag (kEntityTag) or Last-Modified header of the
// response that `url` reads (the last one, after redirects) into `out`
// (`outSize` bytes), as the server sent it but for blanks around it; empty
// when the response names none, when it is an FTP transfer, and when the
// value does not fit (a value cut short would name another version).
void QueryInternetValidator(InternetUrl* url, InternetValidator which, char* out, size_t outSize);

// Copies the Retry-After value of the response that `url` reads (the last
// one, after redirects) into `out` (`outSize` bytes), blanks around it
// dropped; empty when it names none, is no HTTP response, or the value does
// not fit.
void QueryInternetRetryAfter(InternetUrl* url, char* out, size_t outSize);

// Places the next at most `size` bytes of the body in `buffer` and their
// number in `*count`; a count of 0 means the body has ended. Returns false,
// with the error recorded, when the transfer breaks off (connection reset,
// body shorter than announced, 60 s without data) or a wait for data is
// given up because an interruption was asked for (or the run ends, as for
// OpenInternetUrl).
bool ReadInternetBlock(InternetUrl* url, char* buffer, size_t size, size_t* count);

// Release; nullptr is allowed. A URL must be closed before its session.
void CloseInternetUrl(InternetUrl* url);
void CloseInternetSession(InternetSession* session);

// Names the library underneath, as the version text shows it: libcurl's
// version and its TLS library ("libcurl 7.88.1, OpenSSL/3.0.11"), or
// "WinINet". Cut to fit `outSize` bytes, NUL included. Needs no
// ScopedInternetLibrary.
void DescribeInternetLibrary(char* out, size_t outSize);

// The error number and readable text recorded by the calling thread's last
// call that failed.
int LastInternetErrorNumber();
const char* LastInternetErrorText();

// True when the calling thread's last call that failed may succeed if it is
// made again later: the connection was refused, reset or timed out, or the
// body broke off before its end. False for every other failure (a name that
// does not resolve, a certificate, a scheme, an interruption).
bool LastInternetErrorIsTransient();

// A cookie for the store that OpenInternetUrl sends from: it goes only to
// `domain` (lower case, no leading dot) or, with `includeSubdomains`, to
// the hosts below it too; only for request paths at or below `path`; with
// `secure` only over https; until `expires` (seconds since 1970; 0 for the
// run). The texts are copied.
struct InternetCookie {
  const char* domain;
  bool includeSubdomains;
  const char* path;
  bool secure;
  long long expires;
  const char* name;
  const char* value;
};

// Adds `cookie` to the process's cookie store, in memory only, as if a
// server had set it; false when the store cannot take it. Needs a
// ScopedInternetLibrary.
bool AddInternetCookie(const InternetCookie& cookie);

// Owners that close their handle on every path. A URL must be closed
// before its session, so declare the session's owner first.
using ScopedInternetSession = ScopedHandle<InternetSession, CloseInternetSession>;
using ScopedInternetUrl = ScopedHandle<InternetUrl, CloseInternetUrl>;
