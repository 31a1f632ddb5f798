// File operations that only the tests need, written once over the file
// services: a temporary file made and closed again, and the operations below
// a base directory named by its path.
#ifndef VANDREL_TESTS_TESTING_FILE_HELPERS_H_
#define VANDREL_TESTS_TESTING_FILE_HELPERS_H_

#include <cstddef>

#include "support/file_services.h"

// Creates a new, empty temporary file as CreateTempFile does and closes it;
// its path is in `out`. False when none could be made.
inline bool MakeTempFile(const char* directory, const char* prefix, char* out, size_t outSize) {
  ScopedFile file(CreateTempFile(directory, prefix, out, outSize));
  return file.is_open() && file.Close();
}

inline EntryKind QueryEntryBelow(const char* base, const char* relative) {
  BaseDirectory directory(base);
  return QueryEntryBelow(directory, relative);
}

inline bool ReplaceFileBelow(const char* base, const char* from, const char* to) {
  BaseDirectory directory(base);
  return ReplaceFileBelow(directory, from, to);
}

#endif  // VANDREL_TESTS_TESTING_FILE_HELPERS_H_
