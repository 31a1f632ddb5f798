// Read-only mapping of a whole downloaded page.
#pragma once

#include <cstdint>

struct MappedFile {
  // The first byte of the read-only view of the whole file, or nullptr. The
  // view is exactly `size` bytes long and not NUL-terminated.
  const unsigned char* view;
  uint64_t size;
  // Platform handles, or -1 when absent.
  intptr_t mappingHandle;
  intptr_t fileHandle;
};

// Maps the file at `path` read-only and whole. Returns the view with every
// field of `mapped` set, or nullptr with nothing left open after printing
// "Cannot open file %s to map it\n", "Cannot create mapping of file %s\n"
// (an empty file included) or "Cannot map file %s\n".
const unsigned char* MapFile(const char* path, MappedFile* mapped);

// Releases whichever of the view, the mapping and the file are present and
// marks them absent. Always succeeds; safe to call twice.
void UnmapFile(MappedFile* mapped);

// Owns a MappedFile and unmaps it when it goes out of scope.
class ScopedMapping {
 public:
  ScopedMapping() : file_{nullptr, 0, -1, -1} {}
  ~ScopedMapping() { UnmapFile(&file_); }
  ScopedMapping(const ScopedMapping&) = delete;
  ScopedMapping& operator=(const ScopedMapping&) = delete;
  MappedFile* get() { return &file_; }
  const unsigned char* view() const { return file_.view; }
  uint64_t size() const { return file_.size; }

 private:
  MappedFile file_;
};
