#include "support/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

bool OutputFile::Open(const char* path, bool append) {
  Close();
  if (append) {
    // Taken up again after a nested page: the file must still be there, or
    // the page would be stored as its tail alone.
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    file_ = fdopen(fd, "ab");
    if (file_ == nullptr) {
      close(fd);
      return false;
    }
  } else {
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) return false;
  }
  // The output is buffered here; the stream's own buffer would only copy the
  // bytes a second time.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  failed_ = false;
  used_ = 0;
  return true;
}

void OutputFile::Flush() {
  if (used_ > 0) WriteThrough(buffer_, used_);
  used_ = 0;
}

void OutputFile::WriteThrough(const void* data, size_t count) {
  if (failed_) return;
  if (file_ == nullptr || std::fwrite(data, 1, count, file_) != count) failed_ = true;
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

bool OutputFile::Close() {
  if (file_ == nullptr) return true;
  Flush();
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}
