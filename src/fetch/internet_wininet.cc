// The internet layer over the Windows internet library (wininet.dll).
//
// A session is an InternetOpenA handle. HTTP and HTTPS URLs are opened with
// InternetConnectA, HttpOpenRequestA and HttpSendRequestA rather than with
// InternetOpenUrlA, for three reasons:
//  - InternetOpenUrlA may add an "Accept: */*" line of its own next to the
//    one in the header text (Wine's does), and the request must carry only
//    the header text's lines; HttpOpenRequestA without accept types sends
//    none of its own.
//  - Redirects are followed here (INTERNET_FLAG_NO_AUTO_REDIRECT), at most
//    10 and only to http or https, so that the Authorization line can be
//    left out when a redirect leads to another origin (scheme, host or
//    port). The library's own following may carry it along.
//  - Cookies are kept in memory here (INTERNET_FLAG_NO_COOKIES), since the
//    library writes cookies that carry an expiry date to the disk, where a
//    later run would send them again.
// FTP URLs, where none of that applies, go through InternetOpenUrlA.
//
// The library's cache neither answers nor stores (INTERNET_FLAG_RELOAD,
// INTERNET_FLAG_NO_CACHE_WRITE); requests ask for the connection to be kept
// alive, and the library pools such connections for the whole process, so
// they are reused across sessions. Threads that fetch at once each hold
// their own request on a connection from that pool. The library is not
// asked for HTTP/2: INTERNET_OPTION_ENABLE_HTTP_PROTOCOL stays as the
// system has it.
//
// A body that ends before its Content-Length is a failed read here: the
// library may report the end of such a body as a success.
//
// Every call that waits on the network is marked as such (BeginNetworkWait),
// so that an interruption ends the run at once instead of after the wait's
// 60 seconds; one that is pending already fails the call with
// ERROR_INTERNET_OPERATION_CANCELLED.
//
// On every failure the error number is taken from GetLastError at once and
// recorded; the thread's last error is set to it again before returning,
// after any clean-up calls. The text is looked up when it is asked for, in
// the library's message table (LoadLibraryA, FormatMessageA, FreeLibrary).
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "fetch/internet.h"
#include "fetch/origin.h"
#include "fetch/request_url.h"
#include "support/fold.h"
#include "support/interrupt_win32.h"
#include "support/url_parts.h"

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kTimeoutMilliseconds = 60 * 1000;
// The error text is at most 255 characters and its NUL.
constexpr DWORD kErrorTextLength = 255;
// A URL the layer handles in its request form, a redirect's target included.
constexpr size_t kUrlBufferSize =
    kRequestUrlSize > INTERNET_MAX_URL_LENGTH + 1 ? kRequestUrlSize : INTERNET_MAX_URL_LENGTH + 1;
// A Content-Type value as the layer reads it; callers get it cut to fit.
constexpr size_t kContentTypeSize = 1024;
constexpr size_t kHostSize = INTERNET_MAX_HOST_NAME_LENGTH + 1;
// The header text comes from the fetcher's 16,384-byte work buffer; each of
// its lines gains a "\r", and a Cookie line may follow.
constexpr size_t kHeaderTextSize = 16384;
constexpr size_t kCookieLineSize = 8192;
constexpr size_t kRequestHeadersSize = 2 * kHeaderTextSize + kCookieLineSize;
// The cookie store: cookies that do not fit are not kept. Room for those a
// cookie file loads as well as those servers set.
constexpr int kMaxCookies = 256;
constexpr size_t kCookieNameSize = 128;
constexpr size_t kCookieValueSize = 1024;
constexpr size_t kCookiePathSize = 512;
constexpr size_t kSetCookieSize = 4096;

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;

// One cookie a server set, kept for the run.
struct Cookie {
  char name[kCookieNameSize];
  char value[kCookieValueSize];
  char domain[kHostSize];  // lower case
  bool hostOnly;
  char path[kCookiePathSize];
  bool secure;
  // Seconds since 1970 after which it is no longer sent; 0: for the run.
  long long expires;
};

