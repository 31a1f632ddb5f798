// The file-system services the rest of the program uses. Callers never call
// the platform directly; each platform provides this header's functions.
#pragma once

#include <cstddef>
#include <cstdint>

// The separator of local paths: "\\" on Windows, "/" elsewhere.
#if defined(_WIN32)
constexpr char kDirectorySeparator = '\\';
#else
constexpr char kDirectorySeparator = '/';
#endif

// What stands at a path, as far as the program needs to know.
enum class PathKind {
  kNothing,    // nothing can be found there
  kDirectory,  // a directory
  kOther,      // anything else: a file, a device
};

// What stands at `path`, a link there followed. A path ending in a
// separator that names a directory is a directory.
PathKind QueryPathKind(const char* path);

// An open file as the platform names it; kNoFile when there is none.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// Creates a new, empty file in `directory` whose name begins with `prefix`,
// never opening an existing file, writes its full path to `out` (`outSize`
// bytes, at least 261) and returns it open for reading and writing. Returns
// kNoFile, with `out` empty, when none can be created or the path does not
// fit. The caller closes it (ScopedFile).
FileHandle CreateTempFile(const char* directory, const char* prefix, char* out, size_t outSize);

// Removes the file at `path`. Returns false when it could not be removed.
bool RemoveFile(const char* path);

// Writes the absolute form of the existing directory `path` to `out`
// (`outSize` bytes), resolved against the working directory, without a
// trailing "/" unless it is the root. Returns false when `path` cannot be
// resolved or the result does not fit.
bool MakeAbsolutePath(const char* path, char* out, size_t outSize);

// True when the `length` characters at `segment`, one segment of a local
// path below the target directory, are a name the platform's file system
// gives a meaning of its own or cannot hold (on Windows a ":", one of
// ? * " < > |, a control byte, a device name such as CON or LPT1 with or
// without a suffix, a trailing dot or blank), so that no file, or not the
// one the name says, could be stored under it.
bool IsReservedName(const char* segment, size_t length);

// Makes standard output and standard error binary where the platform would
// otherwise turn each "\n" into a line end of its own. Called once, first.
void PrepareConsoleOutput();

// Opens `path` for binary writing: created or cut to zero length, or with
// `append` an existing file only, written after its contents. A symbolic
// link at `path` is not followed: the open fails (outputs are temporary
// files, which are never links). Returns kNoFile when it cannot be opened.
FileHandle OpenOutputFile(const char* path, bool append);

// Writes all `count` bytes of `data`. Returns false when they could not all
// be written.
bool WriteFileBytes(FileHandle file, const void* data, size_t count);

// Write and read all `count` bytes at byte `offset` of `file`, a file made
// by CreateTempFile, without moving where WriteFileBytes writes next.
// Return false when they could not all be written or read.
bool WriteFileBytesAt(FileHandle file, uint64_t offset, const void* data, size_t count);
bool ReadFileBytesAt(FileHandle file, uint64_t offset, void* data, size_t count);

// The size of the open `file` into `*size`; false when it cannot be told.
bool QueryFileSize(FileHandle file, uint64_t* size);
// Sets the modification time of `file`, open for writing, to `seconds`
// since 1970-01-01 00:00:00 UTC; a later write to it changes it again.
// Returns false when the time could not be set.
bool SetFileModificationTime(FileHandle file, int64_t seconds);

// Cuts `file`, open for writing, to zero length, so that WriteFileBytes
// writes from its start again. Returns false when it could not be cut.
bool EmptyOutputFile(FileHandle file);

// Closes `file`. Returns false when the close reports that written data may
// have been lost, and for kNoFile.
bool CloseOutputFile(FileHandle file);

