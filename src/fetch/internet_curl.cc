// The internet layer over libcurl.
//
// Each thread that opens URLs has a multi handle of its own (the main
// thread's is made by ScopedInternetLibrary, another thread's at its first
// open): its connection cache keeps connections open between URLs, so they
// are reused although every fetch opens and closes its own session and URL.
// A share handle for the process holds the in-memory cookie store and the
// TLS session cache; its locks let several threads use it at once.
//
// A URL whose transfer ran to its end is not torn down when it is closed:
// the thread keeps it, easy handle and all, as the spare for its next open,
// which then sets only what differs (the address, and the header list, agent
// or proxy when they changed). libcurl starts every transfer of a handle
// afresh (the address after redirects, authentication, the response's
// details) and carries over the options it was given, which are the same for
// every URL but those. A URL that failed or was closed before its end is
// torn down instead.
//
// Reads are pull-style over the multi interface. A read lends the caller's
// block to the transfer and drives curl_multi_perform/curl_multi_poll until
// the write callback has put bytes into it, the transfer has ended, or it
// has failed. The write callback cannot take part of what libcurl hands it,
// so bytes that do not fit the block go to a small overflow buffer that the
// next read drains first; when that is full too, the callback pauses the
// transfer (CURL_WRITEFUNC_PAUSE, libcurl keeps the data) and the next read
// resumes it. The body therefore never piles up in memory.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "fetch/internet.h"
#include "fetch/request_url.h"
#include "support/fold.h"
#include "support/interrupt.h"

namespace {

// The largest piece of body libcurl passes to the write callback.
constexpr size_t kOverflowSize = CURL_MAX_WRITE_SIZE;
constexpr size_t kErrorTextSize = 512;
// A request header line of the header text, which comes from the fetcher's
// work buffer.
constexpr size_t kHeaderLineSize = 16384;
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr int kPollMilliseconds = 1000;
// Numbers for failures of the multi interface, kept apart from CURLcode.
constexpr int kMultiErrorBase = 1000;
// The number recorded when a wait gave up for an interruption.
constexpr int kInterruptedError = 2000;

// An agent or proxy text kept beside the easy handle that was given it.
constexpr size_t kKeptTextSize = 256;

void DestroyInternetUrl(InternetUrl* url);

// The process's library state, set up by ScopedInternetLibrary.
struct LibraryState {
  bool ready = false;
  CURLSH* share = nullptr;
  // The share handle's locks, one for each kind of data it holds.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

// What each thread keeps: its multi handle, the URL kept for its next
// open, and the error of its call that failed last. A thread other than
// the main one lets go of its handles as it ends, which is before the
// library is torn down.
struct ThreadState {
  ThreadState() = default;
  ~ThreadState() { Release(); }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  void Release() {
    spare.Close();
    if (multi != nullptr) curl_multi_cleanup(multi);
    multi = nullptr;
  }

  CURLM* multi = nullptr;
  ScopedHandle<InternetUrl, DestroyInternetUrl> spare;
  int errorNumber = 0;
  char errorText[kErrorTextSize] = "";
};

ThreadState& Thread() {
  thread_local ThreadState state;
  return state;
}

// The calling thread's multi handle, made at its first use; nullptr when
// none can be made.
CURLM* ThreadMulti() {
  ThreadState& thread = Thread();
  if (thread.multi == nullptr) thread.multi = curl_multi_init();
  return thread.multi;
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) Library().locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) Library().locks[data].unlock();
}

void RecordError(int number, const char* text) {
  ThreadState& thread = Thread();
  thread.errorNumber = number;
  std::snprintf(thread.errorText, sizeof thread.errorText, "%s", text);
}

// libcurl's text for `code`, with the detail of the error buffer unless the
// detail already says it.
void RecordCurlError(CURLcode code, const char* detail) {
  const char* general = curl_easy_strerror(code);
  char text[kErrorTextSize];
  if (detail == nullptr || detail[0] == '\0') {
    std::snprintf(text, sizeof text, "%s", general);
  } else if (std::strstr(detail, general) != nullptr) {
    std::snprintf(text, sizeof text, "%s", detail);
  } else {
    std::snprintf(text, sizeof text, "%s: %s", general, detail);
  }
  // The error buffer may end with a line feed; the report adds its own.
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
    text[--length] = '\0';
  }
  RecordError(static_cast<int>(code), text);
}

