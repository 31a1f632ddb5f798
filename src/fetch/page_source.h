// The seam between the crawl and the network: what a run downloads through.
// The run builds one source with its credentials and proxy; the crawl's
// tests put canned pages behind the same interface.
#pragma once

#include "support/limits.h"

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Downloads `url` into the existing file `outputPath`, printing the
  // progress line and every failure. Returns 1 when a non-empty body was
  // received and stored whole, else 0. `mediaType` (kMediaTypeSize bytes)
  // receives the Content-Type value the response named, empty for none.
  virtual int Fetch(const char* url, const char* outputPath, char* mediaType) = 0;
};
