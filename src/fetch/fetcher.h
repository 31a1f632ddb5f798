// The page fetcher: downloads one URL into one local file.
#pragma once

#include "fetch/host_pacing.h"
#include "fetch/page_source.h"

// Internet agent name sent as the User-Agent.
constexpr const char kAgentName[] = "KivInternet";

// Downloads `url` into `outputPath`, with Basic authorization when both
// `userName` and `password` are given and through `proxy` when it is not
// nullptr (even when empty). Reports the progress line and every failure.
// Returns kStored when a non-empty body was received and stored whole,
// kInterrupted when an interruption ended the wait or the download (the
// caller ends the run), else kFailed.
// Unless it is nullptr, `mediaType` (kMediaTypeSize bytes) receives the
// Content-Type value of the response, empty when it names none or when the
// URL could not be opened.
FetchResult FetchUrl(const char* url, const char* outputPath, const char* userName,
                     const char* password, const char* proxy, char* mediaType = nullptr);

// FetchUrl into `file`, open for writing, which stays open: everything
// received is written out to it, and the caller closes it. Messages name
// `outputPath`, the local path the download is for.
// With `held`, a short body is kept in memory instead (PageSource::Fetch).
// A server that is failing, busy or asking for credentials delivers
// nothing; with `anyFailure`, neither does any other status of 400 or
// above.
// Unless it is nullptr, `details` receives the response's FetchedDetails.
// With `condition` (a refresh), the request names its validators
// (If-None-Match for the entity tag, If-Modified-Since for the date, each
// where there is one): 304 is kUnchanged and 404 or 410 kGone (reported),
// nothing written. A 304 when it names neither is a failed download.
FetchResult FetchUrlInto(const char* url, FileHandle file, const char* outputPath,
                         const char* userName, const char* password, const char* proxy,
                         char* mediaType = nullptr, MappedFile* held = nullptr,
                         bool anyFailure = false, FetchedDetails* details = nullptr,
                         const char* agent = kAgentName, const Validators* condition = nullptr);

// The modification time a stored file takes from a response's Last-Modified
// value `text`, read at `now` (both in seconds since 1970): the date, or -1
// for an invalid one and for one later than `now` (a clock ahead of the
// file's time; the file then keeps the time it was stored).
int64_t ModificationTimeOf(const char* text, int64_t now);

// Standard Base64 of the bytes of `text` into `out`, "=" padded and
// NUL-ended; `out` must hold 4 * ceil(strlen(text) / 3) + 1 bytes.
void EncodeBase64(const char* text, char* out);

// Reports Message::kInternetError with `callName`, and the error number and
// text the internet layer recorded for the call that failed last.
void ReportInternetError(const char* callName);

// How a network source asks: the User-Agent, and the least time between the
// starts of two requests to one host (0: none).
struct NetworkOptions {
  const char* agent = kAgentName;
  long long waitMilliseconds = 0;
};

// The network source of a run: every fetch goes through the run's proxy,
// and carries the run's credentials only when its URL has the scheme, host
// and port of `origin` (the starting URL); other hosts in scope never see
// them. The texts are the caller's and must outlive the source. With
// `anyFailure` every answer of 400 or above is a failed download
// (FetchUrlInto). The `options` hold for every fetch of every thread that
// fetches through the source: the wait between two requests to one host is
// kept across all of them together.
class NetworkPageSource : public PageSource {
 public:
  NetworkPageSource(const char* userName, const char* password, const char* proxy,
                    const char* origin, bool anyFailure = false,
                    const NetworkOptions& options = {})
      : userName_(userName),
        password_(password),
        proxy_(proxy),
        origin_(origin),
        anyFailure_(anyFailure),
        options_(options),
        pacing_(options.waitMilliseconds) {}
  // A refresh: each fetch asks `conditions` (which must outlive the
  // source) whether it is conditional.
  void SetConditions(FetchConditions* conditions) { conditions_ = conditions; }
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held, FetchedDetails* details) override;

 private:
  const char* userName_;
  const char* password_;
  const char* proxy_;
  const char* origin_;
  bool anyFailure_;
  NetworkOptions options_;
  HostPacing pacing_;
  FetchConditions* conditions_ = nullptr;
};
