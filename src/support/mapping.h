// Read-only mapping of a whole downloaded page.
#pragma once

#include <cstdint>

#include "support/file_services.h"

class MappedFile;

// Maps the file at `path` read-only and whole into `mapped`, releasing what
// `mapped` held before. Returns the view, or nullptr with nothing left open
// after reporting Message::kCannotOpenToMap, kCannotCreateMapping (an empty
// file included) or kCannotMap.
const unsigned char* MapFile(const char* path, MappedFile* mapped);

// Maps the file open as `file` (for writing, or for reading and writing)
// read-only and whole into `mapped`, releasing what `mapped` held before;
// `file` stays open. Reports nothing: returns false when it is no regular
// non-empty file or cannot be mapped, and the caller then maps it by its
// path with MapFile, which reports why.
bool MapOpenFile(FileHandle file, MappedFile* mapped);

// Looks whether the file at `path`, which `mapped` holds whole, is still a
// regular file of the mapped size, so that the view can be used again in
// place of a new mapping. When it is missing, is no regular file or is empty
// it reports what MapFile would (Message::kCannotOpenToMap or
// kCannotCreateMapping) and returns false; a changed size returns false
// without a message. `mapped` is left as it is.
bool IsMappingCurrent(const char* path, const MappedFile& mapped);

// Takes `bytes`, `size` bytes (at least one) from `new (std::nothrow)
// unsigned char[]`, as the view of `mapped` in place of whatever it held: a
// page held in memory rather than in a file. Releasing the record frees
// them.
void HoldBytes(unsigned char* bytes, uint64_t size, MappedFile* mapped);

// Lets the memory of the first `count` bytes of a file's view go: they are
// read from the file again should the view be read there later. The view
// stays as it is; a view held in memory is not touched.
void ForgetMappedBytes(const MappedFile& mapped, uint64_t count);

// Releases whatever `mapped` holds and leaves it empty. Safe to call on an
// empty record.
void UnmapFile(MappedFile* mapped);

// The one owner of a page's mapping: move-only, released by UnmapFile, by
// the next MapFile and on destruction.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { UnmapFile(this); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept { TakeFrom(&other); }
  MappedFile& operator=(MappedFile&& other) noexcept {
    if (this != &other) {
      UnmapFile(this);
      TakeFrom(&other);
    }
    return *this;
  }

  // The first byte of the read-only view of the whole file, or nullptr. The
  // view is exactly size() bytes long and not NUL-terminated.
  const unsigned char* view() const { return view_; }
  uint64_t size() const { return size_; }
  // True when the view is memory of the program's own (HoldBytes), with no
  // file behind it.
  bool held() const { return held_; }

 private:
  friend const unsigned char* MapFile(const char* path, MappedFile* mapped);
  friend void UnmapFile(MappedFile* mapped);
  friend bool MapOpenFile(FileHandle file, MappedFile* mapped);
  friend void HoldBytes(unsigned char* bytes, uint64_t size, MappedFile* mapped);
  // Frees a held view; true when there was one.
  bool ReleaseHeld() {
    if (!held_) return false;
    delete[] view_;
    view_ = nullptr;
    size_ = 0;
    held_ = false;
    return true;
  }

  void TakeFrom(MappedFile* other) {
    view_ = other->view_;
    size_ = other->size_;
    file_ = other->file_;
    mapping_ = other->mapping_;
    held_ = other->held_;
    other->view_ = nullptr;
    other->held_ = false;
    other->size_ = 0;
    other->file_ = nullptr;
    other->mapping_ = nullptr;
  }

  const unsigned char* view_ = nullptr;
  uint64_t size_ = 0;
  // What the platform keeps open beside the view while it lives (the file
  // and the mapping object); a platform that needs neither leaves them null.
  void* file_ = nullptr;
  void* mapping_ = nullptr;
  bool held_ = false;
};

inline void HoldBytes(unsigned char* bytes, uint64_t size, MappedFile* mapped) {
  UnmapFile(mapped);
  mapped->view_ = bytes;
  mapped->size_ = size;
  mapped->held_ = true;
}
