#include "support/path_table.h"

#include <bit>
#include <cstring>
#include <new>

#include "support/text.h"

namespace {

constexpr size_t kFirstCapacity = 64;
// The bytes of an ordinary key block; a longer path gets a block of its own.
constexpr size_t kKeyBlockBytes = 16384 - 64;

// Eight bytes of a path at a time: the high bit of each byte of the result
// is set where the byte is "/". Exact for every byte (no carries between
// them), so two set bits side by side mean "//".
inline uint64_t SlashBits(uint64_t word) {
  constexpr uint64_t kSlashes = 0x2F2F2F2F2F2F2F2Full;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = word ^ kSlashes;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// A path as the table keeps it: with every run of "/" made one, so that
// such paths compare byte for byte, and its hash.
class Key {
 public:
  explicit Key(const char* path) {
    text_ = path;
    length_ = std::strlen(path);
    if (HashFindsDoubleSlash()) {
      char* out = length_ < sizeof local_ ? local_ : new (std::nothrow) char[length_ + 1];
      if (out == nullptr) {
        text_ = nullptr;  // not valid()
        return;
      }
      if (out != local_) owned_ = out;
      size_t o = 0;
      for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && o > 0 && out[o - 1] == '/') continue;
        out[o++] = *p;
      }
      out[o] = '\0';
      text_ = out;
      length_ = o;
      HashFindsDoubleSlash();
    }
  }
  ~Key() { delete[] owned_; }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool valid() const { return text_ != nullptr; }
  const char* text() const { return text_; }
  size_t length() const { return length_; }
  uint32_t hash() const { return static_cast<uint32_t>(hash_); }

 private:
  // Hashes the text eight bytes at a time, then mixes fully: the low bits
  // pick the slot. Looks for "//" in the same pass (on a little-endian
  // machine, where byte k of a word is bits 8k to 8k+7; elsewhere through
  // the library) and returns whether there is one.
  bool HashFindsDoubleSlash() {
    const char* text = text_;
    const size_t length = length_;
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
    uint64_t doubled = 0;
    uint64_t carried = 0;  // the last byte of the word before was "/"
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      if constexpr (std::endian::native == std::endian::little) {
        const uint64_t slashes = SlashBits(word);
        doubled |= (slashes & (slashes >> 8)) | (carried & slashes);
        carried = slashes >> 56;
      }
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
      hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, text + i, length - i);
    if constexpr (std::endian::native == std::endian::little) {
      const uint64_t slashes = SlashBits(tail);
      doubled |= (slashes & (slashes >> 8)) | (carried & slashes);
    } else {
      doubled = FindDoubleSlash(text) != nullptr ? 1 : 0;
    }
    hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash_ = hash;
    return doubled != 0;
  }

  const char* text_ = nullptr;
  char* owned_ = nullptr;
  size_t length_ = 0;
  uint64_t hash_ = 0;
  char local_[512];
};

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
    if (slot.hash == hash && std::strcmp(slot.path, path) == 0) return i;
  }
}

PathState PathTable::Find(const char* path) const {
  if (count_ == 0) return PathState::kAbsent;
  Key key(path);
  if (!key.valid()) return PathState::kAbsent;
  const Slot& slot = slots_[Locate(key.text(), key.hash())];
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
  Key key(path);
  if (!key.valid()) return false;
  uint32_t hash = key.hash();
  if (capacity_ != 0) {
    Slot& slot = slots_[Locate(key.text(), hash)];
    if (slot.path != nullptr) {
      slot.state = state;
      return true;
    }
  }
  // At most half full, so probe sequences stay short.
  if ((count_ + 1) * 2 > capacity_ && !Grow()) return false;
  char* copy = CopyPath(key.text(), key.length());
  if (copy == nullptr) return false;
  Slot& slot = slots_[Locate(key.text(), hash)];
  slot.hash = hash;
  slot.path = copy;
  slot.state = state;
  ++count_;
  return true;
}

void PathTable::Remove(const char* path) {
  if (count_ == 0) return;
  size_t mask = capacity_ - 1;
  Key key(path);
  if (!key.valid()) return;
  size_t hole = Locate(key.text(), key.hash());
  if (slots_[hole].path == nullptr) return;
  slots_[hole].path = nullptr;
  --count_;
  ++generation_;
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
