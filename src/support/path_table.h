// A set of local paths, each with a state, looked up in constant time on
// average. The crawl keeps the pages in progress here (their output is still
// under a temporary name, so the file system cannot tell that they exist);
// paths known to be present may be kept here as well.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PathState : unsigned char {
  kAbsent,      // not in the table
  kInProgress,  // a page whose output is being written
  kPresent,     // known to exist at its final name
  kFile,        // known to exist at its final name as a regular file
};

// Paths compare byte for byte, except that a run of "/" counts as one. The
// table owns copies of its paths. Memory comes from the heap without
// exceptions: a call that cannot get it fails and leaves the table as it was.
class PathTable {
 public:
  PathTable() = default;
  ~PathTable();
  PathTable(const PathTable&) = delete;
  PathTable& operator=(const PathTable&) = delete;

  // The state of `path`, kAbsent when it is not in the table.
  PathState Find(const char* path) const;
  // Adds `path` with `state`, or changes the state of the path already
  // there; kAbsent removes it. Returns false when memory ran out.
  bool Set(const char* path, PathState state);
  // Removes `path`; nothing happens when it is not in the table.
  void Remove(const char* path);
  size_t size() const { return count_; }
  // A number, never 0, that changes whenever a path leaves the table: while
  // it stays the same, every path found in the table is still there.
  uint64_t generation() const { return generation_; }

 private:
  // 16 bytes: the low half of the hash is enough to pick the home slot of
  // any table that fits in memory and to skip most unequal paths.
  struct Slot {
    char* path;  // nullptr: the slot is free
    uint32_t hash;
    PathState state;
  };
  // The copies of the paths, packed one after another into blocks, so that
  // a path costs its bytes and no allocation of its own. A removed path's
  // bytes stay in their block until the table goes.
  struct KeyBlock {
    KeyBlock* next;
    size_t used;
    size_t size;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };
  char* CopyPath(const char* path, size_t length);
  // The slot holding `path`, or the free slot where it would go.
  size_t Locate(const char* path, uint32_t hash) const;
  bool Grow();

  Slot* slots_ = nullptr;
  KeyBlock* keys_ = nullptr;  // the newest block first
  size_t capacity_ = 0;       // 0 or a power of two
  size_t count_ = 0;
  uint64_t generation_ = 1;
};
