#include "support/output_file.h"

#include <cstring>

bool OutputFile::Open(const char* path, bool append) {
  Close();
  file_ = OpenOutputFile(path, append);
  failed_ = false;
  used_ = 0;
  return file_ != kNoFile;
}

bool OutputFile::Adopt(FileHandle file) {
  Close();
  file_ = file;
  failed_ = false;
  used_ = 0;
  return file_ != kNoFile;
}

bool OutputFile::Detach(FileHandle* file) {
  Flush();
  *file = file_;
  file_ = kNoFile;
  bool ok = !failed_;
  failed_ = false;
  return ok;
}

void OutputFile::Flush() {
  if (used_ > 0) WriteThrough(buffer_, used_);
  used_ = 0;
}

void OutputFile::WriteThrough(const void* data, size_t count) {
  if (failed_) return;
  if (!WriteFileBytes(file_, data, count)) failed_ = true;
}

void OutputFile::Write(const void* data, size_t count) {
  if (count <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, data, count);
    used_ += count;
    return;
  }
  Flush();
  if (count < kBufferSize) {
    std::memcpy(buffer_, data, count);
    used_ = count;
  } else {
    WriteThrough(data, count);
  }
}

void OutputFile::GiveOrdinaryPermissions() {
  if (file_ != kNoFile && !::GiveOrdinaryPermissions(file_)) failed_ = true;
}

bool OutputFile::Close() {
  if (file_ == kNoFile) return true;
  Flush();
  if (!CloseOutputFile(file_)) failed_ = true;
  file_ = kNoFile;
  return !failed_;
}
