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
enum class FetchResult { kFailed, kStored, kInterrupted };

// What a fetch learns of the response beyond its body and media type.
struct FetchedDetails {
  // The response's Last-Modified in seconds since 1970-01-01 00:00:00 UTC,
  // which the stored file takes as its modification time; -1 when it named
  // none, an invalid date or one later than the time of the fetch.
  int64_t modified = -1;
  // The status of the last answer (the one redirects led to) once its body
  // came whole, delivered or not (a 404 page, a 503); 0 when no answer came
  // or its body broke off or could not be written.
  int status = 0;
  // The URL the response came from, after redirects, in its request form
  // (fetch/request_url.h); empty when it does not fit.
  char finalUrl[kUrlSize] = "";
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
