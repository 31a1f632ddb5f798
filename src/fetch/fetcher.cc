#include "fetch/fetcher.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "fetch/http_date.h"
#include "fetch/internet.h"
#include "fetch/origin.h"
#include "fetch/retry.h"
#include "support/interrupt.h"
#include "support/limits.h"
#include "support/output_file.h"
#include "support/report.h"
#include "support/run_tally.h"

namespace {

constexpr char kPlainHeaders[] = "Accept: */*\n";
constexpr char kAuthorizationHeaders[] = "Accept: */*\nAuthorization: Basic %s\n";

// The header text with credentials is built in the work buffer, so the
// encoded credentials may fill whatever the fixed lines leave of it.
static_assert(sizeof "Accept: */*\nAuthorization: Basic \n" == kAuthorizationHeaderOverhead);
constexpr size_t kEncodedCredentialsSize = kMaxEncodedCredentialLength + 1;
static_assert(kMaxCredentialLength + 1 <= kWorkBufferSize);
static_assert(kMaxEncodedCredentialLength + kAuthorizationHeaderOverhead <= kWorkBufferSize);

// An error text of the internet layer is shown within this many bytes.
constexpr size_t kShownErrorSize = ShownSize(512);

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A final status that says the resource was not delivered, this time:
// credentials wanted (401, 407), a request timeout (408), too many requests
// (429) or a failure of the server (5xx). Every other answer, a 404 among
// them, is a lasting one and its body is stored.
bool IsUndeliveredStatus(int status, bool anyFailure) {
  if (anyFailure && status >= 400) return true;
  return status == 401 || status == 407 || status == 408 || status == 429 ||
         (status >= 500 && status <= 599);
}

// Room for the conditional lines beside the fixed ones and the credentials.
constexpr size_t kConditionalHeadersSize =
    sizeof "If-None-Match: \nIf-Modified-Since: \n" + kEntityTagSize + kLastModifiedSize;

// Adds the conditional lines for `condition` to the header text `headers`
// (`size` bytes, which has room for them): the entity tag to match and the
// date to compare, each where there is one.
void AppendConditions(const Validators& condition, char* headers, size_t size) {
  size_t used = std::strlen(headers);
  if (condition.entityTag[0] != '\0') {
    used += static_cast<size_t>(std::snprintf(headers + used, size - used, "If-None-Match: %s\n",
                                              condition.entityTag));
  }
  if (condition.lastModified[0] != '\0' && used < size) {
    std::snprintf(headers + used, size - used, "If-Modified-Since: %s\n", condition.lastModified);
  }
}

void ReportFailedCall(const char* url, const char* callName) {
  Report(Message::kErrorReading, ReportArg::Url(url));
  ReportInternetError(callName);
}

// An answer that another try may improve on: a request timeout, too many
// requests, or a server failing, overloaded or behind a gateway that is.
bool IsTransientStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

// Notes in `details` what failed in the internet call that failed last.
void NoteFailedCall(FetchedDetails* details) {
  if (details == nullptr) return;
  details->transient = LastInternetErrorIsTransient();
  std::snprintf(details->failure, sizeof details->failure, "%d - %s", LastInternetErrorNumber(),
                LastInternetErrorText());
}

// Notes in `details` the answer `status` that delivered nothing, and for a
// 429 or a 503 the wait its Retry-After asks for.
void NoteUndelivered(InternetUrl* request, int status, FetchedDetails* details) {
  if (details == nullptr) return;
  details->transient = IsTransientStatus(status);
  std::snprintf(details->failure, sizeof details->failure, "the server answered %d", status);
  if (status != 429 && status != 503) return;
  char value[kHttpDateSize * 2];
  QueryInternetRetryAfter(request, value, sizeof value);
  if (value[0] != '\0') {
    details->retryAfter = ReadRetryAfter(value, static_cast<int64_t>(std::time(nullptr)));
  }
}

}  // namespace

void EncodeBase64(const char* text, char* out) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t length = std::strlen(text);
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = kAlphabet[(group >> 6) & 63];
    out[o++] = kAlphabet[group & 63];
  }
  size_t rest = length - i;
  if (rest > 0) {
    unsigned group = in[i] << 16;
    if (rest == 2) group |= in[i + 1] << 8;
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
}

int64_t ModificationTimeOf(const char* text, int64_t now) {
  int64_t seconds = -1;
  if (!ParseHttpDate(text, &seconds) || seconds > now) return -1;
  return seconds;
}

