// The seam between the crawl and the network: what a run downloads through.
// The run builds one source with its credentials and proxy; the crawl's
// tests put canned pages behind the same interface.
#pragma once

#include "support/file_services.h"
#include "support/limits.h"
#include "support/mapping.h"

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Downloads `url` into `file`, an existing empty file open for writing
  // (a temporary one), printing the progress line and every failure; the
  // messages name `outputPath`, the local path the download is for. The
  // file stays open; the caller closes it and reports a failed close as
  // "Cannot write the file \"%s\"\n" with that path. Returns 1
  // when a non-empty body was received and written whole, else 0.
  // `mediaType` (kMediaTypeSize bytes) receives the Content-Type value the
  // response named, empty for none. With `held`, a body of at most
  // kHeldPageSize bytes is kept in memory there (HoldBytes) and `file`
  // stays empty; a longer one is written to `file` whole, and `held` stays
  // empty.
  virtual int Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held) = 0;
};
