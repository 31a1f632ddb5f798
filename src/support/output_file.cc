/*
 * Gathers small writes in a 64 KiB buffer and passes them to the file when the next write does not
 * fit, or before a detach, close or time change. A failure sets a flag that holds back later
 * writes. Detach and Close turn that flag into their result.
 */
#include "support/output_file.h"

#include <cstring>

bool OutputFile::Open(const char* path, bool append) {
  Close();
  discarding_ = false;
  file_.Reset(OpenOutputFile(path, append));
  failed_ = false;
  used_ = 0;
  return file_.is_open();
}

bool OutputFile::Adopt(FileHandle file) {
  Close();
  discarding_ = false;
  file_.Reset(file);
  failed_ = false;
  used_ = 0;
  return file_.is_open();
}

void OutputFile::Discard() {
  Close();
  failed_ = false;
  used_ = 0;
  discarding_ = true;
}

bool OutputFile::Detach(FileHandle* file) {
  // Must come before Release, since WriteThrough needs the handle still in `file_`.
  Flush();
  discarding_ = false;
  *file = file_.Release();
  bool ok = !failed_;
  failed_ = false;
  return ok;
}

void OutputFile::Flush() {
  if (used_ > 0) WriteThrough(buffer_, used_);
  used_ = 0;
}

void OutputFile::WriteThrough(const void* data, size_t count) {
  // Bytes written after a failed write would land behind a gap.
  if (failed_) return;
  if (!WriteFileBytes(file_.get(), data, count)) failed_ = true;
}

void OutputFile::Write(const void* data, size_t count) {
  if (discarding_) return;
  if (count <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, data, count);
    used_ += count;
    return;
  }
  // With 65000 bytes held, 1000 more exceed the 536 left: the 65000 go out first, keeping the
  // order.
  Flush();
  if (count < kBufferSize) {
    std::memcpy(buffer_, data, count);
    used_ = count;
  } else {
    WriteThrough(data, count);
  }
}

void OutputFile::SetModificationTime(int64_t seconds) {
  Flush();
  if (file_.is_open() && !failed_) SetFileModificationTime(file_.get(), seconds);
}

void OutputFile::GiveOrdinaryPermissions() {
  if (file_.is_open() && !::GiveOrdinaryPermissions(file_.get())) failed_ = true;
}

bool OutputFile::Close() {
  discarding_ = false;
  if (!file_.is_open()) return true;
  Flush();
  // `failed_` stays set after closing, so failed() still answers until the next Open, Adopt,
  // Discard or Detach.
  if (!file_.Close()) failed_ = true;
  return !failed_;
}
