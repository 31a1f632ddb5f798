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
//    dropped when a redirect leads to another host. The library's own
//    following may carry it along.
//  - Cookies are kept in memory here (INTERNET_FLAG_NO_COOKIES), since the
//    library writes cookies that carry an expiry date to the disk, where a
//    later run would send them again.
// FTP URLs, where none of that applies, go through InternetOpenUrlA.
//
// The library's cache neither answers nor stores (INTERNET_FLAG_RELOAD,
// INTERNET_FLAG_NO_CACHE_WRITE); requests ask for the connection to be kept
// alive, and the library pools such connections for the whole process, so
// they are reused across sessions.
//
// A body that ends before its Content-Length is a failed read here: the
// library may report the end of such a body as a success.
//
// On every failure the error number is taken from GetLastError at once and
// recorded; the thread's last error is set to it again before returning,
// after any clean-up calls. The text is looked up when it is asked for, in
// the library's message table.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/internet.h"
#include "support/fold.h"

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kTimeoutMilliseconds = 60 * 1000;
// The error text is at most 255 characters and its NUL.
constexpr DWORD kErrorTextLength = 255;

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;

struct LastError {
  DWORD number = 0;
  char text[kErrorTextLength + 1] = "";
};
thread_local LastError t_error;

// Records `number` as the error of the failing call and leaves it as the
// thread's last error.
void RecordError(DWORD number) {
  t_error.number = number;
  SetLastError(number);
}

// Records the last error of the internet call that just failed.
void RecordLastError() {
  DWORD number = GetLastError();
  // A failure that left no number of its own still needs one.
  RecordError(number != 0 ? number : ERROR_INTERNET_INTERNAL_ERROR);
}

bool EqualFolded(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         (a.empty() || CompareFoldedPrefix(a.c_str(), b.c_str(), static_cast<int>(a.size())) == 0);
}

bool StartsWithFolded(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  return text.size() >= length &&
         CompareFoldedPrefix(text.c_str(), prefix, static_cast<int>(length)) == 0;
}

std::string Lowered(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// The parts of a URL that the request calls need.
struct UrlParts {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::string host;
  INTERNET_PORT port = 0;
  std::string userName;
  std::string password;
  std::string pathAndQuery;
};

bool CrackUrl(const char* address, UrlParts* parts) {
  size_t length = std::strlen(address);
  std::vector<char> host(length + 1), user(length + 1), password(length + 1), path(length + 1),
      extra(length + 1);
  URL_COMPONENTSA components = {};
  components.dwStructSize = sizeof components;
  components.lpszHostName = host.data();
  components.dwHostNameLength = static_cast<DWORD>(host.size());
  components.lpszUserName = user.data();
  components.dwUserNameLength = static_cast<DWORD>(user.size());
  components.lpszPassword = password.data();
  components.dwPasswordLength = static_cast<DWORD>(password.size());
  components.lpszUrlPath = path.data();
  components.dwUrlPathLength = static_cast<DWORD>(path.size());
  components.lpszExtraInfo = extra.data();
  components.dwExtraInfoLength = static_cast<DWORD>(extra.size());
  if (!InternetCrackUrlA(address, 0, 0, &components)) {
    RecordLastError();
    return false;
  }
  parts->scheme = components.nScheme;
  parts->host = host.data();
  parts->port = components.nPort;
  parts->userName = user.data();
  parts->password = password.data();
  parts->pathAndQuery = std::string(path.data()) + extra.data();
  if (parts->pathAndQuery.empty()) parts->pathAndQuery = "/";
  return true;
}

// One cookie a server set, kept for the run.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case
  bool hostOnly = true;
  std::string path;
  bool secure = false;
};