void ReportInternetError(const char* callName) {
  // Taken first, before anything else can touch the recorded error.
  int number = LastInternetErrorNumber();
  // The text may quote a host name or URL from a page.
  Report(Message::kInternetError, ReportArg::Text(callName, kShownErrorSize),
         ReportArg::Number(number), ReportArg::Text(LastInternetErrorText(), kShownErrorSize));
}

namespace {

// A body kept in memory while it is no longer than kHeldPageSize bytes.
class HeldBody {
 public:
  HeldBody() = default;
  ~HeldBody() { delete[] bytes_; }
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;

  // Makes room for the `length` bytes a response announces, when they may
  // be held; false when they are too many to hold.
  bool Expect(int64_t length) {
    if (length < 0) return true;  // none announced
    if (static_cast<uint64_t>(length) > kHeldPageSize) return false;
    if (length == 0) return true;
    bytes_ = new (std::nothrow) unsigned char[static_cast<size_t>(length)];
    capacity_ = bytes_ != nullptr ? static_cast<size_t>(length) : 0;
    return true;
  }
  // Where the next bytes may be read straight into the memory made room
  // for, at most `*room` of them; nullptr when there is no room left.
  char* Tail(size_t* room) {
    *room = capacity_ - size_;
    return *room > 0 ? reinterpret_cast<char*>(bytes_ + size_) : nullptr;
  }
  // Counts `count` bytes read into Tail() as held.
  void Commit(size_t count) { size_ += count; }
  // Adds `count` bytes; false, with nothing added, when the body would grow
  // too long or the memory cannot be had.
  bool Append(const char* data, size_t count) {
    if (count > kHeldPageSize - size_) return false;
    if (size_ + count > capacity_) {
      size_t capacity = capacity_ == 0 ? count : capacity_ * 2;
      if (capacity < size_ + count) capacity = size_ + count;
      if (capacity > kHeldPageSize) capacity = kHeldPageSize;
      unsigned char* grown = new (std::nothrow) unsigned char[capacity];
      if (grown == nullptr) return false;
      if (size_ > 0) std::memcpy(grown, bytes_, size_);
      delete[] bytes_;
      bytes_ = grown;
      capacity_ = capacity;
    }
    std::memcpy(bytes_ + size_, data, count);
    size_ += count;
    return true;
  }
  // Writes what is held to `output` and forgets it.
  void MoveTo(OutputFile* output) {
    if (size_ > 0) output->Write(bytes_, size_);
    Forget();
  }
  // Gives what is held to `mapped`; nothing for an empty body. Memory grown
  // well beyond the body is given back first.
  void MoveTo(MappedFile* mapped) {
    if (size_ > 0 && capacity_ - size_ > size_ / 8) {
      unsigned char* fitted = new (std::nothrow) unsigned char[size_];
      if (fitted != nullptr) {
        std::memcpy(fitted, bytes_, size_);
        delete[] bytes_;
        bytes_ = fitted;
        capacity_ = size_;
      }
    }
    if (size_ > 0) {
      HoldBytes(bytes_, size_, mapped);
      bytes_ = nullptr;
    }
    Forget();
  }

