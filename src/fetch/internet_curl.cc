// The internet layer over libcurl.
//
// The process has one multi handle, made by ScopedInternetLibrary, that
// every thread's transfers but plain HTTP ones (below) are added to. Its
// connection cache keeps connections open between URLs, so they are reused
// although every fetch opens and closes its own session and URL; transfers
// to an HTTPS origin that speaks HTTP/2 run as streams on one connection (a
// new transfer waits for a connection being set up to that origin rather
// than opening one of its own), while over HTTP/1.1 each transfer has a
// connection of its own; and its cache of the trust store means the
// certificates are loaded once for the run, not once for each connection.
// A share handle for the process holds the in-memory cookie store, the TLS
// session cache and the cache of resolved names, which every multi handle's
// transfers use.
//
// Only one thread at a time may use the multi handle. A mutex guards it and
// every transfer's state; a thread that waits for its own transfer drives
// the handle for all of them (curl_multi_perform under the mutex,
// curl_multi_poll without it) while the others follow, each waiting on a
// condition variable of its own: after each perform the thread that drives
// wakes the followers whose transfers have come far enough, and when it
// stops, one whose transfer has not, which drives from then on. A thread
// that needs the handle while another polls wakes the poll
// (curl_multi_wakeup) and waits for it to end; what needs only a
// transfer's state (a read served from what arrived, the response's
// details, which the header callback keeps as the headers end, a close
// that keeps the URL) takes the mutex alone and leaves the poll be. A
// single thread therefore runs exactly as it would with a multi handle of
// its own: no thread is started for this.
//
// A transfer that can share nothing with another's, one to a plain http://
// address without a proxy, goes instead to a multi handle of its own, which
// the thread that opened it alone drives: no mutex, no hand-off, and its
// reads never wait on the driving of another thread's transfer. Such a
// handle carries one transfer at a time. When the URL is closed it goes
// back, with the connection it keeps, to the library's idle ones, and the
// next such open takes an idle one whose last transfer went to the same
// origin (else any idle one, else a new one): as many connections are
// made as there were transfers at once, as with the shared cache. A
// redirect that leaves for https is followed on the same handle, exactly as
// libcurl follows it on the shared one. Everything else (HTTPS, FTP, any
// proxy) stays on the shared handle.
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
// block to the transfer and waits (driving the multi handle or not) until
// the write callback has put bytes into it, the transfer has ended, or it
// has failed. The write callback cannot take part of what libcurl hands it,
// so bytes that do not fit the block go to an overflow buffer that the
// next reads drain first; when that is full too, the callback pauses the
// transfer (CURL_WRITEFUNC_PAUSE, libcurl keeps the data) and the next read
// resumes it. The body therefore never piles up in memory.
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "fetch/internet.h"
#include "fetch/internet_curl_testing.h"
#include "fetch/request_url.h"
#include "support/fold.h"
#include "support/interrupt.h"