void RecordMultiError(CURLMcode code) {
  RecordError(kMultiErrorBase + static_cast<int>(code), curl_multi_strerror(code));
}

// True when the `length` bytes at `text` begin with `prefix`, ignoring case.
bool StartsWithFolded(const char* text, size_t length, const char* prefix) {
  size_t prefixLength = std::strlen(prefix);
  return length >= prefixLength &&
         CompareFoldedPrefix(text, prefix, static_cast<int>(prefixLength)) == 0;
}

}  // namespace

// The session's texts are the caller's, which outlive it.
struct InternetSession {
  const char* agent = "";
  const char* proxy = nullptr;  // nullptr: no proxy at all
};

namespace {

// A text an easy handle was given, to tell whether the next transfer must
// be given it again. One too long to keep is never taken as the same.
struct KeptText {
  bool kept = false;
  char text[kKeptTextSize] = "";
};

bool IsKeptText(const KeptText& kept, const char* text) {
  return kept.kept && std::strcmp(kept.text, text) == 0;
}

void KeepText(KeptText* kept, const char* text) {
  size_t length = std::strlen(text);
  kept->kept = length < sizeof kept->text;
  if (kept->kept) std::memcpy(kept->text, text, length + 1);
}

// What one transfer of a URL tracks; a URL that is used again starts from
// a fresh one.
struct Transfer {
  // The caller's block while a read runs; capacity 0 outside reads.
  char* block = nullptr;
  size_t blockCapacity = 0;
  size_t blockFilled = 0;

  // The part of the overflow buffer that the next read delivers first.
  size_t overflowStart = 0;
  size_t overflowEnd = 0;
  bool paused = false;

  // Header tracking: set once the headers of the response that is not
  // followed any further have ended.
  bool inHttpHeaders = false;
  long headerStatus = 0;
  bool headerHasLocation = false;
  bool headersComplete = false;
  bool bodyStarted = false;

  bool done = false;
  CURLcode result = CURLE_OK;
};

}  // namespace

// The easy handle's private data and the error buffer, write and header
// callbacks' pointers all lead here, so they stay set while the URL is kept.
struct InternetUrl {
  CURL* easy = nullptr;
  // The list the easy handle sends, and the agent and proxy it was given.
  curl_slist* headers = nullptr;
  KeptText agent;
  KeptText proxy;
  // The multi handle of the thread that opened it, while added to it; a
  // URL is read and closed on that thread.
  CURLM* multi = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  // Body bytes that arrived beyond the block, delivered first by the next read.
  char overflow[kOverflowSize];
};

namespace {

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  InternetUrl* url = static_cast<InternetUrl*>(user);
  Transfer& transfer = url->transfer;
  size_t length = size * count;
  transfer.bodyStarted = true;
  bool overflowEmpty = transfer.overflowStart == transfer.overflowEnd;
  if (overflowEmpty) {
    transfer.overflowStart = transfer.overflowEnd = 0;
  }
  size_t blockRoom = overflowEmpty ? transfer.blockCapacity - transfer.blockFilled : 0;
  size_t overflowRoom = kOverflowSize - transfer.overflowEnd;
  if (length > blockRoom + overflowRoom) {
    transfer.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t toBlock = length < blockRoom ? length : blockRoom;
  if (toBlock > 0) {
    std::memcpy(transfer.block + transfer.blockFilled, data, toBlock);
    transfer.blockFilled += toBlock;
  }
  if (length > toBlock) {
    std::memcpy(url->overflow + transfer.overflowEnd, data + toBlock, length - toBlock);
    transfer.overflowEnd += length - toBlock;
  }
  return length;
}

// Watches the header blocks of HTTP responses: 1xx answers and redirects
// that libcurl follows come before the response whose body is read.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = static_cast<InternetUrl*>(user)->transfer;
  size_t length = size * count;
  if (StartsWithFolded(data, length, "HTTP/")) {
    transfer.inHttpHeaders = true;
    transfer.headerHasLocation = false;
    transfer.headerStatus = 0;
    const char* space = static_cast<const char*>(std::memchr(data, ' ', length));
    if (space != nullptr) {
      long status = 0;
      for (const char* p = space + 1; p < data + length && *p >= '0' && *p <= '9'; ++p) {
        status = status * 10 + (*p - '0');
      }
      transfer.headerStatus = status;
    }
  } else if (transfer.inHttpHeaders && StartsWithFolded(data, length, "location:")) {
    transfer.headerHasLocation = true;
  } else if (transfer.inHttpHeaders && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
    transfer.inHttpHeaders = false;
    long status = transfer.headerStatus;
    bool informational = status >= 100 && status < 200;
    bool followed = status >= 300 && status < 400 && status != 304 && transfer.headerHasLocation;
    if (!informational && !followed) transfer.headersComplete = true;
  }
  return length;
}

