// Helpers shared by the unit tests: a private temporary directory, whole-file
// reads and writes, an open-descriptor count and a loopback listening socket.
#ifndef VANDREL_TESTS_TESTING_TEST_SUPPORT_H_
#define VANDREL_TESTS_TESTING_TEST_SUPPORT_H_

#if defined(_WIN32)
// clang-format off
#include <winsock2.h>  // before windows.h
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/file_helpers.h"

namespace testing_support {

// A second loopback address, for a host other than 127.0.0.1 that is reached
// without any name resolution.
constexpr uint32_t kSecondLoopbackHost = 0x7f000002;  // 127.0.0.2
constexpr char kSecondLoopbackName[] = "127.0.0.2";

#if defined(_WIN32)

// A fresh directory below the system's temporary directory, removed with
// everything in it on destruction. path() is empty when the directory could
// not be made.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const char* prefix = "vandrel_test_") {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base) return;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string candidate = std::string(base) + prefix + std::to_string(GetCurrentProcessId()) +
                              "_" + std::to_string(++counter);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) {
        path_ = candidate;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
  }
  ~ScopedTempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` joined below the directory.
  std::string Child(const std::string& name) const { return path_ + "\\" + name; }

 private:
  static void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string child = path + "\\" + name;
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(child);
        } else {
          DeleteFileA(child.c_str());
        }
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
  }

  std::string path_;
};

// The number of handles the process holds, or -1 when it cannot be told
// (Wine always reports none). Only differences are meaningful.
inline int CountOpenFds() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
  return static_cast<int>(count);
}

// The number of mapped views the process holds now.
inline int CountMappings() {
  int count = 0;
  const char* address = nullptr;
  const void* lastBase = nullptr;
  MEMORY_BASIC_INFORMATION info;
  while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
    if (info.Type == MEM_MAPPED && info.AllocationBase != lastBase) {
      ++count;
      lastBase = info.AllocationBase;
    }
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return count;
}

// Creates or truncates `path` and writes `bytes` to it. True when every byte
// was written and the file closed cleanly.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The whole of `path` into `*bytes`. False when it cannot be opened or read.
inline bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// The whole of `path`, or `ifMissing` when it cannot be read.
inline std::string ReadFile(const std::string& path, const std::string& ifMissing = "") {
  std::string bytes;
  return ReadFile(path, &bytes) ? bytes : ifMissing;
}

inline bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket socket) { closesocket(socket); }

// A TCP socket bound to 127.0.0.1 (or the loopback `host`, in host byte
// order) at `port` or, when it is 0, at a port the system chose, listening
// with `backlog` unless `listening` is false (then connections to the port
// are refused while it is held). fd() is kNoSocket and port() 0 when any
// step failed. Closed on destruction.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16, bool listening = true,
                            uint32_t host = INADDR_LOOPBACK, int port = 0) {
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return;
    SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      closesocket(fd);
      return;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  SOCKET fd() const { return fd_; }
  int port() const { return port_; }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
};

#else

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

// A TCP socket bound to 127.0.0.1 (or the loopback `host`, in host byte
// order) at `port` or, when it is 0, at a port the system chose, listening
// with `backlog` unless `listening` is false (then connections to the port
// are refused while it is held). fd() is -1 and port() 0 when any step
// failed. Closed on destruction.
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket socket) { close(socket); }

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16, bool listening = true,
                            uint32_t host = INADDR_LOOPBACK, int port = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<uint16_t>(port));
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

#endif

// Makes the one directory `path`; true on success.
inline bool MakeDir(const std::string& path) {
#if defined(_WIN32)
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

// Opens the existing file `path` for reading only, as the file services name
// an open file; -1 when it cannot be opened. The caller closes it.
inline intptr_t OpenForReading(const std::string& path) {
#if defined(_WIN32)
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(file);
#else
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Makes `link` a symbolic link to the directory `target`; true when the
// platform then shows it as a link. Under Wine, whose own call for this does
// nothing, the link is made on the Unix side, where Wine shows a link to a
// directory as a reparse point.
inline bool MakeDirectoryLink(const std::string& target, const std::string& link) {
#if defined(_WIN32)
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) {
    CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  } else {
    auto toUnix = [unixName](const std::string& path) {
      std::wstring wide(path.begin(), path.end());
      char* name = unixName(wide.c_str());
      std::string result = name != nullptr ? name : "";
      if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
      return result;
    };
    std::string command = "ln -s \"" + toUnix(target) + "\" \"" + toUnix(link) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA("Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return false;
    }
    // Wine gives no handle that can be waited on for a Unix process: the
    // link is looked for until it appears.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    DWORD attributes = GetFileAttributesA(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
      return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Sleep(10);
  }
  return false;
#else
  return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// The absolute form of the existing `path` as the platform resolves it, or
// "" when it cannot be resolved.
inline std::string RealPath(const std::string& path) {
#if defined(_WIN32)
  char resolved[MAX_PATH + 1];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof resolved, resolved, nullptr);
  if (length == 0 || length >= sizeof resolved ||
      GetFileAttributesA(resolved) == INVALID_FILE_ATTRIBUTES) {
    return "";
  }
  return resolved;
#else
  char resolved[4096];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
#endif
}

// Sets or removes an environment variable of the process.
inline void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Waits up to `milliseconds` for the sockets in `fds` to become readable
// (their `revents` set as poll() sets them). Returns the poll result.
#if defined(_WIN32)
using PollEntry = WSAPOLLFD;
inline int PollSockets(std::vector<PollEntry>* fds, int milliseconds) {
  return WSAPoll(fds->data(), static_cast<ULONG>(fds->size()), milliseconds);
}
// Flags for send(): no signal can be raised on Windows.
constexpr int kSendFlags = 0;
#else
using PollEntry = pollfd;
inline int PollSockets(std::vector<PollEntry>* fds, int milliseconds) {
  return poll(fds->data(), fds->size(), milliseconds);
}
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Accepts a connection on `listener`; kNoSocket when none could be taken.
inline Socket AcceptConnection(Socket listener) {
#if defined(_WIN32)
  return accept(listener, nullptr, nullptr);
#else
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Ends `socket` with a TCP reset rather than an orderly close.
inline void ResetSocket(Socket socket) {
#if defined(_WIN32)
  linger option{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
#else
  linger option{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
  CloseSocket(socket);
}

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_TEST_SUPPORT_H_
