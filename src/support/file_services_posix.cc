// The file-system services on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_services.h"

namespace {

// Attribute value reported for anything that exists and is not a directory.
constexpr unsigned kFileAttributeNormal = 0x80u;

// Closes a descriptor when it goes out of scope unless Close() took it.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// The permissions an ordinarily created file gets: 0666 less the umask. The
// umask can only be read by setting it, so it is put straight back; the
// program is single-threaded.
mode_t OrdinaryFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies the bytes of `from` into a new or truncated `to`. A `to` that was
// opened here is removed again when anything fails.
bool CopyBytes(const char* from, const char* to) {
  ScopedFd in(open(from, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  ScopedFd out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;

  bool ok = fchmod(out.get(), OrdinaryFileMode()) == 0;
  char buffer[16384];
  while (ok) {
    ssize_t got = read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      ok = WriteAll(out.get(), buffer, static_cast<size_t>(got));
    }
  }
  // A failed close can mean the data never reached the disk.
  if (!out.Close()) ok = false;
  if (!ok) unlink(to);
  return ok;
}

}  // namespace

unsigned QueryAttributes(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return kInvalidFileAttributes;
  return S_ISDIR(info.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

bool MakeDirectory(const char* path) { return mkdir(path, 0777) == 0; }

bool MakeTempFile(const char* directory, const char* prefix, char* out, size_t outSize) {
  if (outSize == 0) return false;
  // mkstemp replaces the six X's and creates the file with O_EXCL.
  int length = std::snprintf(out, outSize, "%s/%sXXXXXX", directory, prefix);
  if (length < 0 || static_cast<size_t>(length) >= outSize) {
    out[0] = '\0';
    return false;
  }
  int fd = mkstemp(out);
  if (fd < 0) {
    out[0] = '\0';
    return false;
  }
  // Callers reopen the file by its path.
  close(fd);
  return true;
}

bool CopyFileOver(const char* from, const char* to) {
  // The temporary file was made with owner-only permissions; it gets the
  // ordinary ones before it takes the place of the copy.
  if (chmod(from, OrdinaryFileMode()) == 0 && rename(from, to) == 0) return true;
  return CopyBytes(from, to);
}

FileHandle OpenOutputFile(const char* path, bool append) {
  int flags = append ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

bool WriteFileBytes(FileHandle file, const void* data, size_t count) {
  return file != kNoFile && WriteAll(static_cast<int>(file), static_cast<const char*>(data), count);
}

bool CloseOutputFile(FileHandle file) { return file != kNoFile && close(static_cast<int>(file)) == 0; }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

bool MakeAbsolutePath(const char* path, char* out, size_t outSize) {
  if (outSize == 0) return false;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr || std::strlen(resolved) >= outSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, resolved, std::strlen(resolved) + 1);
  return true;
}
