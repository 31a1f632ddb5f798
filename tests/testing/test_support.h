// Helpers shared by the unit tests: a private temporary directory, whole-file
// reads and writes, an open-descriptor count and a loopback listening socket.
#ifndef VANDREL_TESTS_TESTING_TEST_SUPPORT_H_
#define VANDREL_TESTS_TESTING_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory below $TMPDIR (or /tmp when that is unset or not an
// absolute path), removed with everything in it on destruction. path() is
// empty when the directory could not be made.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const char* prefix = "vandrel_test_") {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || base[0] != '/') base = "/tmp";
    std::string pattern = std::string(base) + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~ScopedTempDir() {
    if (path_.empty()) return;
    // Children first, symbolic links removed rather than followed.
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
          remove(path);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` joined below the directory.
  std::string Child(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Entries of /proc/self/fd (including "." and ".." and the descriptor used to
// read it), or -1 when it cannot be read. Only differences are meaningful.
inline int CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// The number of memory mappings the process holds now.
inline int CountMappings() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int count = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) {
    if (c == '\n') ++count;
  }
  std::fclose(maps);
  return count;
}

// Creates or truncates `path` and writes `bytes` to it. True when every byte
// was written and the file closed cleanly.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

// The whole of `path` into `*bytes`. False when it cannot be opened or read.
inline bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// The whole of `path`, or `ifMissing` when it cannot be read.
inline std::string ReadFile(const std::string& path, const std::string& ifMissing = "") {
  std::string bytes;
  return ReadFile(path, &bytes) ? bytes : ifMissing;
}

inline bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

inline bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A TCP socket bound to 127.0.0.1 at a port the system chose, listening with
// `backlog` unless `listening` is false (then connections to the port are
// refused while it is held). fd() is -1 and port() 0 when any step failed.
// Closed on destruction.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16, bool listening = true) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_TEST_SUPPORT_H_
