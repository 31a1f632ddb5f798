// Page mapping over the Win32 file and mapping calls. The file stays open,
// unshared, for as long as its view is mapped, so no other open of it
// succeeds meanwhile; the record's two platform slots hold the file and the
// mapping object.
#include <windows.h>

#include <cstdint>

#include "support/limits.h"
#include "support/mapping.h"
#include "support/report.h"

namespace {

// A read-only view of the whole of the open `file` of `size` bytes, with its
// mapping object in `*mapping`; nullptr when either cannot be made.
const void* MapWhole(HANDLE file, uint64_t size, HANDLE* mapping) {
  *mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (*mapping == nullptr || size > SIZE_MAX) return nullptr;
  return MapViewOfFile(*mapping, FILE_MAP_READ, 0, 0, 0);
}

}  // namespace

const unsigned char* MapFile(const char* path, MappedFile* mapped) {
  UnmapFile(mapped);
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Report(Message::kCannotOpenToMap, ReportArg::Path(path));
    return nullptr;
  }
  // The whole length, files over 4 GiB included; one that does not fit the
  // address space fails when its view is mapped.
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  // An empty file cannot be mapped, and this call says so.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    Report(Message::kCannotCreateMapping, ReportArg::Path(path));
    CloseHandle(file);
    return nullptr;
  }
  const void* view = nullptr;
  if (static_cast<uint64_t>(size.QuadPart) <= SIZE_MAX) {
    view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  }
  if (view == nullptr) {
    Report(Message::kCannotMap, ReportArg::Path(path));
    CloseHandle(mapping);
    CloseHandle(file);
    return nullptr;
  }
  mapped->view_ = static_cast<const unsigned char*>(view);
  mapped->size_ = static_cast<uint64_t>(size.QuadPart);
  mapped->file_ = file;
  mapped->mapping_ = mapping;
  return mapped->view_;
}

bool MapOpenFile(FileHandle file, MappedFile* mapped) {
  UnmapFile(mapped);
  if (file == kNoFile) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size = {};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) ||
      size.QuadPart <= 0) {
    return false;
  }
  HANDLE mapping = nullptr;
  const void* view = MapWhole(handle, static_cast<uint64_t>(size.QuadPart), &mapping);
  if (view == nullptr) {
    if (mapping != nullptr) CloseHandle(mapping);
    return false;
  }
  // The file stays the caller's: only the mapping object is the record's.
  mapped->view_ = static_cast<const unsigned char*>(view);
  mapped->size_ = static_cast<uint64_t>(size.QuadPart);
  mapped->mapping_ = mapping;
  return true;
}

bool IsMappingCurrent(const char* path, const MappedFile& mapped) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Report(Message::kCannotOpenToMap, ReportArg::Path(path));
    return false;
  }
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size == 0) {
    Report(Message::kCannotCreateMapping, ReportArg::Path(path));
    return false;
  }
  return mapped.view() != nullptr && size == mapped.size();
}

// The view's pages are the file's own, which the system reclaims as it
// needs; there is nothing to tell it.
void ForgetMappedBytes(const MappedFile&, uint64_t) {}

void UnmapFile(MappedFile* mapped) {
  if (mapped->ReleaseHeld()) return;
  if (mapped->view_ != nullptr) UnmapViewOfFile(mapped->view_);
  if (mapped->mapping_ != nullptr) CloseHandle(mapped->mapping_);
  if (mapped->file_ != nullptr) CloseHandle(mapped->file_);
  mapped->view_ = nullptr;
  mapped->size_ = 0;
  mapped->file_ = nullptr;
  mapped->mapping_ = nullptr;
}