namespace {

// How much libcurl receives from a connection at once, and so the largest
// piece it passes to the write callback: more than its default, so that a
// body arriving over loopback or a fast link takes a few receive calls (and
// the polls between them) for every eight it took at 16 KiB.
constexpr long kReceiveBufferSize = 8 * CURL_MAX_WRITE_SIZE;
// Body bytes kept for the next reads beyond the caller's block: two of the
// largest pieces libcurl passes to the write callback. A transfer whose
// bytes arrive faster than its thread reads them pauses once this is full,
// and over HTTP/2 every pause and resumption costs the connection a perform
// of its own.
constexpr size_t kOverflowSize = 2 * kReceiveBufferSize;
constexpr size_t kErrorTextSize = 512;
// A request header line of the header text, which comes from the fetcher's
// work buffer.
constexpr size_t kHeaderLineSize = 16384;
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr int kPollMilliseconds = 1000;
// How long a thread that drives a transfer's own multi handle polls at most
// before it looks for an interruption: a signal may reach another thread.
constexpr int kOwnPollMilliseconds = 100;
// How long a thread that waits while another drives sleeps at most before
// it looks for an interruption itself: a signal may reach any thread.
constexpr auto kFollowerWait = std::chrono::milliseconds(100);
// Idle connections the multi handle keeps: four for each of the most
// transfers that run at once, as a multi handle of each thread's own kept.
constexpr long kKeptConnections = 4 * 16;
// Idle connections a transfer's own multi handle keeps for the next ones.
constexpr long kOwnKeptConnections = 4;
// Numbers for failures of the multi interface, kept apart from CURLcode.
constexpr int kMultiErrorBase = 1000;
// The number recorded when a wait gave up for an interruption.
constexpr int kInterruptedError = 2000;

// An agent or proxy text kept beside the easy handle that was given it.
constexpr size_t kKeptTextSize = 256;
constexpr size_t kTrustFileSize = 4096;

void DestroyInternetUrl(InternetUrl* url);

// A multi handle that carries one transfer at a time, driven by the thread
// that opened it; between transfers it waits among the library's idle ones,
// with the connections it keeps.
struct OwnHandle {
  CURLM* multi = nullptr;
  // The origin ("http://host:port") its last transfer asked for; not kept
  // when too long.
  bool originKept = false;
  char origin[kKeptTextSize] = "";
  OwnHandle* next = nullptr;
};

// Whether a transfer has come far enough for the thread that waits for it.
using ReadyTest = bool (*)(const InternetUrl* url);

// A thread that waits for its transfer while another drives: the thread
// that drives wakes it once a perform has brought the transfer far enough,
// or to take over the driving when it stops.
struct Follower {
  const InternetUrl* url = nullptr;
  ReadyTest ready = nullptr;
  std::condition_variable wake;
  bool signalled = false;
  Follower* next = nullptr;
  Follower* previous = nullptr;
};

// The process's library state, set up by ScopedInternetLibrary.
struct LibraryState {
  bool ready = false;
  CURLSH* share = nullptr;
  // The share handle's locks, one for each kind of data it holds.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // The multi handle every transfer is added to. `mutex` guards it, every
  // URL's transfer state and the fields below.
  CURLM* multi = nullptr;
  std::mutex mutex;
  // A thread drives the multi handle for every waiting transfer.
  bool driving = false;
  // The thread that drives waits in curl_multi_poll, without the mutex: no
  // other thread may use the handle until it is back.
  bool polling = false;
  // The multi handles of their own that no transfer uses, the one given
  // back last first; `ownMutex` guards the list.
  std::mutex ownMutex;
  OwnHandle* idleOwn = nullptr;
  // Threads waiting for the poll to end so as to use the handle; the
  // thread that drives lets them go first.
  int wanting = 0;
  // Signalled when a poll ends and when no thread wants the handle any more.
  std::condition_variable handleFree;
  // The threads that wait for their transfers while another drives.
  Follower* followers = nullptr;
  // The trust file that tests name in place of the system's; empty for the
  // system's.
  char trustFile[kKeptTextSize] = "";
  // The bundle libcurl was built to verify against; nullptr for none.
  const char* systemTrust = nullptr;
  char systemTrustFile[kTrustFileSize] = "";
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

// What each thread keeps: the URL kept for its next open, and the error of
// its call that failed last. A thread other than the main one lets go of
// its URL as it ends, which is before the library is torn down.
struct ThreadState {
  ThreadState() = default;
  ~ThreadState() { Release(); }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  void Release() { spare.Close(); }

