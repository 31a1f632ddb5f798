// The file-system services on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "support/file_services.h"

namespace {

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
  // Closes what it held and takes `fd`.
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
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
// umask can only be read by setting it, so it is put straight back (the
// program is single-threaded), once: nothing changes it during a run.
mode_t OrdinaryFileMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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

// Copies what is left of `in` to `out`. False on a read or write error.
bool CopyRest(int in, int out) {
  char buffer[16384];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
  }
}

}  // namespace

PathKind QueryPathKind(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return PathKind::kNothing;
  return S_ISDIR(info.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

FileHandle CreateTempFile(const char* directory, const char* prefix, char* out, size_t outSize) {
  if (outSize == 0) return kNoFile;
  // mkstemp replaces the six X's and creates the file with O_EXCL.
  int length = std::snprintf(out, outSize, "%s/%sXXXXXX", directory, prefix);
  if (length < 0 || static_cast<size_t>(length) >= outSize) {
    out[0] = '\0';
    return kNoFile;
  }
  int fd = mkostemp(out, O_CLOEXEC);
  if (fd < 0) {
    out[0] = '\0';
    return kNoFile;
  }
  return static_cast<FileHandle>(fd);
}

FileHandle OpenOutputFile(const char* path, bool append) {
  int flags = append ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd;
  do {
    fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

bool WriteFileBytes(FileHandle file, const void* data, size_t count) {
  return file != kNoFile && WriteAll(static_cast<int>(file), static_cast<const char*>(data), count);
}

bool QueryFileSize(FileHandle file, uint64_t* size) {
  struct stat status;
  if (file == kNoFile || fstat(static_cast<int>(file), &status) != 0) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool WriteFileBytesAt(FileHandle file, uint64_t offset, const void* data, size_t count) {
  if (file == kNoFile) return false;
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = pwrite(static_cast<int>(file), bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool ReadFileBytesAt(FileHandle file, uint64_t offset, void* data, size_t count) {
  if (file == kNoFile) return false;
  char* bytes = static_cast<char*>(data);
  while (count > 0) {
    ssize_t got = pread(static_cast<int>(file), bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool SetFileModificationTime(FileHandle file, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (static_cast<int64_t>(times[1].tv_sec) != seconds) return false;
  return futimens(static_cast<int>(file), times) == 0;
}

bool EmptyOutputFile(FileHandle file) {
  int fd = static_cast<int>(file);
  return file != kNoFile && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

bool CloseOutputFile(FileHandle file) {
  return file != kNoFile && close(static_cast<int>(file)) == 0;
}

bool RemoveFile(const char* path) { return unlink(path) == 0; }

bool MakeAbsolutePath(const char* path, char* out, size_t outSize) {
  if (outSize == 0) return false;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr || QueryPathKind(resolved) != PathKind::kDirectory ||
      std::strlen(resolved) >= outSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, resolved, std::strlen(resolved) + 1);
  return true;
}

bool IsReservedName(const char*, size_t) { return false; }

void PrepareConsoleOutput() {}

namespace {

// A directory opened only as a place to look things up from.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The longest segment a path of 260 characters can hold.
constexpr size_t kSegmentSize = 261;

// How many directories below a base stay open at most, and the longest
// relative path of one that is kept (a longer one is walked to every time).
// A process allowed few descriptors keeps fewer (KeptDirectoryRoom).
constexpr size_t kKeptDirectoryCount = 64;
constexpr size_t kKeptPathSize = 261;

// How many directories a base keeps: a sixteenth of the descriptors the
// process may open, so that the run's own files and connections (a deep
// crawl holds some forty) keep their room, and kKeptDirectoryCount at most.
size_t KeptDirectoryRoom() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur / 16 >= kKeptDirectoryCount) {
    return kKeptDirectoryCount;
  }
  return static_cast<size_t>(limit.rlim_cur / 16);
}

enum class Segment { kEnd, kName, kRefused };

// The next non-empty segment of `*cursor` into `name`; "." and "..", and a
// segment too long for `name`, are refused.
Segment NextSegment(const char** cursor, char* name) {
  const char* p = *cursor;
  while (*p == '/') ++p;
  if (*p == '\0') {
    *cursor = p;
    return Segment::kEnd;
  }
  const char* begin = p;
  while (*p != '\0' && *p != '/') ++p;
  *cursor = p;
  size_t length = static_cast<size_t>(p - begin);
  if (length >= kSegmentSize) return Segment::kRefused;
  if ((length == 1 && begin[0] == '.') || (length == 2 && begin[0] == '.' && begin[1] == '.')) {
    return Segment::kRefused;
  }
  std::memcpy(name, begin, length);
  name[length] = '\0';
  return Segment::kName;
}

// The directory `name` below `parent`, never a link; made first when it is
// missing and `create` is set. -1 when it cannot be had.
int OpenChildDirectory(int parent, const char* name, bool create) {
  int fd = openat(parent, name, kDirectoryFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(parent, name, 0777) == 0 || errno == EEXIST) {
      fd = openat(parent, name, kDirectoryFlags | O_NOFOLLOW);
    }
  }
  return fd;
}

// The base directory, opened as given (it may be a link).
int OpenBase(const char* base) { return open(base[0] != '\0' ? base : ".", kDirectoryFlags); }

}  // namespace

// The directories below a base that walks have opened, by their relative
// paths (segments joined by one "/"). Each was opened from its parent
// without following a link, so it is a directory that stood below the base
// when it was first reached. A kept descriptor names that directory itself,
// not its path: should it be renamed, or removed and something else (a
// link among others) be put in its place, what is done through it still
// happens in that directory, never through the link, and what is asked
// there answers for that directory (a removed one holds nothing and takes
// nothing). Nothing is kept for a walk that failed, so a place that was
// missing is looked at again. An operation holds `lock` from its first walk
// to its last call on a descriptor it was given, and no descriptor it used
// is closed while it runs: one is closed only to make room, and only when
// no running operation has used it.
struct BaseDirectory::KeptDirectories {
  struct Entry {
    int fd = -1;
    // The operation that used it last: the least recent is let go first.
    uint64_t used = 0;
    size_t length = 0;
    char path[kKeptPathSize] = "";
  };

  KeptDirectories() = default;
  ~KeptDirectories() {
    for (Entry& entry : entries) {
      if (entry.fd >= 0) close(entry.fd);
    }
  }
  KeptDirectories(const KeptDirectories&) = delete;
  KeptDirectories& operator=(const KeptDirectories&) = delete;

  std::mutex lock;
  uint64_t operations = 0;
  // The entries in use: the first `room` of them.
  size_t room = KeptDirectoryRoom();
  Entry entries[kKeptDirectoryCount];
};

namespace {

using Kept = BaseDirectory::KeptDirectories;

// The kept descriptor of the directory `path` (`length` bytes) below the
// base, marked as used by the operation `stamp`; -1 when none is kept.
int FindKept(Kept* kept, const char* path, size_t length, uint64_t stamp) {
  for (Kept::Entry& entry : kept->entries) {
    if (entry.fd >= 0 && entry.length == length && std::memcmp(entry.path, path, length) == 0) {
      entry.used = stamp;
      return entry.fd;
    }
  }
  return -1;
}

// Keeps `fd`, the directory `path` (`length` bytes), in place of an empty
// entry or of the least recently used one that the operation `stamp` has
// not used. False, with nothing kept, when every entry serves the operation
// or the path is too long to keep; the caller then owns `fd`.
bool Keep(Kept* kept, const char* path, size_t length, int fd, uint64_t stamp) {
  if (length >= kKeptPathSize) return false;
  Kept::Entry* room = nullptr;
  for (size_t i = 0; i < kept->room; ++i) {
    Kept::Entry& entry = kept->entries[i];
    if (entry.fd < 0) {
      room = &entry;
      break;
    }
    if (entry.used != stamp && (room == nullptr || entry.used < room->used)) room = &entry;
  }
  if (room == nullptr) return false;
  if (room->fd >= 0) close(room->fd);
  room->fd = fd;
  room->used = stamp;
  room->length = length;
  std::memcpy(room->path, path, length);
  room->path[length] = '\0';
  return true;
}

// The walks and calls of one operation below a base. The base's kept
// directories are the operation's alone while it lasts.
class Walker {
 public:
  explicit Walker(const BaseDirectory& base) : kept_(base.handle() >= 0 ? base.kept() : nullptr) {
    if (base.handle() >= 0) {
      base_ = static_cast<int>(base.handle());
    } else {
      opened_.Reset(OpenBase(base.path()));
      base_ = opened_.get();
    }
    if (kept_ != nullptr) {
      lock_ = std::unique_lock<std::mutex>(kept_->lock);
      stamp_ = ++kept_->operations;
    }
  }

  // A base named by its path, opened for this operation alone: nothing is
  // kept.
  explicit Walker(const char* basePath) : kept_(nullptr) {
    opened_.Reset(OpenBase(basePath));
    base_ = opened_.get();
  }

  // The descriptor of the base; -1 when it cannot be opened.
  int base() const { return base_; }

  // Walks from the base to the directory that holds the last segment of
  // `relative`, without following a link, making the missing ones when
  // `create` is set. The last segment goes to `leaf` (kSegmentSize bytes;
  // empty when `relative` has no segment). Returns the descriptor of that
  // directory: the base, a kept one, or one that `*held` now owns; -1 when
  // the way is blocked or a segment is refused.
  int ToParent(const char* relative, bool create, char* leaf, ScopedFd* held) {
    leaf[0] = '\0';
    if (base_ < 0) return -1;
    // Every segment is read, and a refused one refuses the walk, before
    // anything kept is used.
    char path[kKeptPathSize];
    size_t length = 0;
    size_t parentLength = 0;
    bool keepable = kept_ != nullptr;
    char name[kSegmentSize];
    const char* cursor = relative;
    for (;;) {
      Segment segment = NextSegment(&cursor, name);
      if (segment == Segment::kRefused) return -1;
      if (segment == Segment::kEnd) break;
      size_t nameLength = std::strlen(name);
      if (leaf[0] != '\0') parentLength = length;
      std::memcpy(leaf, name, nameLength + 1);
      if (!keepable) continue;
      size_t separator = length > 0 ? 1 : 0;
      if (length + separator + nameLength >= sizeof path) {
        keepable = false;
        continue;
      }
      if (separator != 0) path[length] = '/';
      std::memcpy(path + length + separator, name, nameLength);
      length += separator + nameLength;
    }
    if (leaf[0] == '\0') return base_;
    if (!keepable) return WalkUnkept(relative, create, held);
    if (parentLength == 0) return base_;  // the leaf is the first segment
    int found = FindKept(kept_, path, parentLength, stamp_);
    if (found >= 0) return found;
    // From the deepest kept directory on the way, or the base, one segment
    // at a time; each directory opened is kept as it is reached.
    int directory = base_;
    size_t from = 0;
    for (size_t end = 0; end <= parentLength; ++end) {
      if (end < parentLength && path[end] != '/') continue;
      int known = FindKept(kept_, path, end, stamp_);
      if (known >= 0) {
        directory = known;
        from = end + 1;
        continue;
      }
      char segmentName[kSegmentSize];
      std::memcpy(segmentName, path + from, end - from);
      segmentName[end - from] = '\0';
      int child = OpenChildDirectory(directory, segmentName, create);
      if (child < 0) return -1;
      if (!Keep(kept_, path, end, child, stamp_)) held->Reset(child);
      directory = child;
      from = end + 1;
    }
    return directory;
  }

  // Lets go of the kept directories that were removed since they were
  // kept, so that a walk reaches what stands at their paths now (a
  // directory made there again); true when there was one. The operation
  // must walk again: what it was given from them is gone.
  bool ForgetRemoved() {
    if (kept_ == nullptr) return false;
    bool forgot = false;
    for (Kept::Entry& entry : kept_->entries) {
      struct stat info;
      if (entry.fd >= 0 && fstat(entry.fd, &info) == 0 && info.st_nlink == 0) {
        close(entry.fd);
        entry.fd = -1;
        forgot = true;
      }
    }
    return forgot;
  }

 private:
  // ToParent without the kept directories.
  int WalkUnkept(const char* relative, bool create, ScopedFd* held) {
    int directory = base_;
    char name[kSegmentSize];
    char pending[kSegmentSize] = "";
    const char* cursor = relative;
    for (;;) {
      Segment segment = NextSegment(&cursor, name);
      if (segment == Segment::kRefused) return -1;
      if (segment == Segment::kEnd) break;
      if (pending[0] != '\0') {
        int child = OpenChildDirectory(directory, pending, create);
        if (child < 0) return -1;
        held->Reset(child);
        directory = child;
      }
      std::memcpy(pending, name, std::strlen(name) + 1);
    }
    return directory;
  }

  Kept* kept_;
  std::unique_lock<std::mutex> lock_;
  ScopedFd opened_{-1};
  int base_ = -1;
  uint64_t stamp_ = 0;
};

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// What stands at `leaf` in `directory`, or kNoWay when it cannot be seen.
EntryKind KindAt(int directory, const char* leaf) {
  struct stat info;
  if (fstatat(directory, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0) return KindOf(info.st_mode);
  return errno == ENOENT ? EntryKind::kNothing : EntryKind::kNoWay;
}

// Copies the open file `in` into a new file beside `leaf` in `directory`,
// then renames it over `leaf`. The new file is removed again on failure.
bool CopyIntoPlace(int in, int directory, const char* leaf, mode_t mode) {
  char name[32];
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(name, sizeof name, "vdl%06x",
                  static_cast<unsigned>((getpid() * 2654435761u + attempt * 40503u) & 0xFFFFFF));
    ScopedFd out(
        openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok =
        fchmod(out.get(), mode) == 0 && lseek(in, 0, SEEK_SET) == 0 && CopyRest(in, out.get());
    if (!out.Close()) ok = false;
    if (ok && renameat(directory, name, directory, leaf) == 0) return true;
    unlinkat(directory, name, 0);
    return false;
  }
  return false;
}

// MakeDirectoryTreeBelow once the walk is set up.
bool MakeTreeBelow(Walker* walker, const char* relative) {
  char leaf[kSegmentSize];
  ScopedFd held(-1);
  int directory = walker->ToParent(relative, true, leaf, &held);
  if (directory < 0) return false;
  if (leaf[0] == '\0') return true;
  EntryKind kind = KindAt(directory, leaf);
  if (kind == EntryKind::kNothing) {
    if (mkdirat(directory, leaf, 0777) == 0) return true;
    if (errno != EEXIST) return false;
    kind = KindAt(directory, leaf);
  }
  return kind != EntryKind::kLink && kind != EntryKind::kNoWay && kind != EntryKind::kNothing;
}

}  // namespace

BaseDirectory::BaseDirectory(const char* path) : path_(path), handle_(OpenBase(path)) {
  if (handle_ >= 0) kept_ = new (std::nothrow) KeptDirectories;
}

BaseDirectory::~BaseDirectory() {
  delete kept_;
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

EntryKind QueryEntryBelow(const BaseDirectory& base, const char* relative) {
  char leaf[kSegmentSize];
  Walker walker(base);
  ScopedFd held(-1);
  int directory = walker.ToParent(relative, false, leaf, &held);
  if (directory < 0) return EntryKind::kNoWay;
  if (leaf[0] == '\0') return EntryKind::kDirectory;  // the base itself
  return KindAt(directory, leaf);
}

bool MakeDirectoryTreeBelow(const char* base, const char* relative) {
  Walker walker(base);
  return MakeTreeBelow(&walker, relative);
}

bool MakeDirectoryTreeBelow(const BaseDirectory& base, const char* relative) {
  Walker walker(base);
  return MakeTreeBelow(&walker, relative) ||
         (walker.ForgetRemoved() && MakeTreeBelow(&walker, relative));
}

namespace {

bool MoveOnce(Walker* walker, const char* from, const char* to, bool permissionsGiven);

// ReplaceFileBelow, and with `permissionsGiven` MoveFileBelow. A move that
// failed through a kept directory that was removed meanwhile is tried once
// more by walking to what stands there now.
bool MoveBelow(const BaseDirectory& base, const char* from, const char* to, bool permissionsGiven) {
  Walker walker(base);
  return MoveOnce(&walker, from, to, permissionsGiven) ||
         (walker.ForgetRemoved() && MoveOnce(&walker, from, to, permissionsGiven));
}

bool MoveOnce(Walker* walkerPointer, const char* from, const char* to, bool permissionsGiven) {
  Walker& walker = *walkerPointer;
  char fromLeaf[kSegmentSize];
  char toLeaf[kSegmentSize];
  ScopedFd fromHeld(-1);
  ScopedFd toHeld(-1);
  int fromDirectory = walker.ToParent(from, false, fromLeaf, &fromHeld);
  if (fromDirectory < 0 || fromLeaf[0] == '\0') return false;
  int toDirectory = walker.ToParent(to, false, toLeaf, &toHeld);
  if (toDirectory < 0 || toLeaf[0] == '\0') return false;
  if (permissionsGiven) {
    // Only a regular file is moved, never a link put in its place.
    if (KindAt(fromDirectory, fromLeaf) != EntryKind::kFile) return false;
#ifdef RENAME_NOREPLACE
    // Where nothing stands at `to`, as for every file a first run stores,
    // one call moves the file and makes sure that nothing is replaced. Where
    // it fails (something stands there, another file system, or one that
    // cannot tell) the move goes on as below.
    if (renameat2(fromDirectory, fromLeaf, toDirectory, toLeaf, RENAME_NOREPLACE) == 0) {
      return true;
    }
#endif
  }
  EntryKind there = KindAt(toDirectory, toLeaf);
  if (there != EntryKind::kNothing && there != EntryKind::kFile && there != EntryKind::kLink) {
    return false;
  }
  mode_t mode = OrdinaryFileMode();
  ScopedFd in(-1);
  if (!permissionsGiven) {
    // The file to move is opened without following a link (and without
    // waiting, should it have become a FIFO), so the permissions are given
    // to it and to nothing it might point at.
    in.Reset(openat(fromDirectory, fromLeaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return false;
    struct stat info;
    if (fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (fchmod(in.get(), mode) != 0) return false;
  }
  if (renameat(fromDirectory, fromLeaf, toDirectory, toLeaf) == 0) return true;
  if (errno != EXDEV) return false;
  if (in.get() < 0) {
    in.Reset(openat(fromDirectory, fromLeaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (in.get() < 0 || fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  }
  return CopyIntoPlace(in.get(), toDirectory, toLeaf, mode);
}

}  // namespace

bool ReplaceFileBelow(const BaseDirectory& base, const char* from, const char* to) {
  return MoveBelow(base, from, to, false);
}

bool MoveFileBelow(const BaseDirectory& base, const char* from, const char* to) {
  return MoveBelow(base, from, to, true);
}

bool GiveOrdinaryPermissions(FileHandle file) {
  return file != kNoFile && fchmod(static_cast<int>(file), OrdinaryFileMode()) == 0;
}

bool QueryModificationTimeBelow(const BaseDirectory& base, const char* relative, int64_t* seconds) {
  *seconds = 0;
  char leaf[kSegmentSize];
  Walker walker(base);
  ScopedFd held(-1);
  int directory = walker.ToParent(relative, false, leaf, &held);
  if (directory < 0 || leaf[0] == '\0') return false;
  struct stat info;
  if (fstatat(directory, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      info.st_mtim.tv_sec < 0) {
    return false;
  }
  *seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  return true;
}
