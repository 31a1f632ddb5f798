// Page mapping over the Win32 file and mapping calls. The file stays open,
// unshared, for as long as its view is mapped, so no other open of it
// succeeds meanwhile; the record's two platform slots hold the file and the
// mapping object.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "support/mapping.h"

const unsigned char* MapFile(const char* path, MappedFile* mapped) {
  UnmapFile(mapped);
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("Cannot open file %s to map it\n", path);
    return nullptr;
  }
  // The whole length, files over 4 GiB included; one that does not fit the
  // address space fails when its view is mapped.
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  // An empty file cannot be mapped, and this call says so.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    std::printf("Cannot create mapping of file %s\n", path);
    CloseHandle(file);
    return nullptr;
  }
  const void* view = nullptr;
  if (static_cast<uint64_t>(size.QuadPart) <= SIZE_MAX) {
    view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  }
  if (view == nullptr) {
    std::printf("Cannot map file %s\n", path);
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

void UnmapFile(MappedFile* mapped) {
  if (mapped->view_ != nullptr) UnmapViewOfFile(mapped->view_);
  if (mapped->mapping_ != nullptr) CloseHandle(mapped->mapping_);
  if (mapped->file_ != nullptr) CloseHandle(mapped->file_);
  mapped->view_ = nullptr;
  mapped->size_ = 0;
  mapped->file_ = nullptr;
  mapped->mapping_ = nullptr;
}