  ScopedHandle<InternetUrl, DestroyInternetUrl> spare;
  int errorNumber = 0;
  char errorText[kErrorTextSize] = "";
};

ThreadState& Thread() {
  thread_local ThreadState state;
  return state;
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

// A text kept beside the handle: one an easy handle was given, to tell
// whether the next transfer must be given it again, or one the response
// named. One too long to keep is not kept: it is never taken as the same,
// and it is asked of the handle again.
template <size_t Size>
struct KeptText {
  bool kept = false;
  char text[Size] = "";
};

template <size_t Size>
bool IsKeptText(const KeptText<Size>& kept, const char* text) {
  return kept.kept && std::strcmp(kept.text, text) == 0;
}

template <size_t Size>
void KeepText(KeptText<Size>* kept, const char* text) {
  size_t length = std::strlen(text);
  kept->kept = length < sizeof kept->text;
  if (kept->kept) std::memcpy(kept->text, text, length + 1);
}

using KeptName = KeptText<kKeptTextSize>;

// What the final response's headers said, taken by the header callback as
// they end, so that the queries need no call on a handle that another
// thread may be driving.
struct Response {
  bool kept = false;
  int status = 0;
  int64_t contentLength = -1;
  KeptName contentType;
  KeptName entityTag;
  KeptName lastModified;
  KeptText<kRequestUrlSize> finalUrl;
};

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

  Response response;
};

}  // namespace

// The easy handle's private data and the error buffer, write and header
// callbacks' pointers all lead here, so they stay set while the URL is kept.
struct InternetUrl {
  CURL* easy = nullptr;
  // The list the easy handle sends, and the agent and proxy it was given.
  curl_slist* headers = nullptr;
  KeptName agent;
  KeptName proxy;
  // The trust file it verifies against, empty for the system's.
  KeptName trust;
  // Whether it has been pipe-waited, which only HTTPS asks for.
  bool pipeWait = false;
  // The multi handle the URL is added to, nullptr while it is added to
  // none; a URL is read and closed on the thread that opened it.
  CURLM* multi = nullptr;
  // The multi handle of its own that the URL holds while it is added to
  // one; nullptr while it is on the process's. Its state then needs no
  // mutex.
  OwnHandle* own = nullptr;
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

// The status of the response `easy` has received; 0 for none, as for an FTP
// transfer, whose reply code is no status of a response.
int StatusOf(CURL* easy) {
  const char* scheme = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr ||
      (CompareFolded(scheme, "http") != 0 && CompareFolded(scheme, "https") != 0)) {
    return 0;
  }
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status > 0 && status < 1000 ? static_cast<int>(status) : 0;
}

// The value of the header `name` of the last response `easy` has received
// (after the redirects that were followed), without the blanks around it;
// "" when there is none.
const char* HeaderValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return "";
  }
  return header->value;
}

// Keeps what the final response's headers said, once they have ended.
void KeepResponse(InternetUrl* url) {
  Response& response = url->transfer.response;
  CURL* easy = url->easy;
  response.status = StatusOf(easy);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    response.contentLength = static_cast<int64_t>(length);
  }
  const char* type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) type = nullptr;
  KeepText(&response.contentType, type != nullptr ? type : "");
  bool http = response.status != 0;
  KeepText(&response.entityTag, http ? HeaderValue(easy, "ETag") : "");
  KeepText(&response.lastModified, http ? HeaderValue(easy, "Last-Modified") : "");
  const char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK) effective = nullptr;
  KeepText(&response.finalUrl, effective != nullptr ? effective : "");
  response.kept = true;
}

// Watches the header blocks of HTTP responses: 1xx answers and redirects
// that libcurl follows come before the response whose body is read.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  InternetUrl* url = static_cast<InternetUrl*>(user);
  Transfer& transfer = url->transfer;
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
    if (!informational && !followed) {
      transfer.headersComplete = true;
      KeepResponse(url);
    }
  }
  return length;
}

// Runs the multi handle once and collects the transfers that ended. The
// caller holds the mutex and no thread polls.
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

using MultiLock = std::unique_lock<std::mutex>;

void Signal(Follower* follower) {
  if (follower->signalled) return;
  follower->signalled = true;
  follower->wake.notify_one();
}

// True, with the failure recorded, once an interruption has been asked for:
// a wait for a silent server must not hold the run up until its timeout. A
// signal ends the wait in curl_multi_poll at once; the thread that sees it
// wakes the others (a poll and the threads that follow it) so that every
// wait ends. The caller holds the mutex.
bool Interrupted() {
  if (!InterruptRequested()) return false;
  RecordError(kInterruptedError, "Interrupted");
  LibraryState& library = Library();
  if (library.multi != nullptr) curl_multi_wakeup(library.multi);
  for (Follower* follower = library.followers; follower != nullptr; follower = follower->next) {
    Signal(follower);
  }
  library.handleFree.notify_all();
  return true;
}

// Waits, with `lock` held, until no thread polls, so that the caller may
// use the multi handle.
void AwaitHandle(MultiLock& lock) {
  // A URL on a handle of its own holds no lock: nothing to wait for.
  if (!lock.owns_lock()) return;
  LibraryState& library = Library();
  if (!library.polling) return;
  ++library.wanting;
  while (library.polling) {
    curl_multi_wakeup(library.multi);
    library.handleFree.wait(lock);
  }
  if (--library.wanting == 0) library.handleFree.notify_all();
}

// Takes the mutex, which is all that reading or changing a transfer's own
// state needs: libcurl calls back into it only from a perform.
MultiLock LockState() { return MultiLock(Library().mutex); }