// The process's library state: set up by ScopedInternetLibrary, and the
// cookie store, which threads that fetch at once take turns at.
struct LibraryState {
  bool ready = false;
  std::mutex cookieLock;
  Cookie cookies[kMaxCookies];
  int cookieCount = 0;
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

// The error of the calling thread's call that failed last.
struct ThreadError {
  DWORD number = 0;
  char text[kErrorTextLength + 1] = "";
};

ThreadError& LastError() {
  thread_local ThreadError error;
  return error;
}

// Records `number` as the error of the failing call and leaves it as the
// thread's last error.
void RecordError(DWORD number) {
  LastError().number = number;
  SetLastError(number);
}

// Records the last error of the internet call that just failed.
void RecordLastError() {
  DWORD number = GetLastError();
  // A failure that left no number of its own still needs one.
  RecordError(number != 0 ? number : ERROR_INTERNET_INTERNAL_ERROR);
}

// Marks the start of a call that waits on the network; false, with the
// interruption recorded, when one is pending already. EndNetworkWait marks
// the end.
bool BeginWait() {
  if (BeginNetworkWait()) return true;
  RecordError(ERROR_INTERNET_OPERATION_CANCELLED);
  return false;
}

// Copies the `length` bytes at `text` into `out` (`outSize` bytes) with a
// NUL; false when they do not fit.
bool CopyText(const char* text, size_t length, char* out, size_t outSize) {
  if (length >= outSize) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

bool EqualFolded(const char* a, size_t aLength, const char* b) {
  size_t bLength = std::strlen(b);
  return aLength == bLength &&
         (aLength == 0 || CompareFoldedPrefix(a, b, static_cast<int>(aLength)) == 0);
}

void Lower(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

// The text between `begin` and `end` without the blanks around it.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && (**begin == ' ' || **begin == '\t')) ++*begin;
  while (*end > *begin && ((*end)[-1] == ' ' || (*end)[-1] == '\t')) --*end;
}

// The parts of a URL that the request calls need.
struct RequestParts {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  char host[kHostSize] = "";
  INTERNET_PORT port = 0;
  char userName[kUrlBufferSize] = "";
  char password[kUrlBufferSize] = "";
  char path[kUrlBufferSize] = "";  // with the query
};

// Appends the bytes of `span` of `url` to `out` (`outSize` bytes, holding
// `*used` of them) with a NUL; false when they do not fit.
bool AppendSpan(const char* url, const UrlSpan& span, char* out, size_t outSize, size_t* used) {
  if (!CopyText(url + span.begin, span.length, out + *used, outSize - *used)) return false;
  *used += span.length;
  return true;
}

// The schemes the layer opens; every other one, and a text without one, is
// unrecognized.
INTERNET_SCHEME SchemeOf(const char* url, const UrlParts& split) {
  static const struct {
    const char* name;
    INTERNET_SCHEME scheme;
  } kSchemes[] = {{"http", INTERNET_SCHEME_HTTP},
                  {"https", INTERNET_SCHEME_HTTPS},
                  {"ftp", INTERNET_SCHEME_FTP}};
  if (!split.scheme.present) return INTERNET_SCHEME_UNKNOWN;
  for (const auto& known : kSchemes) {
    if (EqualFolded(url + split.scheme.begin, split.scheme.length, known.name)) {
      return known.scheme;
    }
  }
  return INTERNET_SCHEME_UNKNOWN;
}

// Takes the parts of `address` that a request needs: the host (an IPv6
// literal in its brackets), the port given or the scheme's default, the
// user-info as it is written, and the path ("/" when empty) with its query.
// The fragment is not part of a request. False with the error recorded.
bool CrackUrl(const char* address, RequestParts* parts) {
  const size_t length = std::strlen(address);
  if (length >= kUrlBufferSize) {
    RecordError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  UrlParts split;
  const bool wellFormed = SplitUrl(address, length, &split);
  parts->scheme = SchemeOf(address, split);
  if (parts->scheme == INTERNET_SCHEME_UNKNOWN) {
    RecordError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  // The path and its query stand side by side in the text.
  const UrlSpan& last = split.query.present ? split.query : split.path;
  const UrlSpan target{split.path.begin, last.begin + last.length - split.path.begin, true};
  size_t hostUsed = 0;
  size_t userUsed = 0;
  size_t passwordUsed = 0;
  size_t pathUsed = 0;
  if (split.path.length == 0) parts->path[pathUsed++] = '/';
  if (!wellFormed || !AppendSpan(address, split.host, parts->host, sizeof parts->host, &hostUsed) ||
      !AppendSpan(address, split.user, parts->userName, sizeof parts->userName, &userUsed) ||
      !AppendSpan(address, split.password, parts->password, sizeof parts->password,
                  &passwordUsed) ||
      !AppendSpan(address, target, parts->path, sizeof parts->path, &pathUsed)) {
    RecordError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  parts->port = static_cast<INTERNET_PORT>(UrlPort(address, split));
  return true;
}

// An address rather than a name: digits and dots, or an IPv6 address.
bool IsAddress(const char* host) {
  if (std::strchr(host, ':') != nullptr || host[0] == '[') return true;
  return host[std::strspn(host, "0123456789.")] == '\0';
}

// A host is in a cookie's domain when it is the domain, or a name below it;
// an address is in no domain but its own.
bool DomainMatches(const char* host, const char* domain) {
  size_t hostLength = std::strlen(host);
  size_t domainLength = std::strlen(domain);
  if (hostLength == domainLength) return std::strcmp(host, domain) == 0;
  if (IsAddress(host)) return false;
  return hostLength > domainLength && host[hostLength - domainLength - 1] == '.' &&
         std::strcmp(host + hostLength - domainLength, domain) == 0;
}

bool PathMatches(const char* path, size_t pathLength, const char* cookiePath) {
  size_t cookieLength = std::strlen(cookiePath);
  if (cookieLength > pathLength || std::strncmp(path, cookiePath, cookieLength) != 0) return false;
  return cookieLength == pathLength || cookiePath[cookieLength - 1] == '/' ||
         path[cookieLength] == '/';
}

// The length of the request path without its query.
size_t PathLength(const char* path) { return std::strcspn(path, "?"); }

// Puts `cookie` in the store in place of one of the same name, domain and
// path, or removes that one when `expired`. False when the store is full.
bool KeepCookie(const Cookie& cookie, bool expired) {
  LibraryState& library = Library();
  std::lock_guard<std::mutex> lock(library.cookieLock);
  for (int i = 0; i < library.cookieCount; ++i) {
    Cookie& held = library.cookies[i];
    if (std::strcmp(held.name, cookie.name) == 0 && std::strcmp(held.domain, cookie.domain) == 0 &&
        std::strcmp(held.path, cookie.path) == 0) {
      if (expired) {
        library.cookies[i] = library.cookies[--library.cookieCount];
      } else {
        held = cookie;
      }
      return true;
    }
  }
  if (expired) return true;
  if (library.cookieCount == kMaxCookies) return false;
  library.cookies[library.cookieCount++] = cookie;
  return true;
}

// Takes the cookie of one Set-Cookie value received for `host` and `path`.
void TakeCookie(const char* host, const char* path, const char* header) {
  Cookie cookie = {};
  const char* end = header + std::strcspn(header, ";");
  const char* equals = static_cast<const char*>(std::memchr(header, '=', end - header));
  if (equals == nullptr) return;
  const char* nameBegin = header;
  const char* nameEnd = equals;
  const char* valueBegin = equals + 1;
  const char* valueEnd = end;
  Trim(&nameBegin, &nameEnd);
  Trim(&valueBegin, &valueEnd);
  if (nameBegin == nameEnd ||
      !CopyText(nameBegin, nameEnd - nameBegin, cookie.name, sizeof cookie.name) ||
      !CopyText(valueBegin, valueEnd - valueBegin, cookie.value, sizeof cookie.value) ||
      !CopyText(host, std::strlen(host), cookie.domain, sizeof cookie.domain)) {
    return;
  }
  Lower(cookie.domain);
  cookie.hostOnly = true;
  // The default path: the request path up to its last "/", or "/".
  size_t pathLength = PathLength(path);
  const char* lastSlash = path;
  for (const char* p = path; p < path + pathLength; ++p) {
    if (*p == '/') lastSlash = p;
  }
  size_t defaultLength = lastSlash > path ? static_cast<size_t>(lastSlash - path) : 1;
  if (!CopyText(path, defaultLength, cookie.path, sizeof cookie.path)) return;

  bool expired = false;
  while (*end == ';') {
    const char* attribute = end + 1;
    end = attribute + std::strcspn(attribute, ";");
    const char* split = static_cast<const char*>(std::memchr(attribute, '=', end - attribute));
    const char* nameStop = split != nullptr ? split : end;
    const char* value = split != nullptr ? split + 1 : end;
    const char* valueStop = end;
    Trim(&attribute, &nameStop);
    Trim(&value, &valueStop);
    size_t nameLength = static_cast<size_t>(nameStop - attribute);
    size_t valueLength = static_cast<size_t>(valueStop - value);
    if (EqualFolded(attribute, nameLength, "domain") && valueLength > 0) {
      if (*value == '.') {
        ++value;
        --valueLength;
      }
      char domain[kHostSize];
      if (!CopyText(value, valueLength, domain, sizeof domain)) return;
      Lower(domain);
      // A server may set cookies only for its own domain.
      if (!DomainMatches(cookie.domain, domain)) return;
      std::memcpy(cookie.domain, domain, std::strlen(domain) + 1);
      cookie.hostOnly = false;
    } else if (EqualFolded(attribute, nameLength, "path") && valueLength > 0 && *value == '/') {
      if (!CopyText(value, valueLength, cookie.path, sizeof cookie.path)) return;
    } else if (EqualFolded(attribute, nameLength, "secure")) {
      cookie.secure = true;
    } else if (EqualFolded(attribute, nameLength, "max-age")) {
      expired = valueLength > 0 && (*value == '-' || (valueLength == 1 && *value == '0'));
    }
  }

  KeepCookie(cookie, expired);
}

// Appends "Cookie: ...\r\n" for the cookies that apply to the request to
// `out` (`outSize` bytes, holding `*used` of them), when any do.
void AppendCookieLine(const RequestParts& parts, char* out, size_t outSize, size_t* used) {
  char host[kHostSize];
  std::memcpy(host, parts.host, std::strlen(parts.host) + 1);
  Lower(host);
  bool secure = parts.scheme == INTERNET_SCHEME_HTTPS;
  size_t pathLength = PathLength(parts.path);
  char line[kCookieLineSize];
  size_t length = 0;
  long long now = static_cast<long long>(std::time(nullptr));
  LibraryState& library = Library();
  std::lock_guard<std::mutex> lock(library.cookieLock);
  for (int i = 0; i < library.cookieCount; ++i) {
    const Cookie& cookie = library.cookies[i];
    bool hostMatches = cookie.hostOnly ? std::strcmp(host, cookie.domain) == 0
                                       : DomainMatches(host, cookie.domain);
    if (!hostMatches || !PathMatches(parts.path, pathLength, cookie.path) ||
        (cookie.secure && !secure) || (cookie.expires != 0 && cookie.expires <= now)) {
      continue;
    }
    int written = std::snprintf(line + length, sizeof line - length, "%s%s=%s",
                                length == 0 ? "Cookie: " : "; ", cookie.name, cookie.value);
    if (written < 0 || static_cast<size_t>(written) >= sizeof line - length) break;
    length += static_cast<size_t>(written);
  }
  if (length == 0) return;
  int written = std::snprintf(out + *used, outSize - *used, "%s\r\n", line);
  if (written > 0 && static_cast<size_t>(written) < outSize - *used) *used += written;
}

// Writes the header text's lines into `out`, each ended by "\r\n" for the
// library, without empty lines and, when `withAuthorization` is false,
// without the Authorization line; then the Cookie line. False when they do
// not fit.
bool BuildRequestHeaders(const char* headers, bool withAuthorization, const RequestParts& parts,
                         char* out, size_t outSize) {
  size_t used = 0;
  for (const char* line = headers; *line != '\0';) {
    size_t length = std::strcspn(line, "\n");
    const char* next = line[length] == '\n' ? line + length + 1 : line + length;
    size_t kept = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    bool authorization = kept >= 14 && CompareFoldedPrefix(line, "authorization:", 14) == 0;
    if (kept > 0 && (withAuthorization || !authorization)) {
      if (kept + 3 > outSize - used) return false;
      std::memcpy(out + used, line, kept);
      used += kept;
      out[used++] = '\r';
      out[used++] = '\n';
    }
    line = next;
  }
  out[used] = '\0';
  AppendCookieLine(parts, out, outSize, &used);
  return true;
}

// A header of the response as text in `value` (`valueSize` bytes); false
// when it is absent or does not fit.
bool QueryHeader(HINTERNET request, DWORD query, char* value, DWORD valueSize,
                 DWORD* index = nullptr) {
  DWORD length = valueSize;
  if (!HttpQueryInfoA(request, query, value, &length, index)) {
    value[0] = '\0';
    return false;
  }
  return true;
}

DWORD StatusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                      nullptr)) {
    return 0;
  }
  return status;
}

bool IsFollowedRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads and drops what is left of a body, so that its connection can serve
// the next request.
void DrainBody(HINTERNET request) {
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!BeginWait()) return;
    BOOL read = InternetReadFile(request, buffer, sizeof buffer, &count);
    EndNetworkWait();
    if (!read || count == 0) return;
  }
}