// The one owner of an open file: move-only, and its destructor closes what
// it holds. An owner whose writes matter calls Close() and looks at the
// result; the destructor cannot report a failed close.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(FileHandle file) : file_(file) {}
  ~ScopedFile() { Close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ScopedFile(ScopedFile&& other) noexcept : file_(other.Release()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  FileHandle get() const { return file_; }
  bool is_open() const { return file_ != kNoFile; }
  // Gives the file up without closing it.
  FileHandle Release() {
    FileHandle file = file_;
    file_ = kNoFile;
    return file;
  }
  // Closes what is held, if anything, and takes `file`.
  void Reset(FileHandle file = kNoFile) {
    Close();
    file_ = file;
  }
  // Closes the file. Returns whether everything written to it reached the
  // file: false when the close reports that data may have been lost; true
  // when nothing was held.
  bool Close() {
    if (file_ == kNoFile) return true;
    return CloseOutputFile(Release());
  }

 private:
  FileHandle file_ = kNoFile;
};

// Operations below a base directory that never follow a symbolic link
// standing below it. `base` itself is reached as usual (it may be a link);
// `relative` names a place below it with "/" separators, in which empty
// segments are skipped and a "." or ".." segment is refused.

// What stands at a place below a base directory, seen without following a
// link.
enum class EntryKind {
  kNothing,    // nothing at the place; the way to it is intact
  kFile,       // a regular file
  kLink,       // a symbolic link, whatever it points at
  kDirectory,  // a directory
  kOther,      // a FIFO, a device, a socket
  kNoWay,      // the way is blocked: a segment before the last is missing,
               // is not a directory, or is a link; or the place is refused
};

// A base directory opened once for the operations below it, so that each of
// them need not look it up by its path again; where it cannot be opened (or
// the platform keeps no such handle) they look it up by its path as before.
// Opened as given: a link there is followed, once. Where the platform has
// handles on directories, the directories below the base that operations
// have walked to stay open too, a bounded number of them, so that the next
// operation in one of them starts from there: each was reached without
// following a link, and it is the same directory for as long as the base
// object lives, wherever it is moved or whatever is put at its old place
// meanwhile. The operations may be called from several threads at once.
class BaseDirectory {
 public:
  explicit BaseDirectory(const char* path);
  ~BaseDirectory();
  BaseDirectory(const BaseDirectory&) = delete;
  BaseDirectory& operator=(const BaseDirectory&) = delete;

  const char* path() const { return path_; }
  // The platform's handle on the directory, -1 for none.
  intptr_t handle() const { return handle_; }

  // The directories kept open below the base: the platform layer's own;
  // nullptr where it keeps none.
  struct KeptDirectories;
  KeptDirectories* kept() const { return kept_; }

 private:
  const char* path_;
  intptr_t handle_ = -1;
  KeptDirectories* kept_ = nullptr;
};

EntryKind QueryEntryBelow(const BaseDirectory& base, const char* relative);

// Makes sure something exists at `relative` below `base`, creating each
// missing directory on the way one segment at a time. Fails when a segment
// on the way is a link or not a directory, when the place itself is a link,
// or when a directory cannot be made. A place that already holds something
// else than a link (a directory, or a file) counts as present. An empty
// `relative` names `base` itself and succeeds.
bool MakeDirectoryTreeBelow(const char* base, const char* relative);
bool MakeDirectoryTreeBelow(const BaseDirectory& base, const char* relative);

// Moves the file at `from` below `base` to `to` below `base`, with ordinary
// permissions (0666 less the umask). A regular file or a symbolic link at
// `to` is replaced: the link itself, never what it points at. Fails and
// leaves both places as they were when anything else stands at `to` (a
// directory, a FIFO, a device), when `from` is not a regular file, or when
// the way to either passes through a link. Where the two lie on different
// file systems the bytes are copied into a new file beside `to` first.
bool ReplaceFileBelow(const BaseDirectory& base, const char* from, const char* to);

// Gives the open `file` the permissions of an ordinary file (0666 less the
// umask), those of a file moved into place; true where files have no such
// permissions.
bool GiveOrdinaryPermissions(FileHandle file);

// ReplaceFileBelow for a regular file that already has its permissions
// (GiveOrdinaryPermissions, through the handle it was written with): the
// same checks and the same move, without opening it.
bool MoveFileBelow(const BaseDirectory& base, const char* from, const char* to);

// The modification time, in whole seconds since 1970-01-01 00:00:00 UTC, of
// the regular file at `relative` below `base`, seen without following a
// link. False when no regular file stands there or the time is before 1970.
bool QueryModificationTimeBelow(const BaseDirectory& base, const char* relative, int64_t* seconds);