// What reading or changing the state of `url` needs: the mutex for a URL
// on the process's handle, nothing for one on a handle of its own.
MultiLock LockStateOf(const InternetUrl* url) { return url->own ? MultiLock() : LockState(); }

// Takes the mutex and waits until no thread polls, so that the caller may
// use the multi handle and its transfers.
MultiLock LockMulti() {
  MultiLock lock = LockState();
  AwaitHandle(lock);
  return lock;
}

// After a perform: wakes each follower whose transfer has come far enough.
void WakeServed() {
  for (Follower* follower = Library().followers; follower != nullptr; follower = follower->next) {
    if (follower->ready(follower->url)) Signal(follower);
  }
}

// The thread that drove stops: a follower still waiting takes over.
void HandOver() {
  LibraryState& library = Library();
  library.driving = false;
  for (Follower* follower = library.followers; follower != nullptr; follower = follower->next) {
    if (!follower->ready(follower->url)) {
      Signal(follower);
      return;
    }
  }
}

// Waits as a follower until signalled, or for kFollowerWait at most.
void Follow(MultiLock& lock, const InternetUrl* url, ReadyTest ready) {
  LibraryState& library = Library();
  Follower self;
  self.url = url;
  self.ready = ready;
  self.next = library.followers;
  if (self.next != nullptr) self.next->previous = &self;
  library.followers = &self;
  self.wake.wait_for(lock, kFollowerWait, [&self] { return self.signalled; });
  if (self.previous != nullptr) {
    self.previous->next = self.next;
  } else {
    library.followers = self.next;
  }
  if (self.next != nullptr) self.next->previous = self.previous;
}

// Drives the multi handle, with `lock` held on entry and on return, until
// `ready(url)` holds; threads that want the handle meanwhile use it between
// a poll and the next perform. False, with the failure recorded, when the
// multi handle fails or an interruption was asked for.
bool Drive(MultiLock& lock, const InternetUrl* url, ReadyTest ready) {
  LibraryState& library = Library();
  for (;;) {
    while (library.wanting > 0) {
      if (Interrupted()) return false;
      library.handleFree.wait_for(lock, kFollowerWait);
    }
    bool performed = PerformOnce(library.multi);
    WakeServed();
    if (!performed) return false;
    if (ready(url)) return true;
    if (Interrupted()) return false;
    library.polling = true;
    lock.unlock();
    CURLMcode code = curl_multi_poll(library.multi, nullptr, 0, kPollMilliseconds, nullptr);
    lock.lock();
    library.polling = false;
    if (library.wanting > 0) library.handleFree.notify_all();
    if (code != CURLM_OK) {
      RecordMultiError(code);
      return false;
    }
  }
}

// Drives the multi handle of its own that `url` is added to until
// `ready(url)` holds. False, with the failure recorded, when the handle
// fails or an interruption was asked for; the interruption ends the waits
// on the process's handle too.
bool DriveOwn(const InternetUrl* url, ReadyTest ready) {
  for (;;) {
    if (ready(url)) return true;
    if (InterruptRequested()) {
      MultiLock lock = LockState();
      Interrupted();
      return false;
    }
    if (!PerformOnce(url->multi)) return false;
    if (ready(url)) return true;
    CURLMcode code = curl_multi_poll(url->multi, nullptr, 0, kOwnPollMilliseconds, nullptr);
    if (code != CURLM_OK) {
      RecordMultiError(code);
      return false;
    }
  }
}