// The cookie store of the process, in memory only.
class CookieJar {
 public:
  // Takes the cookie of one Set-Cookie value received for `host` and `path`.
  void Take(const std::string& host, const std::string& requestPath, const std::string& header) {
    size_t semicolon = header.find(';');
    std::string pair = header.substr(0, semicolon);
    size_t equals = pair.find('=');
    if (equals == std::string::npos) return;
    Cookie cookie;
    cookie.name = Trimmed(pair.substr(0, equals));
    cookie.value = Trimmed(pair.substr(equals + 1));
    if (cookie.name.empty()) return;
    cookie.domain = Lowered(host);
    cookie.path = DefaultPath(requestPath);
    bool expired = false;
    while (semicolon != std::string::npos) {
      size_t next = header.find(';', semicolon + 1);
      std::string attribute = Trimmed(header.substr(semicolon + 1, next - semicolon - 1));
      semicolon = next;
      size_t split = attribute.find('=');
      std::string name = Trimmed(attribute.substr(0, split));
      std::string value = split == std::string::npos ? "" : Trimmed(attribute.substr(split + 1));
      if (EqualFolded(name, "domain") && !value.empty()) {
        if (value[0] == '.') value.erase(0, 1);
        value = Lowered(value);
        // A server may set cookies only for its own domain.
        if (!DomainMatches(Lowered(host), value)) return;
        cookie.domain = value;
        cookie.hostOnly = false;
      } else if (EqualFolded(name, "path") && !value.empty() && value[0] == '/') {
        cookie.path = value;
      } else if (EqualFolded(name, "secure")) {
        cookie.secure = true;
      } else if (EqualFolded(name, "max-age")) {
        expired = !value.empty() && (value[0] == '-' || value == "0");
      }
    }
    for (size_t i = 0; i < cookies_.size(); ++i) {
      Cookie& held = cookies_[i];
      if (held.name == cookie.name && held.domain == cookie.domain && held.path == cookie.path) {
        if (expired) {
          cookies_.erase(cookies_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          held = cookie;
        }
        return;
      }
    }
    if (!expired) cookies_.push_back(cookie);
  }

  // The "Cookie" header value for a request, empty when no cookie applies.
  std::string HeaderFor(const std::string& host, const std::string& requestPath,
                        bool secure) const {
    std::string lowered = Lowered(host);
    std::string path = requestPath.substr(0, requestPath.find('?'));
    std::string header;
    for (const Cookie& cookie : cookies_) {
      bool hostMatches =
          cookie.hostOnly ? lowered == cookie.domain : DomainMatches(lowered, cookie.domain);
      if (!hostMatches || !PathMatches(path, cookie.path) || (cookie.secure && !secure)) continue;
      if (!header.empty()) header += "; ";
      header += cookie.name + "=" + cookie.value;
    }
    return header;
  }

 private:
  static bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
  }

  static bool PathMatches(const std::string& path, const std::string& cookiePath) {
    if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return path.size() == cookiePath.size() || cookiePath.back() == '/' ||
           path[cookiePath.size()] == '/';
  }

  static std::string DefaultPath(const std::string& requestPath) {
    std::string path = requestPath.substr(0, requestPath.find('?'));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
  }

  std::vector<Cookie> cookies_;
};

struct LibraryState {
  CookieJar cookies;
};
LibraryState* g_library = nullptr;

// A header of the response as text; false when it is absent.
bool QueryHeader(HINTERNET request, DWORD query, std::string* value, DWORD* index = nullptr) {
  std::vector<char> buffer(256);
  for (;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    DWORD before = index != nullptr ? *index : 0;
    if (HttpQueryInfoA(request, query, buffer.data(), &length, index)) {
      value->assign(buffer.data(), length);
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    if (index != nullptr) *index = before;
    buffer.resize(length + 1);
  }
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
  DWORD count = 0;
  while (InternetReadFile(request, buffer, sizeof buffer, &count) && count > 0) {
  }
}

// The header text's lines, each ended by "\r\n" for the library, without
// empty lines and, when `withAuthorization` is false, without the
// Authorization line.
std::string RequestHeaders(const char* headers, bool withAuthorization, const std::string& cookie) {
  std::string result;
  std::string line;
  for (const char* p = headers;; ++p) {
    if (*p == '\n' || *p == '\0') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && (withAuthorization || !StartsWithFolded(line, "authorization:"))) {
        result += line + "\r\n";
      }
      line.clear();
      if (*p == '\0') break;
    } else {
      line.push_back(*p);
    }
  }
  if (!cookie.empty()) result += "Cookie: " + cookie + "\r\n";
  return result;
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

