// Buffered binary output to a local file whose every write and close is
// checked, so that a file not written whole is never taken for complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/file_services.h"

// Writes one file at a time through one buffer of its own. A failed write
// marks the output failed; later writes are then dropped, and the caller
// removes the file once it is done with it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes what is open, then opens `path` for writing, cut to zero length,
  // or with `append` after the contents of the existing file. Returns false
  // when it cannot be opened, and with `append` when the file is no longer
  // there.
  bool Open(const char* path, bool append);
  // Closes what is open, then writes to `file`, a file open for writing
  // after its contents (one just made, or one Detach gave up), which the
  // output now owns. Returns false for kNoFile.
  bool Adopt(FileHandle file);
  // Writes out what is buffered and gives the open file up to the caller in
  // `*file` (kNoFile when none was open), so that the buffer can serve
  // another file meanwhile. Returns false when any write since Open or
  // Adopt failed.
  bool Detach(FileHandle* file);
  // Closes what is open, then takes writes without a file and drops them,
  // until the next Open, Adopt, Detach or Close: for a page that is read
  // only for its links.
  void Discard();
  bool is_open() const { return file_.is_open(); }
  bool discarding() const { return discarding_; }
  // True once a write since Open has failed.
  bool failed() const { return failed_; }

  void Write(const void* data, size_t count);
  // Gives the open file ordinary permissions (GiveOrdinaryPermissions); a
  // failure marks the output failed.
  void GiveOrdinaryPermissions();
  // Writes out what is buffered and sets the file's modification time to
  // `seconds` since 1970 (SetFileModificationTime); nothing may be written
  // after it. A time that cannot be set leaves the file's own.
  void SetModificationTime(int64_t seconds);

  // Writes out what is buffered and closes the file. Returns false when any
  // write since Open or the close itself failed. Closing a closed output
  // returns true.
  bool Close();

 private:
  static constexpr size_t kBufferSize = 1 << 16;
  void Flush();
  void WriteThrough(const void* data, size_t count);

  ScopedFile file_;
  bool failed_ = false;
  bool discarding_ = false;
  size_t used_ = 0;
  unsigned char buffer_[kBufferSize];
};