// Waits, with `lock` held on entry and on return, until `ready(url)` holds:
// the caller drives the multi handle itself while no other thread does, or
// follows the one that does; a URL on a handle of its own is driven by the
// caller alone. False, with the failure recorded, when the multi
// handle fails or an interruption was asked for.
bool WaitForTransfer(MultiLock& lock, const InternetUrl* url, ReadyTest ready) {
  if (url->own) return DriveOwn(url, ready);
  LibraryState& library = Library();
  for (;;) {
    if (ready(url)) return true;
    if (Interrupted()) return false;
    if (library.driving) {
      Follow(lock, url, ready);
      continue;
    }
    library.driving = true;
    bool reached = Drive(lock, url, ready);
    HandOver();
    return reached;
  }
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

// Points the easy handle at the trust file that tests named, or at the
// system's bundle when none is named, unless it uses that file already.
CURLcode SetTrust(CURL* easy, InternetUrl* url) {
  LibraryState& library = Library();
  if (IsKeptText(url->trust, library.trustFile)) return CURLE_OK;
  const char* file = library.trustFile[0] != '\0' ? library.trustFile : library.systemTrust;
  CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  if (code == CURLE_OK) KeepText(&url->trust, library.trustFile);
  return code;
}

// An HTTPS transfer may be carried on a connection that speaks HTTP/2 with
// others: it waits for a connection to its origin being set up, to learn
// whether that will carry it, rather than opening one of its own. Plain
// HTTP is never multiplexed, so it waits for none.
CURLcode SetPipeWait(CURL* easy, InternetUrl* url, const char* address) {
  bool wanted = CompareFoldedPrefix(address, "https:", 6) == 0;
  if (wanted == url->pipeWait) return CURLE_OK;
  CURLcode code = curl_easy_setopt(easy, CURLOPT_PIPEWAIT, wanted ? 1L : 0L);
  if (code == CURLE_OK) url->pipeWait = wanted;
  return code;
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
  set(SetTrust(easy, url));
  // The system's store is its bundle of certificates alone: a store read
  // from one file is kept by the multi handle for every later connection
  // of the run, where one with a directory of certificates would be read
  // again for each.
  set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L));
  set(SetPipeWait(easy, url, address));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  set(curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
  // The cookie engine in memory only: no file is read and none is written.
  // It stays on for every later transfer of the handle.
  set(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""));
  set(curl_easy_setopt(easy, CURLOPT_SHARE, Library().share));
  set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize));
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
  if (code == CURLE_OK) code = SetTrust(easy, url);
  if (code == CURLE_OK) code = SetPipeWait(easy, url, address);
  return code;
}

// The length of the origin ("scheme://authority") that `address` begins
// with; 0 when it names none.
size_t OriginLength(const char* address) {
  const char* separator = std::strstr(address, "://");
  if (separator == nullptr) return 0;
  return separator + 3 - address + std::strcspn(separator + 3, "/?#");
}

bool IsOriginOf(const OwnHandle* handle, const char* address, size_t length) {
  return handle->originKept && length > 0 && std::strncmp(handle->origin, address, length) == 0 &&
         handle->origin[length] == '\0';
}

// A multi handle of its own for a transfer of `address`: an idle one whose
// last transfer went to the same origin, else the idle one given back last,
// else a new one. nullptr, with the failure recorded, when none can be made.
OwnHandle* TakeOwnHandle(const char* address) {
  LibraryState& library = Library();
  size_t length = OriginLength(address);
  OwnHandle* taken = nullptr;
  {
    std::lock_guard<std::mutex> guard(library.ownMutex);
    OwnHandle** link = &library.idleOwn;
    while (*link != nullptr && !IsOriginOf(*link, address, length)) link = &(*link)->next;
    if (*link == nullptr) link = &library.idleOwn;
    taken = *link;
    if (taken != nullptr) *link = taken->next;
  }
  if (taken == nullptr) {
    taken = new (std::nothrow) OwnHandle;
    if (taken != nullptr) taken->multi = curl_multi_init();
    if (taken == nullptr || taken->multi == nullptr) {
      delete taken;
      RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
      return nullptr;
    }
    curl_multi_setopt(taken->multi, CURLMOPT_MAXCONNECTS, kOwnKeptConnections);
  }
  taken->next = nullptr;
  taken->originKept = length < sizeof taken->origin;
  if (taken->originKept) {
    std::memcpy(taken->origin, address, length);
    taken->origin[length] = '\0';
  }
  return taken;
}

// Puts a multi handle that no transfer is added to back among the idle ones.
void GiveBackOwnHandle(OwnHandle* handle) {
  LibraryState& library = Library();
  std::lock_guard<std::mutex> guard(library.ownMutex);
  handle->next = library.idleOwn;
  library.idleOwn = handle;
}

// Takes `url` out of the multi handle it is added to; one of its own goes
// back among the idle ones. The caller holds the multi handle (LockMulti)
// unless the URL is on one of its own.
void RemoveLockedUrl(InternetUrl* url) {
  if (url->multi != nullptr) curl_multi_remove_handle(url->multi, url->easy);
  url->multi = nullptr;
  if (url->own != nullptr) GiveBackOwnHandle(url->own);
  url->own = nullptr;
}