// Sends one GET for `parts` on new handles in `url`. False with the error
// recorded when the request cannot be sent.
bool SendRequest(InternetSession* session, const UrlParts& parts, const std::string& headers,
                 InternetUrl* url) {
  bool secure = parts.scheme == INTERNET_SCHEME_HTTPS;
  url->connection = InternetConnectA(
      session->handle, parts.host.c_str(), parts.port,
      parts.userName.empty() ? nullptr : parts.userName.c_str(),
      parts.userName.empty() && parts.password.empty() ? nullptr : parts.password.c_str(),
      INTERNET_SERVICE_HTTP, 0, 0);
  if (url->connection == nullptr) {
    RecordLastError();
    return false;
  }
  DWORD flags = kRequestFlags | (secure ? INTERNET_FLAG_SECURE : 0);
  // No accept types: the only Accept line is the header text's.
  url->request = HttpOpenRequestA(url->connection, "GET", parts.pathAndQuery.c_str(), nullptr,
                                  nullptr, nullptr, flags, 0);
  if (url->request == nullptr) {
    RecordLastError();
    CloseHandles(url);
    return false;
  }
  DWORD timeout = kTimeoutMilliseconds;
  InternetSetOptionA(url->request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionA(url->request, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  if (!HttpSendRequestA(url->request, headers.empty() ? nullptr : headers.c_str(),
                        headers.empty() ? 0 : static_cast<DWORD>(-1), nullptr, 0)) {
    RecordLastError();
    CloseHandles(url);
    return false;
  }
  return true;
}

void TakeCookies(HINTERNET request, const UrlParts& parts) {
  if (g_library == nullptr) return;
  for (DWORD index = 0;;) {
    std::string value;
    DWORD before = index;
    if (!QueryHeader(request, HTTP_QUERY_SET_COOKIE, &value, &index) || index == before) break;
    g_library->cookies.Take(parts.host, parts.pathAndQuery, value);
  }
}

// Opens an HTTP or HTTPS URL, following redirects.
bool OpenHttp(InternetSession* session, const char* address, const char* headers,
              InternetUrl* url) {
  UrlParts parts;
  if (!CrackUrl(address, &parts)) return false;
  const std::string firstHost = parts.host;
  std::string current = address;
  for (int redirects = 0;; ++redirects) {
    bool sameHost = EqualFolded(parts.host, firstHost);
    std::string cookie = g_library->cookies.HeaderFor(parts.host, parts.pathAndQuery,
                                                      parts.scheme == INTERNET_SCHEME_HTTPS);
    if (!SendRequest(session, parts, RequestHeaders(headers, sameHost, cookie), url)) return false;
    TakeCookies(url->request, parts);
    DWORD status = StatusCode(url->request);
    std::string location;
    if (!IsFollowedRedirect(status) || !QueryHeader(url->request, HTTP_QUERY_LOCATION, &location)) {
      return true;
    }
    // The Location may be relative to the URL that answered.
    std::vector<char> combined(current.size() + location.size() + 16);
    DWORD length = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlA(current.c_str(), location.c_str(), combined.data(), &length,
                             ICU_NO_ENCODE)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        RecordLastError();
        CloseHandles(url);
        return false;
      }
      combined.resize(length + 1);
      length = static_cast<DWORD>(combined.size());
      if (!InternetCombineUrlA(current.c_str(), location.c_str(), combined.data(), &length,
                               ICU_NO_ENCODE)) {
        RecordLastError();
        CloseHandles(url);
        return false;
      }
    }
    UrlParts next;
    bool allowed = redirects < kMaxRedirects && CrackUrl(combined.data(), &next) &&
                   (next.scheme == INTERNET_SCHEME_HTTP || next.scheme == INTERNET_SCHEME_HTTPS);
    if (!allowed) {
      CloseHandles(url);
      RecordError(ERROR_HTTP_REDIRECT_FAILED);
      return false;
    }
    DrainBody(url->request);
    CloseHandles(url);
    current = combined.data();
    parts = next;
  }
}