 private:
  void Forget() {
    delete[] bytes_;
    bytes_ = nullptr;
    size_ = capacity_ = 0;
  }
  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Downloads into `output`, open; with `keepOpen` the file is written out and
// given up into `*kept` at the end instead of being closed. With `held`, the
// body goes there instead while it is short enough (see PageSource::Fetch).
// With `anyFailure`, every status of 400 or above delivers nothing. With
// `condition`, the request is conditional (FetchUrlInto).
FetchResult FetchIntoOutput(const char* url, OutputFile* outputFile, bool keepOpen,
                            FileHandle* kept, const char* outputPath, const char* userName,
                            const char* password, const char* proxy, char* mediaType,
                            MappedFile* held, bool anyFailure, FetchedDetails* details,
                            const char* agent, const Validators* condition) {
  OutputFile& output = *outputFile;

  // Blocks of the body are read kWorkBufferSize bytes at a time.
  char work[kWorkBufferSize + kConditionalHeadersSize];
  char encoded[kEncodedCredentialsSize];
  bool withCredentials = userName != nullptr && password != nullptr;
  if (withCredentials) {
    size_t userLength = std::strlen(userName);
    size_t passwordLength = std::strlen(password);
    if (userLength + 1 + passwordLength > kMaxCredentialLength) {
      Report(Message::kCredentialsTooLongFor, ReportArg::Url(url));
      return FetchResult::kFailed;
    }
    // The credential text "%s:%s", assembled by hand: its length is checked.
    std::memcpy(work, userName, userLength);
    work[userLength] = ':';
    std::memcpy(work + userLength + 1, password, passwordLength + 1);
    EncodeBase64(work, encoded);
  }

  ScopedInternetSession session(OpenInternetSession(agent, proxy));
  if (session.get() == nullptr) {
    ReportFailedCall(url, "InternetOpen");
    return FetchResult::kFailed;
  }

  if (withCredentials) {
    std::snprintf(work, sizeof work, kAuthorizationHeaders, encoded);
  } else {
    static_assert(sizeof kPlainHeaders <= sizeof work);
    std::memcpy(work, kPlainHeaders, sizeof kPlainHeaders);
  }
  if (condition != nullptr) AppendConditions(*condition, work, sizeof work);

  ScopedInternetUrl request(OpenInternetUrl(session.get(), url, work));
  if (request.get() == nullptr) {
    // A wait given up for an interruption is no failure of the server's.
    if (InterruptRequested()) return FetchResult::kInterrupted;
    NoteFailedCall(details);
    ReportFailedCall(url, "InternetOpenUrl");
    return FetchResult::kFailed;
  }
  // A server that is failing, busy or asking for credentials has not
  // delivered the resource: its answer is not read, so nothing is stored
  // and the URL is asked for again later. Like a failed open, it comes
  // before any progress line.
  int status = QueryInternetStatus(request.get());
  if (condition != nullptr) {
    bool named = condition->entityTag[0] != '\0' || condition->lastModified[0] != '\0';
    // The stored copy is current: nothing is read and nothing written, and
    // a body that came with the 304 all the same is dropped. A 304 to a
    // request that named nothing to compare delivers nothing.
    if (status == 304) {
      if (named) return FetchResult::kUnchanged;
      Report(Message::kServerAnswered, ReportArg::Url(url), ReportArg::Number(status));
      return FetchResult::kFailed;
    }
    // The site dropped it; the stored copy stays, and the answer is shown.
    if (named && (status == 404 || status == 410)) {
      Report(Message::kServerAnswered, ReportArg::Url(url), ReportArg::Number(status));
      return FetchResult::kGone;
    }
  }
  if (IsUndeliveredStatus(status, anyFailure)) {
    if (details != nullptr) details->status = status;
    NoteUndelivered(request.get(), status, details);
    Report(Message::kServerAnswered, ReportArg::Url(url), ReportArg::Number(status));
    return FetchResult::kFailed;
  }
  if (mediaType != nullptr) QueryInternetContentType(request.get(), mediaType, kMediaTypeSize);
  if (details != nullptr) {
    char lastModified[kHttpDateSize * 2];
    QueryInternetValidator(request.get(), InternetValidator::kLastModified, lastModified,
                           sizeof lastModified);
    details->modified = ModificationTimeOf(lastModified, static_cast<int64_t>(std::time(nullptr)));
    // Kept only when it can be sent back as it came: a date taken, a tag
    // that fits whole.
    if (details->modified >= 0 && std::strlen(lastModified) < kLastModifiedSize) {
      std::memcpy(details->validators.lastModified, lastModified, std::strlen(lastModified) + 1);
    }
    QueryInternetValidator(request.get(), InternetValidator::kEntityTag,
                           details->validators.entityTag, kEntityTagSize);
    QueryInternetFinalUrl(request.get(), details->finalUrl, sizeof details->finalUrl);
  }

  Report(Message::kReadingFrom, ReportArg::Url(url));
  if (proxy != nullptr) Report(Message::kUsingProxy, ReportArg::Proxy(proxy));

  size_t total = 0;
  bool readFailed = false;
  bool writeFailed = false;
  HeldBody body;
  bool holding = held != nullptr && body.Expect(QueryInternetContentLength(request.get()));
  for (;;) {
    size_t count = 0;
    // A block at a time, into the memory made for a held body while it has
    // room, else into the work buffer.
    size_t room = 0;
    char* tail = holding ? body.Tail(&room) : nullptr;
    char* block = tail != nullptr ? tail : work;
    size_t blockSize = tail != nullptr && room < kWorkBufferSize ? room : kWorkBufferSize;
    if (!ReadInternetBlock(request.get(), block, blockSize, &count)) {
      readFailed = true;
      break;
    }
    if (InterruptRequested()) break;
    if (count == 0) break;
    if (tail != nullptr) {
      body.Commit(count);
    } else if (holding && !body.Append(work, count)) {
      // Too long to hold: the file takes the body from its start.
      body.MoveTo(&output);
      holding = false;
    }
    if (!holding) output.Write(work, count);
    if (output.failed()) {
      writeFailed = true;
      break;
    }
    total += count;
    CountBytesReceived(count);
    Report(Message::kProgressDot);
    if (details != nullptr && details->bodyLimit > 0 && total >= details->bodyLimit) break;
  }
  Report(Message::kProgressEnd);
  // Between two blocks, or a wait given up: the download is under a
  // temporary name, which the run removes as it ends.
  if (InterruptRequested()) return FetchResult::kInterrupted;

  if (readFailed) {
    NoteFailedCall(details);
    ReportFailedCall(url, "InternetReadFile");
  }
  request.Close();
  session.Close();
  if (!(keepOpen ? output.Detach(kept) : output.Close())) writeFailed = true;
  if (readFailed) return FetchResult::kFailed;
  if (writeFailed) {
    Report(Message::kCannotWriteTheFile, ReportArg::Path(outputPath));
    return FetchResult::kFailed;
  }
  if (details != nullptr) details->status = status;
  if (total == 0) return FetchResult::kFailed;
  if (holding) body.MoveTo(held);
  return FetchResult::kStored;
}

}  // namespace

FetchResult FetchUrl(const char* url, const char* outputPath, const char* userName,
                     const char* password, const char* proxy, char* mediaType) {
  if (mediaType != nullptr) mediaType[0] = '\0';
  OutputFile output;
  if (!output.Open(outputPath, false)) {
    Report(Message::kCannotOpenTheFile, ReportArg::Path(outputPath));
    CountFailedDownload();
    return FetchResult::kFailed;
  }
  FetchResult fetched = FetchIntoOutput(url, &output, false, nullptr, outputPath, userName,
                                        password, proxy, mediaType, nullptr, false, nullptr,
                                        kAgentName, nullptr);
  if (fetched == FetchResult::kFailed) CountFailedDownload();
  return fetched;
}

FetchResult FetchUrlInto(const char* url, FileHandle file, const char* outputPath,
                         const char* userName, const char* password, const char* proxy,
                         char* mediaType, MappedFile* held, bool anyFailure,
                         FetchedDetails* details, const char* agent,
                         const Validators* condition) {
  if (mediaType != nullptr) mediaType[0] = '\0';
  if (details != nullptr) ClearFetchedDetails(details);
  if (held != nullptr) UnmapFile(held);
  OutputFile output;
  if (!output.Adopt(file)) {
    Report(Message::kCannotOpenTheFile, ReportArg::Path(outputPath));
    CountFailedDownload();
    return FetchResult::kFailed;
  }
  FileHandle kept = kNoFile;
  FetchResult fetched = FetchIntoOutput(url, &output, true, &kept, outputPath, userName, password,
                                        proxy, mediaType, held, anyFailure, details, agent,
                                        condition);
  // The file is the caller's, also where the download ended before its end
  // (nothing is written then).
  FileHandle left = kNoFile;
  output.Detach(&left);
  if (fetched == FetchResult::kFailed) CountFailedDownload();
  return fetched;
}

FetchResult NetworkPageSource::Fetch(const char* url, FileHandle file, const char* outputPath,
                                     char* mediaType, MappedFile* held, FetchedDetails* details) {
  bool sameOrigin = origin_ != nullptr && SameOrigin(url, origin_);
  if (!pacing_.WaitForTurn(url)) {
    if (mediaType != nullptr) mediaType[0] = '\0';
    if (details != nullptr) ClearFetchedDetails(details);
    if (held != nullptr) UnmapFile(held);
    return FetchResult::kInterrupted;
  }
  Validators condition;
  // In a refresh every request goes with its conditions, none for what is
  // not stored.
  if (conditions_ != nullptr && !conditions_->ConditionsFor(url, outputPath, &condition)) {
    condition = Validators{};
  }
  return FetchUrlInto(url, file, outputPath, sameOrigin ? userName_ : nullptr,
                      sameOrigin ? password_ : nullptr, proxy_, mediaType, held, anyFailure_,
                      details, options_.agent, conditions_ != nullptr ? &condition : nullptr);
}
