// The file-system services the rest of the program uses. Callers never call
// the platform directly; each platform provides this header's functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/interrupt.h"

// The separator of local paths: "\\" on Windows, "/" elsewhere.
#if defined(_WIN32)
constexpr char kDirectorySeparator = '\\';
#else
constexpr char kDirectorySeparator = '/';
#endif

// QueryAttributes result when nothing can be found at the path.
constexpr unsigned kInvalidFileAttributes = 0xFFFFFFFFu;
// Attribute bit that marks a directory.
constexpr unsigned kFileAttributeDirectory = 0x10u;

// Returns the attribute bits of whatever exists at `path`, or
// kInvalidFileAttributes when nothing can be found there. A path ending in
// "/" that names a directory succeeds.
unsigned QueryAttributes(const char* path);

// Creates the one directory `path`. Fails when its parent is missing or it
// cannot be made.
bool MakeDirectory(const char* path);

// Creates a new, empty file in `directory` whose name begins with `prefix`,
// never opening an existing file, and writes its full path to `out`
// (`outSize` bytes, at least 261). Returns false when none can be created or
// the path does not fit.
bool MakeTempFile(const char* directory, const char* prefix, char* out, size_t outSize);

// Like MakeTempFile, and returns the new file open for writing (kNoFile,
// with `out` empty, when none can be created), so that it need not be
// opened again by its path. The caller closes it with CloseOutputFile.
using FileHandle = intptr_t;
FileHandle CreateTempFile(const char* directory, const char* prefix, char* out, size_t outSize);

// Puts the contents of `from` at `to`, replacing any file there, with
// ordinary permissions (0666 less the umask). `from` may be consumed
// (renamed into place). On failure false is returned and no partial copy is
// left at `to`.
bool CopyFileOver(const char* from, const char* to);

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

// Makes the program's standard output binary where the platform would
// otherwise turn each "\n" into a line end of its own. Called once, first.
void PrepareConsoleOutput();

// An open file as the platform names it; kNoFile when there is none.
constexpr FileHandle kNoFile = -1;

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

// Closes `file`. Returns false when the close reports that written data may
// have been lost.
bool CloseOutputFile(FileHandle file);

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

EntryKind QueryEntryBelow(const char* base, const char* relative);

// A base directory opened once for the operations below it, so that each of
// them need not look it up by its path again; where it cannot be opened (or
// the platform keeps no such handle) they look it up by its path as before.
// Opened as given: a link there is followed, once.
class BaseDirectory {
 public:
  explicit BaseDirectory(const char* path);
  ~BaseDirectory();
  BaseDirectory(const BaseDirectory&) = delete;
  BaseDirectory& operator=(const BaseDirectory&) = delete;

  const char* path() const { return path_; }
  // The platform's handle on the directory, -1 for none.
  intptr_t handle() const { return handle_; }

 private:
  const char* path_;
  intptr_t handle_ = -1;
};

EntryKind QueryEntryBelow(const BaseDirectory& base, const char* relative);

// Makes sure something exists at `relative` below `base`, creating each
// missing directory on the way one segment at a time. Fails when a segment
// on the way is a link or not a directory, when the place itself is a link,
// or when a directory cannot be made. A place that already holds something
// else than a link (a directory, or a file) counts as present. An empty
// `relative` names `base` itself and succeeds.
bool MakeDirectoryTreeBelow(const char* base, const char* relative);

// Moves the file at `from` below `base` to `to` below `base`, with ordinary
// permissions (0666 less the umask). A regular file or a symbolic link at
// `to` is replaced: the link itself, never what it points at. Fails and
// leaves both places as they were when anything else stands at `to` (a
// directory, a FIFO, a device), when `from` is not a regular file, or when
// the way to either passes through a link. Where the two lie on different
// file systems the bytes are copied into a new file beside `to` first.
bool ReplaceFileBelow(const char* base, const char* from, const char* to);
bool ReplaceFileBelow(const BaseDirectory& base, const char* from, const char* to);

// Gives the open `file` the permissions of an ordinary file (0666 less the
// umask), those of a file moved into place; true where files have no such
// permissions.
bool GiveOrdinaryPermissions(FileHandle file);

// ReplaceFileBelow for a regular file that already has its permissions
// (GiveOrdinaryPermissions, through the handle it was written with): the
// same checks and the same move, without opening it.
bool MoveFileBelow(const BaseDirectory& base, const char* from, const char* to);

// Owns a temporary file whose path is in the caller's buffer: removes it
// when the owner goes out of scope or takes another file, unless its removal
// has been handed on with Release(). While owned, the file is registered so
// that an interrupted run removes it too (support/interrupt.h); the owner
// must therefore stay where it is (it is neither copied nor moved).
class ScopedTempFile {
 public:
  ScopedTempFile() = default;
  explicit ScopedTempFile(const char* path) { Reset(path); }
  ~ScopedTempFile() { Reset(nullptr); }
  ScopedTempFile(const ScopedTempFile&) = delete;
  ScopedTempFile& operator=(const ScopedTempFile&) = delete;

  // Removes the file owned so far, if any, and takes `path` (nullptr for
  // none).
  void Reset(const char* path) {
    if (path_ != nullptr) RemoveFile(path_);
    path_ = path;
    if (path != nullptr) {
      record_.Register(path);
    } else {
      record_.Unregister();
    }
  }
  // Keeps the file: it is neither removed here nor by an interruption.
  void Release() {
    path_ = nullptr;
    record_.Unregister();
  }
  bool owns() const { return path_ != nullptr; }

 private:
  const char* path_ = nullptr;
  RegisteredTempFile record_;
};
