// The seam between the crawl and the network: what a run downloads through.
// The run builds one source with its credentials and proxy; the crawl's
// tests put canned pages behind the same interface.
#pragma once

#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"

// What a fetch came to. A fetch that an interruption cut short has reported
// nothing about itself beyond its progress line; its caller ends the run.
enum class FetchResult { kFailed, kStored, kInterrupted };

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
  // empty.
  virtual FetchResult Fetch(const char* url, FileHandle file, const char* outputPath,
                            char* mediaType, MappedFile* held) = 0;
  // Fetch on the calling thread, for a caller that decides by the answer's
  // status, which `*status` receives: that of the last answer (the one
  // redirects led to), 0 when none came or its body broke off or could not
  // be written. A source that knows no statuses answers 200 for what it
  // delivered, else 0.
  virtual FetchResult FetchAnswer(const char* url, FileHandle file, const char* outputPath,
                                  int* status) {
    char mediaType[kMediaTypeSize];
    FetchResult fetched = Fetch(url, file, outputPath, mediaType, nullptr);
    *status = fetched == FetchResult::kStored ? 200 : 0;
    return fetched;
  }
};