// Runs the multi handle once and collects the transfers that ended.
bool PerformOnce(CURLM* multi) {
  int running = 0;
  CURLMcode code = curl_multi_perform(multi, &running);
  if (code != CURLM_OK) {
    RecordMultiError(code);
    return false;
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    InternetUrl* ended = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &ended);
    if (ended != nullptr) {
      ended->transfer.done = true;
      ended->transfer.result = message->data.result;
    }
  }
  return true;
}

bool Wait(CURLM* multi) {
  CURLMcode code = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  if (code != CURLM_OK) {
    RecordMultiError(code);
    return false;
  }
  return true;
}

// True, with the failure recorded, once an interruption has been asked for:
// a wait for a silent server must not hold the run up until its timeout. A
// signal ends the wait in curl_multi_poll at once.
bool Interrupted() {
  if (!InterruptRequested()) return false;
  RecordError(kInterruptedError, "Interrupted");
  return true;
}

// Gives the next line of the header text, without its line feed, and
// steps `*cursor` past it; false once the text has ended.
bool NextHeaderTextLine(const char** cursor, const char** line, size_t* length) {
  const char* start = *cursor;
  if (*start == '\0') return false;
  const char* end = std::strchr(start, '\n');
  *line = start;
  *length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  *cursor = end != nullptr ? end + 1 : start + *length;
  return true;
}

// The length of the request header that a line of the header text sends:
// the line without a carriage return at its end; 0 sends none.
size_t RequestHeaderLength(const char* line, size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  return length;
}

bool HeaderTextHasAccept(const char* headers) {
  const char* cursor = headers;
  const char* line = nullptr;
  size_t length = 0;
  while (NextHeaderTextLine(&cursor, &line, &length)) {
    if (StartsWithFolded(line, length, "accept:")) return true;
  }
  return false;
}

// libcurl sends "Accept: */*" of its own unless given this empty one.
constexpr char kNoAccept[] = "Accept:";

bool AppendHeader(curl_slist** list, const char* line, size_t length) {
  // libcurl copies the line; it is cut out of the header text here.
  char copy[kHeaderLineSize];
  if (length >= sizeof copy) return false;
  std::memcpy(copy, line, length);
  copy[length] = '\0';
  curl_slist* grown = curl_slist_append(*list, copy);
  if (grown == nullptr) return false;
  *list = grown;
  return true;
}

// Splits the header text at its line feeds; each non-empty line is one
// request header. Fails when a line is too long or memory runs out.
bool BuildHeaderList(const char* headers, curl_slist** list) {
  const char* cursor = headers;
  const char* line = nullptr;
  size_t length = 0;
  while (NextHeaderTextLine(&cursor, &line, &length)) {
    size_t kept = RequestHeaderLength(line, length);
    if (kept > 0 && !AppendHeader(list, line, kept)) return false;
  }
  if (!HeaderTextHasAccept(headers) && !AppendHeader(list, kNoAccept, sizeof kNoAccept - 1)) {
    return false;
  }
  return true;
}

