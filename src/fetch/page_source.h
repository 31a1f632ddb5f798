// The seam between the crawl and the network: what a run downloads through.
// The run builds one source with its credentials and proxy; the crawl's
// tests put canned pages behind the same interface.
#pragma once

#include <cstdint>

#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"

// What a fetch came to. A fetch that an interruption cut short has reported
// nothing about itself beyond its progress line; its caller ends the run.
// Only a conditional fetch (FetchConditions) comes to kUnchanged (the
// server answered 304: the stored copy is current, nothing was written) or
// kGone (404 or 410: the site no longer has it, nothing was written).
enum class FetchResult { kFailed, kStored, kInterrupted, kUnchanged, kGone };

// The longest validators kept and sent; a longer one counts as absent.
constexpr size_t kEntityTagSize = 257;
constexpr size_t kLastModifiedSize = 64;

// The validators of one version of a resource, as the site gave them: an
// entity tag (weak or strong, quotes and all) and a Last-Modified date;
// either may be empty.
struct Validators {
  char entityTag[kEntityTagSize] = "";
  char lastModified[kLastModifiedSize] = "";
};

// What failed, within this many bytes with its NUL.
constexpr size_t kFailureTextSize = 160;

// What a fetch learns of the response beyond its body and media type.
struct FetchedDetails {
  // Given by the caller, and kept through the fetch: when not 0, the most of
  // the body that is read; the download ends there and counts as whole.
  uint64_t bodyLimit = 0;
  // The response's Last-Modified in seconds since 1970-01-01 00:00:00 UTC,
  // which the stored file takes as its modification time; -1 when it named
  // none, an invalid date or one later than the time of the fetch.
  int64_t modified = -1;
  // The response's validators: its ETag when it fits, and its
  // Last-Modified when that is `modified`.
  Validators validators;
  // The status of the last answer (the one redirects led to) once its body
  // came whole, delivered or not (a 404 page, a 503); 0 when no answer came
  // or its body broke off or could not be written.
  int status = 0;
  // The URL the response came from, after redirects, in its request form
  // (fetch/request_url.h); empty when it does not fit.
  char finalUrl[kUrlSize] = "";
  // For a failed fetch: whether it failed for a reason that may pass (a
  // connection refused, reset or timed out, a body cut short, or an answer
  // of 408, 429, 500, 502, 503 or 504), the wait in milliseconds that the
  // server's Retry-After asked for (-1: none that could be read), and what
  // failed, as a retry line shows it.
  bool transient = false;
  int64_t retryAfter = -1;
  char failure[kFailureTextSize] = "";
};

// Resets `details` to the defaults but for what the caller gave.
inline void ClearFetchedDetails(FetchedDetails* details) {
  uint64_t bodyLimit = details->bodyLimit;
  *details = FetchedDetails{};
  details->bodyLimit = bodyLimit;
}

// Where a refresh finds what a fetch of a stored resource sends to be
// answered 304 when the copy is current. Called from the threads that
// fetch, at once.
class FetchConditions {
 public:
  virtual ~FetchConditions() = default;
  // The validators to send for `url`, stored at `outputPath`; false for an
  // unconditional request (nothing stored there, or asked already in this
  // run).
  virtual bool ConditionsFor(const char* url, const char* outputPath, Validators* out) = 0;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Downloads `url` into `file`, an existing empty file open for writing
  // (a temporary one), reporting the progress line and every failure; the
  // messages name `outputPath`, the local path the download is for. The
  // file stays open; the caller closes it and reports a failed close as
  // Message::kCannotWriteTheFile with that path. Returns kStored when a
  // non-empty body was received and written whole, kInterrupted when an
  // interruption ended the wait or the download, else kFailed.
  // `mediaType` (kMediaTypeSize bytes) receives the Content-Type value the
  // response named, empty for none. With `held`, a body of at most
  // kHeldPageSize bytes is kept in memory there (HoldBytes) and `file`
  // stays empty; a longer one is written to `file` whole, and `held` stays
  // empty. Unless it is nullptr, `details` receives what else the response
  // said (FetchedDetails); the defaults when there was no response.
  virtual FetchResult Fetch(const char* url, FileHandle file, const char* outputPath,
                            char* mediaType, MappedFile* held, FetchedDetails* details) = 0;
};
