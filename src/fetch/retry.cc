#include "fetch/retry.h"

#include <cstdio>
#include <cstring>

#include "fetch/host_pacing.h"
#include "fetch/http_date.h"
#include "support/file_services.h"
#include "support/report.h"
#include "support/run_tally.h"

namespace {

// Waits of a server beyond every wait taken are cut to this many seconds.
constexpr int64_t kLongestSeconds = 1000000000;

// FNV-1a over `url` and then `triesMade`.
uint64_t SpreadOf(const char* url, int triesMade) {
  uint64_t hash = 14695981039346656037ull;
  for (const char* p = url; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  }
  hash = (hash ^ static_cast<uint64_t>(triesMade)) * 1099511628211ull;
  return hash ^ (hash >> 29);
}

}  // namespace

int64_t BackoffMilliseconds(int failedTries) {
  int64_t wait = 1000;
  for (int i = 1; i < failedTries && wait < kMaxBackoffMilliseconds; ++i) wait *= 2;
  return wait < kMaxBackoffMilliseconds ? wait : kMaxBackoffMilliseconds;
}

int64_t ReadRetryAfter(const char* value, int64_t now) {
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p >= '0' && *p <= '9') {
    int64_t seconds = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (seconds < kLongestSeconds) seconds = seconds * 10 + (*p - '0');
    }
    if (seconds > kLongestSeconds) seconds = kLongestSeconds;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0' ? seconds * 1000 : -1;
  }
  int64_t when = 0;
  if (!ParseHttpDate(p, &when) || when <= now) return -1;
  int64_t seconds = when - now;
  return (seconds < kLongestSeconds ? seconds : kLongestSeconds) * 1000;
}

int64_t NextTryWait(const char* url, const FetchedDetails& details, int triesMade, int maxTries) {
  if (!details.transient || triesMade >= maxTries) return -1;
  if (details.retryAfter >= 0) {
    return details.retryAfter <= kMaxRetryAfterMilliseconds ? details.retryAfter : -1;
  }
  int64_t backoff = BackoffMilliseconds(triesMade);
  uint64_t spread = static_cast<uint64_t>(backoff / 4) + 1;
  return backoff + static_cast<int64_t>(SpreadOf(url, triesMade) % spread);
}

void FormatWait(int64_t milliseconds, char* out, unsigned outSize) {
  if (milliseconds < 0) milliseconds = 0;
  long long whole = static_cast<long long>(milliseconds / 1000);
  int fraction = static_cast<int>(milliseconds % 1000);
  if (fraction == 0) {
    std::snprintf(out, outSize, "%lld", whole);
    return;
  }
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", fraction);
  size_t length = 3;
  while (digits[length - 1] == '0') --length;
  digits[length] = '\0';
  std::snprintf(out, outSize, "%lld.%s", whole, digits);
}

void ReportRetry(const char* url, const char* failure, int64_t wait, int nextTry, int maxTries) {
  char seconds[32];
  FormatWait(wait, seconds, sizeof seconds);
  Report(Message::kRetrying, ReportArg::Url(url), ReportArg::Text(seconds, sizeof seconds),
         ReportArg::Number(nextTry), ReportArg::Number(maxTries),
         ReportArg::Text(failure, ShownSize(kFailureTextSize)));
}

FetchResult RetryingSource::Fetch(const char* url, FileHandle file, const char* outputPath,
                                  char* mediaType, MappedFile* held, FetchedDetails* details) {
  FetchedDetails own;
  FetchedDetails* told = details != nullptr ? details : &own;
  for (int tried = 1;; ++tried) {
    // A try that may be followed by another is kept from view until its
    // outcome is known; the last possible one is shown as it goes.
    bool last = tried >= tries_;
    reports_.Clear();
    ReportSink* previous = last ? nullptr : SetThreadReportSink(&reports_);
    FetchResult result = source_->Fetch(url, file, outputPath, mediaType, held, told);
    if (!last) SetThreadReportSink(previous);
    int64_t wait = result == FetchResult::kFailed ? NextTryWait(url, *told, tried, tries_) : -1;
    if (wait < 0) {
      reports_.Replay();
      return result;
    }
    reports_.Clear();
    CountRetriedTry();
    ReportRetry(url, told->failure, wait, tried + 1, tries_);
    if (!WaitUnlessInterrupted(wait)) return FetchResult::kInterrupted;
    // What a try that broke off wrote is not the start of the next.
    if (!EmptyOutputFile(file)) {
      Report(Message::kCannotWriteTheFile, ReportArg::Path(outputPath));
      CountFailedDownload();
      return FetchResult::kFailed;
    }
  }
}
