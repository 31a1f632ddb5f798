#include "support/path_table.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t kFirstCapacity = 64;
// The bytes of an ordinary key block; a longer path gets a block of its own.
constexpr size_t kKeyBlockBytes = 16384 - 64;

// FNV-1a over the path, a run of "/" taken as one.
uint64_t HashPath(const char* path) {
  uint64_t hash = 14695981039346656037ull;
  char previous = '\0';
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' && previous == '/') continue;
    previous = *p;
    hash ^= static_cast<unsigned char>(*p);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool SamePath(const char* a, const char* b) {
  for (;;) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
    if (*a == '/') {
      while (a[1] == '/') ++a;
      while (b[1] == '/') ++b;
    }
    ++a;
    ++b;
  }
}

}  // namespace

PathTable::~PathTable() {
  while (keys_ != nullptr) {
    KeyBlock* block = keys_;
    keys_ = block->next;
    ::operator delete(block);
  }
  delete[] slots_;
}

char* PathTable::CopyPath(const char* path, size_t length) {
  if (keys_ == nullptr || keys_->size - keys_->used < length + 1) {
    size_t size = length + 1 > kKeyBlockBytes ? length + 1 : kKeyBlockBytes;
    void* memory = ::operator new(sizeof(KeyBlock) + size, std::nothrow);
    if (memory == nullptr) return nullptr;
    KeyBlock* block = static_cast<KeyBlock*>(memory);
    block->used = 0;
    block->size = size;
    if (keys_ != nullptr && size != kKeyBlockBytes) {
      // A block for one long path goes behind the current one, which keeps
      // taking the short paths.
      block->next = keys_->next;
      keys_->next = block;
    } else {
      block->next = keys_;
      keys_ = block;
    }
    char* copy = block->bytes();
    std::memcpy(copy, path, length + 1);
    block->used = length + 1;
    return copy;
  }
  char* copy = keys_->bytes() + keys_->used;
  std::memcpy(copy, path, length + 1);
  keys_->used += length + 1;
  return copy;
}

size_t PathTable::Locate(const char* path, uint32_t hash) const {
  size_t mask = capacity_ - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.path == nullptr) return i;
    if (slot.hash == hash && SamePath(slot.path, path)) return i;
  }
}

PathState PathTable::Find(const char* path) const {
  if (count_ == 0) return PathState::kAbsent;
  const Slot& slot = slots_[Locate(path, static_cast<uint32_t>(HashPath(path)))];
  return slot.path != nullptr ? slot.state : PathState::kAbsent;
}

bool PathTable::Grow() {
  size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  Slot* slots = new (std::nothrow) Slot[capacity]();
  if (slots == nullptr) return false;
  Slot* old = slots_;
  size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].path != nullptr) slots_[Locate(old[i].path, old[i].hash)] = old[i];
  }
  delete[] old;
  return true;
}

bool PathTable::Set(const char* path, PathState state) {
  if (state == PathState::kAbsent) {
    Remove(path);
    return true;
  }
  uint32_t hash = static_cast<uint32_t>(HashPath(path));
  if (capacity_ != 0) {
    Slot& slot = slots_[Locate(path, hash)];
    if (slot.path != nullptr) {
      slot.state = state;
      return true;
    }
  }
  // At most half full, so probe sequences stay short.
  if ((count_ + 1) * 2 > capacity_ && !Grow()) return false;
  size_t length = std::strlen(path);
  char* copy = CopyPath(path, length);
  if (copy == nullptr) return false;
  Slot& slot = slots_[Locate(path, hash)];
  slot.hash = hash;
  slot.path = copy;
  slot.state = state;
  ++count_;
  return true;
}

void PathTable::Remove(const char* path) {
  if (count_ == 0) return;
  size_t mask = capacity_ - 1;
  size_t hole = Locate(path, static_cast<uint32_t>(HashPath(path)));
  if (slots_[hole].path == nullptr) return;
  slots_[hole].path = nullptr;
  --count_;
  // Moves later entries of the same probe run back into the hole, so that
  // no look-up stops early at it (deletion without tombstones).
  for (size_t i = (hole + 1) & mask; slots_[i].path != nullptr; i = (i + 1) & mask) {
    size_t home = static_cast<size_t>(slots_[i].hash) & mask;
    // The entry may move to the hole when the hole lies on its way from its
    // home slot to where it is now.
    bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      slots_[hole] = slots_[i];
      slots_[i].path = nullptr;
      hole = i;
    }
  }
}