// True when `list` is what BuildHeaderList makes of `headers`. A list never
// built (nullptr) matches no text, as every built list has an Accept line.
bool HeaderListMatches(const char* headers, const curl_slist* list) {
  const char* cursor = headers;
  const char* line = nullptr;
  size_t length = 0;
  while (NextHeaderTextLine(&cursor, &line, &length)) {
    size_t kept = RequestHeaderLength(line, length);
    if (kept == 0) continue;
    if (list == nullptr || std::strncmp(list->data, line, kept) != 0 || list->data[kept] != '\0') {
      return false;
    }
    list = list->next;
  }
  if (!HeaderTextHasAccept(headers)) {
    if (list == nullptr || std::strcmp(list->data, kNoAccept) != 0) return false;
    list = list->next;
  }
  return list == nullptr;
}

using ScopedHeaderList = ScopedHandle<curl_slist, curl_slist_free_all>;

// The proxy libcurl is given: an empty one disables every proxy,
// environment variables included.
const char* ProxyText(const InternetSession* session) {
  return session->proxy != nullptr ? session->proxy : "";
}

// Sets a new URL's easy handle up. Returns CURLE_OK, or the code of the
// first option that libcurl refused.
CURLcode ConfigureEasy(InternetSession* session, InternetUrl* url, const char* address) {
  CURL* easy = url->easy;
  CURLcode first = CURLE_OK;
  auto set = [&first](CURLcode code) {
    if (first == CURLE_OK) first = code;
  };
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, url->errorBuffer));
  set(curl_easy_setopt(easy, CURLOPT_URL, address));
  set(curl_easy_setopt(easy, CURLOPT_PRIVATE, url));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L));
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent));
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, url->headers));
  // An empty no-proxy list keeps no_proxy from exempting any host.
  set(curl_easy_setopt(easy, CURLOPT_PROXY, ProxyText(session)));
  set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  set(curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
  // The cookie engine in memory only: no file is read and none is written.
  // It stays on for every later transfer of the handle.
  set(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""));
  set(curl_easy_setopt(easy, CURLOPT_SHARE, Library().share));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, url));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, WriteHeader));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, url));
  KeepText(&url->agent, session->agent);
  KeepText(&url->proxy, ProxyText(session));
  return first;
}

// Sets a kept URL's easy handle up for its next transfer: every option but
// the address stays as ConfigureEasy left it, unless the session's agent or
// proxy differ from the ones the handle was given.
CURLcode ReconfigureEasy(InternetSession* session, InternetUrl* url, const char* address) {
  CURL* easy = url->easy;
  CURLcode code = curl_easy_setopt(easy, CURLOPT_URL, address);
  if (code == CURLE_OK && !IsKeptText(url->agent, session->agent)) {
    code = curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent);
    if (code == CURLE_OK) KeepText(&url->agent, session->agent);
  }
  const char* proxy = ProxyText(session);
  if (code == CURLE_OK && !IsKeptText(url->proxy, proxy)) {
    code = curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
    if (code == CURLE_OK) KeepText(&url->proxy, proxy);
  }
  return code;
}

void DestroyInternetUrl(InternetUrl* url) {
  if (url->multi != nullptr) curl_multi_remove_handle(url->multi, url->easy);
  if (url->easy != nullptr) curl_easy_cleanup(url->easy);
  curl_slist_free_all(url->headers);
  delete url;
}

}  // namespace

void DescribeInternetLibrary(char* out, size_t outSize) {
  if (outSize == 0) return;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* version = info != nullptr && info->version != nullptr ? info->version : "?";
  const char* tls = info != nullptr && info->ssl_version != nullptr && info->ssl_version[0] != '\0'
                        ? info->ssl_version
                        : "no TLS library";
  std::snprintf(out, outSize, "libcurl %s, %s", version, tls);
}

