// Page mapping over the Win32 file and mapping calls. The file stays open,
// unshared, for as long as its view is mapped, so no other open of it
// succeeds meanwhile.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "support/mapping.h"

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

}  // namespace

const unsigned char* MapFile(const char* path, MappedFile* mapped) {
  *mapped = MappedFile{nullptr, 0, -1, -1};
  HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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
  mapped->view = static_cast<const unsigned char*>(view);
  mapped->size = static_cast<uint64_t>(size.QuadPart);
  mapped->mappingHandle = FromHandle(mapping);
  mapped->fileHandle = FromHandle(file);
  return mapped->view;
}

void UnmapFile(MappedFile* mapped) {
  if (mapped->view != nullptr) UnmapViewOfFile(mapped->view);
  if (mapped->mappingHandle != -1) CloseHandle(AsHandle(mapped->mappingHandle));
  if (mapped->fileHandle != -1) CloseHandle(AsHandle(mapped->fileHandle));
  mapped->view = nullptr;
  mapped->size = 0;
  mapped->mappingHandle = -1;
  mapped->fileHandle = -1;
}
