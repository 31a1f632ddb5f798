// The file-system services on Windows, over the Win32 file calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "support/file_services.h"
#include "support/fold.h"

namespace {

// GetTempFileNameA fails for a directory longer than this, and some
// implementations do worse than fail: the length is checked first.
constexpr size_t kMaxTempDirectoryLength = MAX_PATH - 14;

// Bytes handed to one WriteFile call.
constexpr size_t kWriteChunk = 1u << 30;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool IsDirectoryAt(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True for a root such as "C:\" or "\", which keeps its separator.
bool IsRoot(const char* path, size_t length) {
  if (length == 1) return IsSeparator(path[0]);
  return length == 3 && path[1] == ':' && IsSeparator(path[2]);
}

// The device names that Windows finds in every directory, whatever suffix
// follows them.
constexpr const char* kDeviceNames[] = {"CON", "PRN", "AUX", "NUL"};
constexpr const char* kNumberedDeviceNames[] = {"COM", "LPT"};

bool IsDeviceName(const char* name, size_t length) {
  for (const char* device : kDeviceNames) {
    if (length == 3 && CompareFoldedPrefix(name, device, 3) == 0) return true;
  }
  for (const char* device : kNumberedDeviceNames) {
    if (length == 4 && CompareFoldedPrefix(name, device, 3) == 0 && name[3] >= '1' &&
        name[3] <= '9') {
      return true;
    }
  }
  return false;
}

}  // namespace

PathKind QueryPathKind(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
}

FileHandle CreateTempFile(const char* directory, const char* prefix, char* out, size_t outSize) {
  if (outSize == 0) return kNoFile;
  out[0] = '\0';
  if (outSize < MAX_PATH || std::strlen(directory) > kMaxTempDirectoryLength) return kNoFile;
  if (GetTempFileNameA(directory, prefix, 0, out) == 0) {
    out[0] = '\0';
    return kNoFile;
  }
  // The library made the file; it is opened again, for reading too, so that
  // a read-only mapping of it can be made through this handle.
  HANDLE file = CreateFileA(out, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(out);
    out[0] = '\0';
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

bool MakeAbsolutePath(const char* path, char* out, size_t outSize) {
  if (outSize == 0) return false;
  out[0] = '\0';
  if (path[0] == '\0' || !IsDirectoryAt(path)) return false;
  DWORD size = outSize > MAXDWORD ? MAXDWORD : static_cast<DWORD>(outSize);
  DWORD length = GetFullPathNameA(path, size, out, nullptr);
  if (length == 0 || length >= size) {
    out[0] = '\0';
    return false;
  }
  size_t end = length;
  while (end > 1 && IsSeparator(out[end - 1]) && !IsRoot(out, end)) out[--end] = '\0';
  return true;
}

bool IsReservedName(const char* segment, size_t length) {
  if (length == 0) return false;
  // A ":" names a drive or a stream of another file; the other bytes and
  // the control bytes cannot be in a Windows name at all, so a file could
  // never be stored under it.
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(segment[i]);
    if (c < 0x20 || std::strchr(":?*\"<>|", c) != nullptr) return true;
  }
  // Windows drops trailing dots and blanks, so "a." would be "a".
  char last = segment[length - 1];
  if (last == '.' || last == ' ') return true;
  // The name before the first dot, without the blanks Windows ignores there.
  const char* dot = static_cast<const char*>(std::memchr(segment, '.', length));
  size_t base = dot != nullptr ? static_cast<size_t>(dot - segment) : length;
  while (base > 0 && segment[base - 1] == ' ') --base;
  return IsDeviceName(segment, base);
}

void PrepareConsoleOutput() {
  // Text mode would turn every "\n" into "\r\n".
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  std::fflush(stderr);
  _setmode(_fileno(stderr), _O_BINARY);
}

FileHandle OpenOutputFile(const char* path, bool append) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (append) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) {
      CloseHandle(file);
      return kNoFile;
    }
  }
  return reinterpret_cast<FileHandle>(file);
}

bool WriteFileBytes(FileHandle file, const void* data, size_t count) {
  if (file == kNoFile) return false;
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    DWORD chunk = static_cast<DWORD>(count < kWriteChunk ? count : kWriteChunk);
    DWORD written = 0;
    if (!WriteFile(AsHandle(file), bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

namespace {

// The position `offset` as a synchronous handle's positioned transfer takes
// it.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool QueryFileSize(FileHandle file, uint64_t* size) {
  LARGE_INTEGER length;
  if (file == kNoFile || !GetFileSizeEx(AsHandle(file), &length)) return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool WriteFileBytesAt(FileHandle file, uint64_t offset, const void* data, size_t count) {
  if (file == kNoFile) return false;
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    DWORD chunk = static_cast<DWORD>(count < kWriteChunk ? count : kWriteChunk);
    DWORD written = 0;
    OVERLAPPED at = At(offset);
    if (!WriteFile(AsHandle(file), bytes, chunk, &written, &at) || written == 0) return false;
    bytes += written;
    count -= written;
    offset += written;
  }
  return true;
}

bool ReadFileBytesAt(FileHandle file, uint64_t offset, void* data, size_t count) {
  if (file == kNoFile) return false;
  char* bytes = static_cast<char*>(data);
  while (count > 0) {
    DWORD chunk = static_cast<DWORD>(count < kWriteChunk ? count : kWriteChunk);
    DWORD got = 0;
    OVERLAPPED at = At(offset);
    if (!ReadFile(AsHandle(file), bytes, chunk, &got, &at) || got == 0) return false;
    bytes += got;
    count -= got;
    offset += got;
  }
  return true;
}

bool SetFileModificationTime(FileHandle file, int64_t seconds) {
  if (file == kNoFile || seconds < 0) return false;
  // FILETIME counts 100 ns intervals from 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(AsHandle(file), nullptr, nullptr, &time) != 0;
}

bool EmptyOutputFile(FileHandle file) {
  if (file == kNoFile) return false;
  LARGE_INTEGER start = {};
  return SetFilePointerEx(AsHandle(file), start, nullptr, FILE_BEGIN) != 0 &&
         SetEndOfFile(AsHandle(file)) != 0;
}

bool CloseOutputFile(FileHandle file) {
  return file != kNoFile && CloseHandle(AsHandle(file)) != 0;
}
