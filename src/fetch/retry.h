// Tries again: a resource whose download failed for a reason that may pass
// is asked for again after a back-off that doubles from one second, or
// after the wait the server named in a Retry-After header. Only the last
// try's failure is reported; each try before it gives one line instead.
#pragma once

#include <cstdint>

#include "fetch/download_pool.h"
#include "fetch/page_source.h"

// The longest back-off, and the longest wait a server may ask for; a server
// that asks for longer ends the tries at once.
constexpr int64_t kMaxBackoffMilliseconds = 60 * 1000;
constexpr int64_t kMaxRetryAfterMilliseconds = 300 * 1000;

// The back-off after `failedTries` failed tries (1 or more): 1 s, 2 s, 4 s,
// ... at most kMaxBackoffMilliseconds, without its random part.
int64_t BackoffMilliseconds(int failedTries);

// The wait a Retry-After value asks for at `now` (seconds since 1970), in
// milliseconds: a number of seconds, or an HTTP date (fetch/http_date.h)
// less `now`. -1 for anything else ("-5", "soon") and for a date that is
// not ahead of `now`, whose wait is then the back-off's.
int64_t ReadRetryAfter(const char* value, int64_t now);

// The wait before the next try of `url` once try number `triesMade` failed
// as `details` tells, in milliseconds; -1 when none follows: the failure
// will not pass, `triesMade` is `maxTries`, or the server asked for a wait
// longer than kMaxRetryAfterMilliseconds. The server's wait is taken as it
// stands; the back-off gains up to a quarter more, a part that the URL and
// the try number choose, so that downloads that failed together spread out
// and two runs of one crawl wait alike.
int64_t NextTryWait(const char* url, const FetchedDetails& details, int triesMade, int maxTries);

// Reports the line of one retry: what failed for `url`, the wait, and the
// try that follows it.
void ReportRetry(const char* url, const char* failure, int64_t wait, int nextTry, int maxTries);

// The wait `milliseconds` as a retry line shows it: seconds with up to
// three decimals, "1", "1.25", "0.5".
void FormatWait(int64_t milliseconds, char* out, unsigned outSize);

// A source that tries each fetch of another up to `tries` times, waiting
// on the calling thread between two tries. The reports of a try that is
// followed by another are not shown: its retry line stands for them. For
// a run of one download at a time; the pool tries again on its own.
class RetryingSource : public PageSource {
 public:
  RetryingSource(PageSource* source, int tries) : source_(source), tries_(tries) {}
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held, FetchedDetails* details) override;

 private:
  PageSource* source_;
  int tries_;
  RecordedReports reports_;
};