ScopedInternetLibrary::ScopedInternetLibrary() {
  LibraryState& library = Library();
  if (library.ready) return;
  owner_ = true;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
  library.share = curl_share_init();
  if (library.share != nullptr) {
    curl_share_setopt(library.share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(library.share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(library.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(library.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  library.ready = ThreadMulti() != nullptr && library.share != nullptr;
}

ScopedInternetLibrary::~ScopedInternetLibrary() {
  // Only the instance that set the library up tears it down.
  if (!owner_) return;
  LibraryState& library = Library();
  Thread().Release();
  library.ready = false;
  if (library.share != nullptr) curl_share_cleanup(library.share);
  library.share = nullptr;
  curl_global_cleanup();
}

InternetSession* OpenInternetSession(const char* agent, const char* proxy) {
  if (!Library().ready) {
    RecordError(static_cast<int>(CURLE_FAILED_INIT), "The internet library is not set up");
    return nullptr;
  }
  InternetSession* session = new (std::nothrow) InternetSession;
  if (session == nullptr) {
    RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
    return nullptr;
  }
  session->agent = agent != nullptr ? agent : "";
  session->proxy = proxy;
  return session;
}

void CloseInternetSession(InternetSession* session) { delete session; }

InternetUrl* OpenInternetUrl(InternetSession* session, const char* address, const char* headers) {
  CURLM* multi = Library().ready ? ThreadMulti() : nullptr;
  if (session == nullptr || multi == nullptr) {
    RecordError(static_cast<int>(CURLE_FAILED_INIT), "No internet session");
    return nullptr;
  }
  // The kept URL when there is one: its easy handle is set up already.
  ThreadState& thread = Thread();
  bool kept = thread.spare.get() != nullptr;
  ScopedInternetUrl owner(kept ? thread.spare.Release() : new (std::nothrow) InternetUrl);
  InternetUrl* url = owner.get();
  if (url == nullptr) {
    RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
    return nullptr;
  }
  if (kept) {
    url->transfer = Transfer{};
    url->errorBuffer[0] = '\0';
  } else {
    url->easy = curl_easy_init();
    if (url->easy == nullptr) {
      RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
      return nullptr;
    }
  }
  const char* headerText = headers != nullptr ? headers : "";
  if (!HeaderListMatches(headerText, url->headers)) {
    curl_slist* built = nullptr;
    bool complete = BuildHeaderList(headerText, &built);
    ScopedHeaderList list(built);
    if (!complete) {
      RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
      return nullptr;
    }
    // A kept handle is pointed at the new list before its old one goes.
    if (kept) curl_easy_setopt(url->easy, CURLOPT_HTTPHEADER, list.get());
    curl_slist_free_all(url->headers);
    url->headers = list.Release();
  }
  // libcurl keeps its own copy of the URL.
  char request[kRequestUrlSize];
  if (!EncodeRequestUrl(address, request, sizeof request)) {
    RecordError(static_cast<int>(CURLE_URL_MALFORMAT), "The URL is too long to be sent");
    return nullptr;
  }
  CURLcode configured =
      kept ? ReconfigureEasy(session, url, request) : ConfigureEasy(session, url, request);
  if (configured != CURLE_OK) {
    RecordCurlError(configured, url->errorBuffer);
    return nullptr;
  }
  CURLMcode added = curl_multi_add_handle(multi, url->easy);
  if (added != CURLM_OK) {
    RecordMultiError(added);
    return nullptr;
  }
  url->multi = multi;

  // The response has begun once the final headers are in, or body bytes
  // arrived (protocols without HTTP headers), or the transfer has ended.
  const Transfer& transfer = url->transfer;
  while (!transfer.headersComplete && !transfer.bodyStarted && !transfer.done) {
    if (!PerformOnce(multi)) return nullptr;
    if (transfer.headersComplete || transfer.bodyStarted || transfer.done) break;
    if (!Wait(multi) || Interrupted()) return nullptr;
  }
  // A transfer that broke after its response had begun fails on a read,
  // once the bytes that did arrive have been read.
  bool begun = transfer.headersComplete || transfer.bodyStarted;
  if (transfer.done && transfer.result != CURLE_OK && !begun) {
    RecordCurlError(transfer.result, url->errorBuffer);
    return nullptr;
  }
  return owner.Release();
}

void QueryInternetContentType(InternetUrl* url, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr || url->easy == nullptr) return;
  const char* type = nullptr;
  if (curl_easy_getinfo(url->easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || type == nullptr) {
    return;
  }
  size_t length = std::strlen(type);
  if (length >= outSize) length = outSize - 1;
  std::memcpy(out, type, length);
  out[length] = '\0';
}

int64_t QueryInternetContentLength(InternetUrl* url) {
  if (url == nullptr || url->easy == nullptr) return -1;
  curl_off_t length = -1;
  if (curl_easy_getinfo(url->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length >= 0 ? static_cast<int64_t>(length) : -1;
}

int QueryInternetStatus(InternetUrl* url) {
  if (url == nullptr || url->easy == nullptr) return 0;
  // An FTP reply code is no status of a response.
  const char* scheme = nullptr;
  if (curl_easy_getinfo(url->easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr ||
      (CompareFolded(scheme, "http") != 0 && CompareFolded(scheme, "https") != 0)) {
    return 0;
  }
  long status = 0;
  if (curl_easy_getinfo(url->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status > 0 && status < 1000 ? static_cast<int>(status) : 0;
}

void QueryInternetValidator(InternetUrl* url, InternetValidator which, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (QueryInternetStatus(url) == 0) return;  // no HTTP response
  const char* name = which == InternetValidator::kEntityTag ? "ETag" : "Last-Modified";
  // Request -1 is the last one, after the redirects that were followed.
  curl_header* header = nullptr;
  if (curl_easy_header(url->easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return;
  }
  // libcurl gives the value without the blanks around it.
  size_t length = std::strlen(header->value);
  if (length >= outSize) return;
  std::memcpy(out, header->value, length + 1);
}

bool ReadInternetBlock(InternetUrl* url, char* buffer, size_t size, size_t* count) {
  *count = 0;
  if (url == nullptr || url->multi == nullptr || !Library().ready) {
    RecordError(static_cast<int>(CURLE_FAILED_INIT), "No internet URL");
    return false;
  }
  if (size == 0) return true;
  Transfer& transfer = url->transfer;
  if (transfer.overflowStart < transfer.overflowEnd) {
    size_t available = transfer.overflowEnd - transfer.overflowStart;
    size_t taken = available < size ? available : size;
    std::memcpy(buffer, url->overflow + transfer.overflowStart, taken);
    transfer.overflowStart += taken;
    *count = taken;
    return true;
  }
  transfer.block = buffer;
  transfer.blockCapacity = size;
  transfer.blockFilled = 0;
  bool ok = true;
  if (transfer.paused && !transfer.done) {
    transfer.paused = false;
    CURLcode resumed = curl_easy_pause(url->easy, CURLPAUSE_CONT);
    if (resumed != CURLE_OK) {
      RecordCurlError(resumed, url->errorBuffer);
      ok = false;
    }
  }
  while (ok && transfer.blockFilled == 0 && transfer.overflowStart == transfer.overflowEnd &&
         !transfer.done) {
    if (!PerformOnce(url->multi)) {
      ok = false;
      break;
    }
    if (transfer.blockFilled > 0 || transfer.done) break;
    if (!Wait(url->multi) || Interrupted()) ok = false;
  }
  size_t filled = transfer.blockFilled;
  transfer.block = nullptr;
  transfer.blockCapacity = 0;
  transfer.blockFilled = 0;
  if (!ok) return false;
  if (filled > 0) {
    *count = filled;
    return true;
  }
  if (transfer.overflowStart < transfer.overflowEnd) {
    return ReadInternetBlock(url, buffer, size, count);
  }
  if (transfer.result != CURLE_OK) {
    RecordCurlError(transfer.result, url->errorBuffer);
    return false;
  }
  return true;  // the end of the body
}

void CloseInternetUrl(InternetUrl* url) {
  if (url == nullptr) return;
  ThreadState& thread = Thread();
  // A transfer that ran to its end leaves nothing in its handle that the
  // next one would notice, so the URL is kept for the thread's next open.
  // One that failed, or was closed mid-body (perhaps paused, with data held
  // back), is torn down; so is one more while another is kept.
  const Transfer& transfer = url->transfer;
  bool reusable = Library().ready && thread.spare.get() == nullptr && url->multi != nullptr &&
                  transfer.done && transfer.result == CURLE_OK && !transfer.paused;
  if (reusable && curl_multi_remove_handle(url->multi, url->easy) == CURLM_OK) {
    url->multi = nullptr;
    thread.spare.Reset(url);
    return;
  }
  DestroyInternetUrl(url);
}

int LastInternetErrorNumber() { return Thread().errorNumber; }

const char* LastInternetErrorText() { return Thread().errorText; }
