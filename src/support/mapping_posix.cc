// Page mapping over open(2), fstat(2) and mmap(2). The view needs no other
// handle once it exists, so the platform slots stay null.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "support/limits.h"
#include "support/mapping.h"
#include "support/report.h"

const unsigned char* MapFile(const char* path, MappedFile* mapped) {
  UnmapFile(mapped);
  // Only a regular file opens as a page; O_NONBLOCK keeps a FIFO from
  // blocking the open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    Report(Message::kCannotOpenToMap, ReportArg::Path(path));
    return nullptr;
  }
  // An empty file has nothing to map, and a length that does not fit the
  // address space cannot be mapped whole.
  if (info.st_size <= 0 || static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
    Report(Message::kCannotCreateMapping, ReportArg::Path(path));
    close(fd);
    return nullptr;
  }
  size_t length = static_cast<size_t>(info.st_size);
  void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping keeps the pages reachable on its own, so the descriptor is
  // closed at once: a deep crawl then holds no descriptor per mapped page.
  close(fd);
  if (view == MAP_FAILED) {
    Report(Message::kCannotMap, ReportArg::Path(path));
    return nullptr;
  }
  mapped->view_ = static_cast<const unsigned char*>(view);
  mapped->size_ = static_cast<uint64_t>(info.st_size);
  return mapped->view_;
}

bool MapOpenFile(FileHandle file, MappedFile* mapped) {
  UnmapFile(mapped);
  if (file == kNoFile) return false;
  int fd = static_cast<int>(file);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
    return false;
  }
  void* view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) return false;
  mapped->view_ = static_cast<const unsigned char*>(view);
  mapped->size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

bool IsMappingCurrent(const char* path, const MappedFile& mapped) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    Report(Message::kCannotOpenToMap, ReportArg::Path(path));
    return false;
  }
  if (info.st_size <= 0) {
    Report(Message::kCannotCreateMapping, ReportArg::Path(path));
    return false;
  }
  return mapped.view() != nullptr && static_cast<uint64_t>(info.st_size) == mapped.size();
}

void ForgetMappedBytes(const MappedFile& mapped, uint64_t count) {
  if (mapped.held() || mapped.view() == nullptr) return;
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (count > mapped.size()) count = mapped.size();
  count -= count % page;
  // The view starts on a page; a read-only private view of a file only
  // drops its pages, which the file still holds.
  if (count > 0) {
    madvise(const_cast<unsigned char*>(mapped.view()), static_cast<size_t>(count), MADV_DONTNEED);
  }
}

void UnmapFile(MappedFile* mapped) {
  if (mapped->ReleaseHeld()) return;
  if (mapped->view_ != nullptr) {
    munmap(const_cast<unsigned char*>(mapped->view_), static_cast<size_t>(mapped->size_));
  }
  mapped->view_ = nullptr;
  mapped->size_ = 0;
}