// Tears a URL down; the caller holds the multi handle (LockMulti) unless
// the URL is on one of its own.
void DestroyLockedUrl(InternetUrl* url) {
  RemoveLockedUrl(url);
  if (url->easy != nullptr) curl_easy_cleanup(url->easy);
  curl_slist_free_all(url->headers);
  delete url;
}

void DestroyInternetUrl(InternetUrl* url) {
  MultiLock lock = url->own ? MultiLock() : LockMulti();
  DestroyLockedUrl(url);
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
    curl_share_setopt(library.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  library.multi = curl_multi_init();
  if (library.multi != nullptr) {
    curl_multi_setopt(library.multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(library.multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  }
  // The bundle a fresh handle would verify against, which a handle that a
  // test pointed elsewhere is given back.
  library.systemTrust = nullptr;
  if (CURL* probe = curl_easy_init()) {
    const char* file = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr &&
        std::strlen(file) < sizeof library.systemTrustFile) {
      std::memcpy(library.systemTrustFile, file, std::strlen(file) + 1);
      library.systemTrust = library.systemTrustFile;
    }
    curl_easy_cleanup(probe);
  }
  library.ready = library.multi != nullptr && library.share != nullptr;
}

ScopedInternetLibrary::~ScopedInternetLibrary() {
  // Only the instance that set the library up tears it down.
  if (!owner_) return;
  LibraryState& library = Library();
  Thread().Release();
  library.ready = false;
  if (library.multi != nullptr) curl_multi_cleanup(library.multi);
  library.multi = nullptr;
  while (OwnHandle* idle = library.idleOwn) {
    library.idleOwn = idle->next;
    curl_multi_cleanup(idle->multi);
    delete idle;
  }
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

namespace {

// Whether a transfer of `address` in `session` goes to a multi handle of
// its own: plain HTTP is never multiplexed, so one without a proxy has
// nothing to share with other transfers.
bool UsesOwnHandle(const InternetSession* session, const char* address) {
  return ProxyText(session)[0] == '\0' && CompareFoldedPrefix(address, "http:", 5) == 0;
}

}  // namespace

InternetUrl* OpenInternetUrl(InternetSession* session, const char* address, const char* headers) {
  if (session == nullptr || !Library().ready || Library().multi == nullptr) {
    RecordError(static_cast<int>(CURLE_FAILED_INIT), "No internet session");
    return nullptr;
  }
  bool own = address != nullptr && UsesOwnHandle(session, address);
  // The kept URL when there is one: its easy handle is set up already.
  ThreadState& thread = Thread();
  bool kept = thread.spare.get() != nullptr;
  ScopedInternetUrl owner(kept ? thread.spare.Release() : new (std::nothrow) InternetUrl);
  InternetUrl* url = owner.get();
  if (url == nullptr) {
    RecordCurlError(CURLE_OUT_OF_MEMORY, nullptr);
    return nullptr;
  }
  // Released before `owner` closes a URL that failed. A kept URL's handle
  // is still added to the process's multi handle when its transfer was on
  // that (one of its own it gave back as it closed): it is taken out before
  // it is set up again, and the mutex is held from then until it is added
  // anew to that handle.
  MultiLock lock(Library().mutex, std::defer_lock);
  if (kept) {
    if (url->multi != nullptr) {
      lock = LockMulti();
      RemoveLockedUrl(url);
      if (own) lock.unlock();
    }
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
  OwnHandle* ownHandle = nullptr;
  if (own) {
    ownHandle = TakeOwnHandle(request);
    if (ownHandle == nullptr) return nullptr;
  } else if (!lock.owns_lock()) {
    lock = LockMulti();
  }
  CURLM* multi = own ? ownHandle->multi : Library().multi;
  CURLMcode added = curl_multi_add_handle(multi, url->easy);
  if (added != CURLM_OK) {
    if (ownHandle != nullptr) GiveBackOwnHandle(ownHandle);
    RecordMultiError(added);
    return nullptr;
  }
  url->multi = multi;
  url->own = ownHandle;

  // The response has begun once the final headers are in, or body bytes
  // arrived (protocols without HTTP headers), or the transfer has ended.
  const Transfer& transfer = url->transfer;
  auto begun = [](const InternetUrl* waiting) {
    const Transfer& state = waiting->transfer;
    return state.headersComplete || state.bodyStarted || state.done;
  };
  if (!WaitForTransfer(lock, url, begun)) return nullptr;
  // A transfer that broke after its response had begun fails on a read,
  // once the bytes that did arrive have been read.
  bool responded = transfer.headersComplete || transfer.bodyStarted;
  if (transfer.done && transfer.result != CURLE_OK && !responded) {
    RecordCurlError(transfer.result, url->errorBuffer);
    return nullptr;
  }
  return owner.Release();
}

namespace {

// The response's details as the header callback kept them, with the mutex
// held; nullptr, with the handle awaited, when there are none (no HTTP
// headers, as for FTP), so that the caller asks the handle.
const Response* KeptResponse(MultiLock& lock, const InternetUrl* url) {
  const Response& response = url->transfer.response;
  if (response.kept) return &response;
  AwaitHandle(lock);
  return nullptr;
}

// Copies `text` into `out`, cut to fit when `cut`, else only when it fits
// whole.
void CopyOut(const char* text, char* out, size_t outSize, bool cut) {
  size_t length = std::strlen(text);
  if (length >= outSize) {
    if (!cut) return;
    length = outSize - 1;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

void QueryInternetContentType(InternetUrl* url, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr || url->easy == nullptr) return;
  MultiLock lock = LockStateOf(url);
  const Response* response = KeptResponse(lock, url);
  if (response != nullptr && response->contentType.kept) {
    CopyOut(response->contentType.text, out, outSize, true);
    return;
  }
  AwaitHandle(lock);
  const char* type = nullptr;
  if (curl_easy_getinfo(url->easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || type == nullptr) {
    return;
  }
  CopyOut(type, out, outSize, true);
}

void QueryInternetFinalUrl(InternetUrl* url, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr || url->easy == nullptr) return;
  MultiLock lock = LockStateOf(url);
  const Response* response = KeptResponse(lock, url);
  if (response != nullptr && response->finalUrl.kept) {
    CopyOut(response->finalUrl.text, out, outSize, false);
    return;
  }
  AwaitHandle(lock);
  const char* effective = nullptr;
  if (curl_easy_getinfo(url->easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr) {
    return;
  }
  CopyOut(effective, out, outSize, false);
}

int64_t QueryInternetContentLength(InternetUrl* url) {
  if (url == nullptr || url->easy == nullptr) return -1;
  MultiLock lock = LockStateOf(url);
  const Response* response = KeptResponse(lock, url);
  if (response != nullptr) return response->contentLength;
  curl_off_t length = -1;
  if (curl_easy_getinfo(url->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length >= 0 ? static_cast<int64_t>(length) : -1;
}

int QueryInternetStatus(InternetUrl* url) {
  if (url == nullptr || url->easy == nullptr) return 0;
  MultiLock lock = LockStateOf(url);
  const Response* response = KeptResponse(lock, url);
  return response != nullptr ? response->status : StatusOf(url->easy);
}

namespace {

// The value of the header `name` as the header callback kept it; nullptr
// for a header it does not keep.
const KeptName* KeptHeader(const Response& response, const char* name) {
  if (CompareFolded(name, "ETag") == 0) return &response.entityTag;
  if (CompareFolded(name, "Last-Modified") == 0) return &response.lastModified;
  return nullptr;
}

// The value of the last response's header `name` in `out`; empty when it
// is absent, does not fit, or there is no HTTP response.
void QueryLastHeader(InternetUrl* url, const char* name, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr || url->easy == nullptr) return;
  MultiLock lock = LockStateOf(url);
  const Response* response = KeptResponse(lock, url);
  if (response != nullptr) {
    const KeptName* value = KeptHeader(*response, name);
    if (value != nullptr && value->kept) {
      CopyOut(value->text, out, outSize, false);
      return;
    }
    AwaitHandle(lock);
  }
  if (StatusOf(url->easy) == 0) return;  // no HTTP response
  CopyOut(HeaderValue(url->easy, name), out, outSize, false);
}

}  // namespace

void QueryInternetValidator(InternetUrl* url, InternetValidator which, char* out, size_t outSize) {
  QueryLastHeader(url, which == InternetValidator::kEntityTag ? "ETag" : "Last-Modified", out,
                  outSize);
}

void QueryInternetRetryAfter(InternetUrl* url, char* out, size_t outSize) {
  QueryLastHeader(url, "Retry-After", out, outSize);
}

namespace {

// Fills `buffer` from the overflow buffer or the transfer; the caller
// holds the mutex (LockState). A read that finds its bytes waiting, or
// waits while another thread drives, leaves that thread's poll alone.
bool ReadLockedBlock(MultiLock& lock, InternetUrl* url, char* buffer, size_t size,
                     size_t* count) {
  Transfer& transfer = url->transfer;
  if (transfer.overflowStart < transfer.overflowEnd) {
    size_t available = transfer.overflowEnd - transfer.overflowStart;
    size_t taken = available < size ? available : size;
    std::memcpy(buffer, url->overflow + transfer.overflowStart, taken);
    transfer.overflowStart += taken;
    *count = taken;
    return true;
  }
  // Resuming a paused transfer is a call on the handle. A paused transfer
  // receives nothing meanwhile; it may only have ended.
  if (transfer.paused && !transfer.done) AwaitHandle(lock);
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
  auto arrived = [](const InternetUrl* waiting) {
    const Transfer& state = waiting->transfer;
    return state.blockFilled > 0 || state.overflowStart != state.overflowEnd || state.done;
  };
  if (ok) ok = WaitForTransfer(lock, url, arrived);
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
    return ReadLockedBlock(lock, url, buffer, size, count);
  }
  if (transfer.result != CURLE_OK) {
    RecordCurlError(transfer.result, url->errorBuffer);
    return false;
  }
  return true;  // the end of the body
}

}  // namespace

bool ReadInternetBlock(InternetUrl* url, char* buffer, size_t size, size_t* count) {
  *count = 0;
  if (url == nullptr || url->multi == nullptr || !Library().ready) {
    RecordError(static_cast<int>(CURLE_FAILED_INIT), "No internet URL");
    return false;
  }
  if (size == 0) return true;
  MultiLock lock = LockStateOf(url);
  return ReadLockedBlock(lock, url, buffer, size, count);
}

void CloseInternetUrl(InternetUrl* url) {
  if (url == nullptr) return;
  ThreadState& thread = Thread();
  // A transfer that ran to its end leaves nothing in its handle that the
  // next one would notice, so the URL is kept for the thread's next open.
  // One that failed, or was closed mid-body (perhaps paused, with data held
  // back), is torn down; so is one more while another is kept.
  // A kept URL on the process's multi handle stays added to it, inert once
  // its transfer has ended, until the next open, which uses the handle
  // anyway: a close leaves the poll of a thread that drives alone.
  const Transfer& transfer = url->transfer;
  MultiLock lock = LockStateOf(url);
  bool reusable = Library().ready && thread.spare.get() == nullptr && url->multi != nullptr &&
                  transfer.done && transfer.result == CURLE_OK && !transfer.paused;
  if (reusable) {
    // A handle of its own goes back for the next transfer, whichever
    // thread opens it.
    if (url->own != nullptr) RemoveLockedUrl(url);
    if (lock.owns_lock()) lock.unlock();
    thread.spare.Reset(url);
    return;
  }
  AwaitHandle(lock);
  DestroyLockedUrl(url);
}

bool SetInternetTrustFileForTesting(const char* path) {
  LibraryState& library = Library();
  const char* file = path != nullptr ? path : "";
  size_t length = std::strlen(file);
  if (length >= sizeof library.trustFile) return false;
  MultiLock lock = LockMulti();
  std::memcpy(library.trustFile, file, length + 1);
  return true;
}

int LastInternetErrorNumber() { return Thread().errorNumber; }

bool LastInternetErrorIsTransient() {
  switch (Thread().errorNumber) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // A stream or a connection of HTTP/2 that the server reset.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

bool AddInternetCookie(const InternetCookie& cookie) {
  LibraryState& library = Library();
  if (!library.ready) return false;
  // libcurl's own reading of a cookie-file line, into the shared store.
  char line[4096];
  int length = std::snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t%lld\t%s\t%s", cookie.domain,
                             cookie.includeSubdomains ? "TRUE" : "FALSE", cookie.path,
                             cookie.secure ? "TRUE" : "FALSE", cookie.expires, cookie.name,
                             cookie.value);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return false;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  bool added = curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_SHARE, library.share) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_COOKIELIST, line) == CURLE_OK;
  curl_easy_cleanup(easy);
  return added;
}

const char* LastInternetErrorText() { return Thread().errorText; }