void TakeCookies(HINTERNET request, const RequestParts& parts) {
  for (DWORD index = 0;;) {
    char value[kSetCookieSize];
    DWORD before = index;
    DWORD length = sizeof value;
    if (HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, value, &length, &index)) {
      TakeCookie(parts.host, parts.path, value);
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      index = before + 1;  // a cookie too long to keep
    } else {
      break;
    }
    if (index == before) break;
  }
}

}  // namespace

struct InternetSession {
  HINTERNET handle = nullptr;
};

struct InternetUrl {
  HINTERNET connection = nullptr;  // the InternetConnectA handle; none for FTP
  HINTERNET request = nullptr;
  bool hasLength = false;
  uint64_t length = 0;
  uint64_t received = 0;
  bool ended = false;
  // Room for one request's parts and headers while the URL is opened.
  RequestParts parts;
  RequestParts next;
  char requestUrl[kUrlBufferSize];  // the request form of the URL asked for
  char current[kUrlBufferSize];
  char location[kUrlBufferSize];
  char headers[kRequestHeadersSize];
};

namespace {

void CloseHandles(InternetUrl* url) {
  DWORD kept = GetLastError();
  if (url->request != nullptr) InternetCloseHandle(url->request);
  if (url->connection != nullptr) InternetCloseHandle(url->connection);
  url->request = nullptr;
  url->connection = nullptr;
  SetLastError(kept);
}

// Sends one GET for `url->parts` with `url->headers` on new handles. False
// with the error recorded when the request cannot be sent.
bool SendRequest(InternetSession* session, InternetUrl* url) {
  const RequestParts& parts = url->parts;
  bool credentials = parts.userName[0] != '\0' || parts.password[0] != '\0';
  url->connection = InternetConnectA(
      session->handle, parts.host, parts.port, credentials ? parts.userName : nullptr,
      credentials ? parts.password : nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (url->connection == nullptr) {
    RecordLastError();
    return false;
  }
  DWORD flags = kRequestFlags | (parts.scheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0);
  // No accept types: the only Accept line is the header text's.
  url->request =
      HttpOpenRequestA(url->connection, "GET", parts.path, nullptr, nullptr, nullptr, flags, 0);
  if (url->request == nullptr) {
    RecordLastError();
    CloseHandles(url);
    return false;
  }
  DWORD timeout = kTimeoutMilliseconds;
  InternetSetOptionA(url->request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionA(url->request, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  bool any = url->headers[0] != '\0';
  if (!BeginWait()) {
    CloseHandles(url);
    return false;
  }
  BOOL sent = HttpSendRequestA(url->request, any ? url->headers : nullptr,
                               any ? static_cast<DWORD>(-1) : 0, nullptr, 0);
  if (!sent) RecordLastError();
  EndNetworkWait();
  if (!sent) {
    CloseHandles(url);
    return false;
  }
  return true;
}

// The redirect's target, `url->location` taken relative to `url->current`,
// into `url->current`. False with the error recorded.
bool CombineLocation(InternetUrl* url) {
  char combined[kUrlBufferSize];
  DWORD length = sizeof combined;
  if (!InternetCombineUrlA(url->current, url->location, combined, &length, ICU_NO_ENCODE)) {
    RecordError(ERROR_HTTP_REDIRECT_FAILED);
    return false;
  }
  std::memcpy(url->current, combined, std::strlen(combined) + 1);
  return true;
}

// Opens an HTTP or HTTPS URL (its parts in `url->parts`), following
// redirects.
bool OpenHttp(InternetSession* session, const char* address, const char* headers,
              InternetUrl* url) {
  std::memcpy(url->current, address, std::strlen(address) + 1);
  for (int redirects = 0;; ++redirects) {
    // The header text is meant for the URL asked for; a redirect carries its
    // Authorization line only to that URL's origin (scheme, host and port),
    // so neither another port nor plain http after https gets it.
    bool sameOrigin = redirects == 0 || SameOrigin(address, url->current);
    if (!BuildRequestHeaders(headers, sameOrigin, url->parts, url->headers, sizeof url->headers)) {
      RecordError(ERROR_INTERNET_INVALID_OPERATION);
      return false;
    }
    if (!SendRequest(session, url)) return false;
    TakeCookies(url->request, url->parts);
    if (!IsFollowedRedirect(StatusCode(url->request)) ||
        !QueryHeader(url->request, HTTP_QUERY_LOCATION, url->location, sizeof url->location)) {
      return true;
    }
    bool allowed =
        redirects < kMaxRedirects && CombineLocation(url) && CrackUrl(url->current, &url->next) &&
        (url->next.scheme == INTERNET_SCHEME_HTTP || url->next.scheme == INTERNET_SCHEME_HTTPS);
    if (!allowed) {
      CloseHandles(url);
      RecordError(ERROR_HTTP_REDIRECT_FAILED);
      return false;
    }
    DrainBody(url->request);
    CloseHandles(url);
    url->parts = url->next;
  }
}

bool OpenFtp(InternetSession* session, const char* address, InternetUrl* url) {
  if (!BeginWait()) return false;
  url->request = InternetOpenUrlA(session->handle, address, nullptr, 0,
                                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                      INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_UI,
                                  0);
  if (url->request == nullptr) RecordLastError();
  EndNetworkWait();
  return url->request != nullptr;
}

// The announced length of the body, when the response gives one.
void ReadContentLength(InternetUrl* url) {
  char value[32];
  if (!QueryHeader(url->request, HTTP_QUERY_CONTENT_LENGTH, value, sizeof value)) return;
  char encoding[64];
  if (QueryHeader(url->request, HTTP_QUERY_TRANSFER_ENCODING, encoding, sizeof encoding)) return;
  uint64_t length = 0;
  size_t digits = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    if (*p < '0' || *p > '9' || length > (UINT64_MAX - 9) / 10) return;
    length = length * 10 + static_cast<uint64_t>(*p - '0');
    ++digits;
  }
  if (digits == 0) return;
  url->hasLength = true;
  url->length = length;
}

}  // namespace

void DescribeInternetLibrary(char* out, size_t outSize) {
  if (outSize == 0) return;
  std::snprintf(out, outSize, "%s", "WinINet");
}

ScopedInternetLibrary::ScopedInternetLibrary() {
  LibraryState& library = Library();
  if (library.ready) return;
  owner_ = true;
  library.ready = true;
  library.cookieCount = 0;
}

ScopedInternetLibrary::~ScopedInternetLibrary() {
  // Only the instance that set the library up tears it down.
  LibraryState& library = Library();
  if (!library.ready || !owner_) return;
  library.ready = false;
  library.cookieCount = 0;
}

InternetSession* OpenInternetSession(const char* agent, const char* proxy) {
  if (!Library().ready) {
    RecordError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  InternetSession* session = new (std::nothrow) InternetSession;
  if (session == nullptr) {
    RecordError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // With a proxy, even an empty one, all traffic is to go through it.
  session->handle = proxy != nullptr
                        ? InternetOpenA(agent, INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)
                        : InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (session->handle == nullptr) {
    RecordLastError();
    delete session;
    return nullptr;
  }
  DWORD timeout = kTimeoutMilliseconds;
  InternetSetOptionA(session->handle, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  return session;
}

void CloseInternetSession(InternetSession* session) {
  if (session == nullptr) return;
  if (session->handle != nullptr) InternetCloseHandle(session->handle);
  delete session;
}

InternetUrl* OpenInternetUrl(InternetSession* session, const char* address, const char* headers) {
  if (session == nullptr || !Library().ready) {
    RecordError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  ScopedInternetUrl owner(new (std::nothrow) InternetUrl);
  InternetUrl* url = owner.get();
  if (url == nullptr) {
    RecordError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The bytes a URL cannot hold go out percent-encoded.
  if (!EncodeRequestUrl(address, url->requestUrl, sizeof url->requestUrl)) {
    RecordError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (!CrackUrl(url->requestUrl, &url->parts)) return nullptr;
  bool opened;
  switch (url->parts.scheme) {
    case INTERNET_SCHEME_HTTP:
    case INTERNET_SCHEME_HTTPS:
      opened = OpenHttp(session, url->requestUrl, headers != nullptr ? headers : "", url);
      if (opened) ReadContentLength(url);
      break;
    case INTERNET_SCHEME_FTP:
      opened = OpenFtp(session, url->requestUrl, url);
      break;
    default:
      RecordError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
      opened = false;
      break;
  }
  if (!opened) {
    DWORD number = LastError().number;
    owner.Close();
    RecordError(number);
    return nullptr;
  }
  return owner.Release();
}

void QueryInternetContentType(InternetUrl* url, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  // An FTP transfer (no connection handle of its own) names no type.
  if (url == nullptr || url->request == nullptr || url->connection == nullptr) return;
  char type[kContentTypeSize];
  if (!QueryHeader(url->request, HTTP_QUERY_CONTENT_TYPE, type, sizeof type)) return;
  std::snprintf(out, outSize, "%s", type);
}

void QueryInternetFinalUrl(InternetUrl* url, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr || url->request == nullptr) return;
  // Redirects are followed here, so the URL of the last request is known;
  // an FTP transfer is not redirected.
  const char* last = url->connection != nullptr ? url->current : url->requestUrl;
  size_t length = std::strlen(last);
  if (length >= outSize) return;
  std::memcpy(out, last, length + 1);
}

int64_t QueryInternetContentLength(InternetUrl* url) {
  if (url == nullptr || !url->hasLength) return -1;
  return static_cast<int64_t>(url->length);
}

int QueryInternetStatus(InternetUrl* url) {
  // An FTP transfer (no connection handle of its own) has no status.
  if (url == nullptr || url->request == nullptr || url->connection == nullptr) return 0;
  DWORD status = StatusCode(url->request);
  return status < 1000 ? static_cast<int>(status) : 0;
}

namespace {

// The value of the response header `query` in `out`, without the blanks
// around it; empty when it is absent, does not fit, or there is no HTTP
// response.
void QueryTrimmedHeader(InternetUrl* url, DWORD query, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  // An FTP transfer (no connection handle of its own) has no headers.
  if (url == nullptr || url->request == nullptr || url->connection == nullptr) return;
  DWORD size = outSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(outSize);
  // A value that does not fit fails the query and stays empty.
  if (!QueryHeader(url->request, query, out, size)) return;
  const char* begin = out;
  const char* end = out + std::strlen(out);
  Trim(&begin, &end);
  size_t length = static_cast<size_t>(end - begin);
  std::memmove(out, begin, length);
  out[length] = '\0';
}

}  // namespace

void QueryInternetValidator(InternetUrl* url, InternetValidator which, char* out, size_t outSize) {
  DWORD query = which == InternetValidator::kEntityTag ? HTTP_QUERY_ETAG : HTTP_QUERY_LAST_MODIFIED;
  QueryTrimmedHeader(url, query, out, outSize);
}

void QueryInternetRetryAfter(InternetUrl* url, char* out, size_t outSize) {
  QueryTrimmedHeader(url, HTTP_QUERY_RETRY_AFTER, out, outSize);
}

bool ReadInternetBlock(InternetUrl* url, char* buffer, size_t size, size_t* count) {
  *count = 0;
  if (url == nullptr || url->request == nullptr) {
    RecordError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (url->ended || size == 0) return true;
  DWORD asked = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!BeginWait()) return false;
  BOOL read = InternetReadFile(url->request, buffer, asked, &got);
  if (!read) RecordLastError();
  EndNetworkWait();
  if (!read) return false;
  if (got == 0) {
    // The library may end a body that broke off as if it were complete.
    if (url->hasLength && url->received < url->length) {
      RecordError(ERROR_INTERNET_CONNECTION_ABORTED);
      return false;
    }
    url->ended = true;
    return true;
  }
  url->received += got;
  *count = got;
  return true;
}

void CloseInternetUrl(InternetUrl* url) {
  if (url == nullptr) return;
  CloseHandles(url);
  delete url;
}

int LastInternetErrorNumber() { return static_cast<int>(LastError().number); }

bool LastInternetErrorIsTransient() {
  switch (LastError().number) {
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    // What the library reports for a connection closed before any answer.
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return true;
    default:
      return false;
  }
}

bool AddInternetCookie(const InternetCookie& cookie) {
  Cookie kept = {};
  if (!CopyText(cookie.name, std::strlen(cookie.name), kept.name, sizeof kept.name) ||
      !CopyText(cookie.value, std::strlen(cookie.value), kept.value, sizeof kept.value) ||
      !CopyText(cookie.domain, std::strlen(cookie.domain), kept.domain, sizeof kept.domain) ||
      !CopyText(cookie.path, std::strlen(cookie.path), kept.path, sizeof kept.path)) {
    return false;
  }
  Lower(kept.domain);
  kept.hostOnly = !cookie.includeSubdomains;
  kept.secure = cookie.secure;
  kept.expires = cookie.expires;
  return KeepCookie(kept, false);
}

const char* LastInternetErrorText() {
  // The library's own message table; a number it has no text for gives an
  // empty text.
  ThreadError& error = LastError();
  error.text[0] = '\0';
  HMODULE module = LoadLibraryA("wininet.dll");
  if (module != nullptr) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, error.number, 0, error.text,
                                  kErrorTextLength, nullptr);
    if (length == 0) error.text[0] = '\0';
    FreeLibrary(module);
  }
  // The table's texts end with a line end; the report prints its own.
  size_t end = std::strlen(error.text);
  while (end > 0 && (error.text[end - 1] == '\n' || error.text[end - 1] == '\r')) {
    error.text[--end] = '\0';
  }
  return error.text;
}