bool OpenFtp(InternetSession* session, const char* address, InternetUrl* url) {
  url->request = InternetOpenUrlA(session->handle, address, nullptr, 0,
                                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                      INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_UI,
                                  0);
  if (url->request == nullptr) {
    RecordLastError();
    return false;
  }
  return true;
}

// The announced length of the body, when the response gives one.
void ReadContentLength(InternetUrl* url) {
  std::string value;
  if (!QueryHeader(url->request, HTTP_QUERY_CONTENT_LENGTH, &value)) return;
  std::string encoding;
  if (QueryHeader(url->request, HTTP_QUERY_TRANSFER_ENCODING, &encoding)) return;
  uint64_t length = 0;
  size_t digits = 0;
  for (char c : Trimmed(value)) {
    if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) return;
    length = length * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return;
  url->hasLength = true;
  url->length = length;
}

}  // namespace

ScopedInternetLibrary::ScopedInternetLibrary() {
  if (g_library != nullptr) return;
  owner_ = true;
  g_library = new LibraryState;
}

ScopedInternetLibrary::~ScopedInternetLibrary() {
  if (g_library == nullptr || !owner_) return;
  delete g_library;
  g_library = nullptr;
}

InternetSession* OpenInternetSession(const char* agent, const char* proxy) {
  if (g_library == nullptr) {
    RecordError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  // With a proxy, even an empty one, all traffic is to go through it.
  HINTERNET handle =
      proxy != nullptr
          ? InternetOpenA(agent, INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)
          : InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (handle == nullptr) {
    RecordLastError();
    return nullptr;
  }
  DWORD timeout = kTimeoutMilliseconds;
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSession* session = new InternetSession;
  session->handle = handle;
  return session;
}

void CloseInternetSession(InternetSession* session) {
  if (session == nullptr) return;
  if (session->handle != nullptr) InternetCloseHandle(session->handle);
  delete session;
}

InternetUrl* OpenInternetUrl(InternetSession* session, const char* address, const char* headers) {
  if (session == nullptr || g_library == nullptr) {
    RecordError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  UrlParts parts;
  if (!CrackUrl(address, &parts)) return nullptr;
  InternetUrl* url = new InternetUrl;
  bool opened;
  switch (parts.scheme) {
    case INTERNET_SCHEME_HTTP:
    case INTERNET_SCHEME_HTTPS:
      opened = OpenHttp(session, address, headers != nullptr ? headers : "", url);
      if (opened) ReadContentLength(url);
      break;
    case INTERNET_SCHEME_FTP:
      opened = OpenFtp(session, address, url);
      break;
    default:
      RecordError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
      opened = false;
      break;
  }
  if (!opened) {
    DWORD number = t_error.number;
    delete url;
    RecordError(number);
    return nullptr;
  }
  return url;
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
  if (!InternetReadFile(url->request, buffer, asked, &got)) {
    RecordLastError();
    return false;
  }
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

int LastInternetErrorNumber() { return static_cast<int>(t_error.number); }

const char* LastInternetErrorText() {
  // The library's own message table; a number it has no text for gives an
  // empty text.
  t_error.text[0] = '\0';
  HMODULE module = LoadLibraryA("wininet.dll");
  if (module != nullptr) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, t_error.number, 0,
                                  t_error.text, kErrorTextLength, nullptr);
    if (length == 0) t_error.text[0] = '\0';
    FreeLibrary(module);
  }
  // The table's texts end with a line end; the report prints its own.
  size_t end = std::strlen(t_error.text);
  while (end > 0 && (t_error.text[end - 1] == '\n' || t_error.text[end - 1] == '\r')) {
    t_error.text[--end] = '\0';
  }
  return t_error.text;
}
