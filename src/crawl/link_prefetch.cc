#include "crawl/link_prefetch.h"

#include <cstring>
#include <new>

namespace {

// Makes room for `needed` elements in `*array` (`*capacity` of them, the
// first `size` in use), doubling it; false when memory ran out.
template <typename T>
bool Grow(T** array, size_t* capacity, size_t size, size_t needed) {
  if (needed <= *capacity) return true;
  size_t grown = *capacity == 0 ? 64 : *capacity * 2;
  while (grown < needed) grown *= 2;
  T* bigger = new (std::nothrow) T[grown];
  if (bigger == nullptr) return false;
  if (size > 0) std::memcpy(bigger, *array, size * sizeof(T));
  delete[] * array;
  *array = bigger;
  *capacity = grown;
  return true;
}

// The entry at `entry`: its flag, its URL after it, its local path after
// that, and the next entry.
const char* UrlOf(const char* entry) { return entry + 1; }
const char* PathOf(const char* entry) { return UrlOf(entry) + std::strlen(UrlOf(entry)) + 1; }
bool MayBePage(const char* entry) { return entry[0] == '1'; }
size_t EntryLength(const char* entry) {
  const char* path = PathOf(entry);
  return static_cast<size_t>(path + std::strlen(path) + 1 - entry);
}

}  // namespace

LinkPrefetch::~LinkPrefetch() {
  while (depth_ > 0) EndPage();
  delete[] entries_;
  delete[] levels_;
}

void LinkPrefetch::BeginPage() {
  ++depth_;
  if (levelCount_ > 0) {
    Level& top = levels_[levelCount_ - 1];
    if (top.cursor == top.end) {
      // Nothing left of the enclosing page's list: the new page takes the
      // record over.
      entriesSize_ = top.begin;
      top.cursor = top.end = top.begin;
      ++top.pages;
      top.depth = depth_;
      return;
    }
  }
  if (!Grow(&levels_, &levelCapacity_, levelCount_, levelCount_ + 1)) {
    // No record for the page: it shares the enclosing one, whose list it
    // gives up.
    if (levelCount_ > 0) {
      Level& top = levels_[levelCount_ - 1];
      entriesSize_ = top.cursor = top.end;
      ++top.pages;
      top.depth = depth_;
    }
    return;
  }
  levels_[levelCount_] = {entriesSize_, entriesSize_, entriesSize_, 1, depth_, levelCount_};
  ++levelCount_;
}

bool LinkPrefetch::Add(const char* url, const char* localPath, bool mayBePage) {
  if (levelCount_ == 0) return false;
  size_t urlLength = std::strlen(url) + 1;
  size_t pathLength = std::strlen(localPath) + 1;
  if (!Grow(&entries_, &entriesCapacity_, entriesSize_,
            entriesSize_ + 1 + urlLength + pathLength)) {
    return false;
  }
  entries_[entriesSize_] = mayBePage ? '1' : '0';
  std::memcpy(entries_ + entriesSize_ + 1, url, urlLength);
  std::memcpy(entries_ + entriesSize_ + 1 + urlLength, localPath, pathLength);
  entriesSize_ += 1 + urlLength + pathLength;
  levels_[levelCount_ - 1].end = entriesSize_;
  return true;
}

void LinkPrefetch::Feed() {
  // The levels passed over with their lists used up, the innermost first:
  // they are pointed at the first level below them with links left.
  size_t usedUp = 0;
  for (size_t i = levelCount_; i > 0;) {
    Level& level = levels_[i - 1];
    if (level.cursor < level.end && usedUp != 0) {
      // Whatever is used up between the innermost level and this one is
      // passed over from now on.
      levels_[usedUp - 1].below = i;
      usedUp = 0;
    }
    while (level.cursor < level.end) {
      const char* entry = entries_ + level.cursor;
      if (!QueueLink(UrlOf(entry), PathOf(entry), {level.depth, MayBePage(entry), nullptr})) {
        return;
      }
      level.cursor += EntryLength(entry);
    }
    // The innermost level may gain links again (BeginPage, Add).
    if (usedUp == 0 && i != levelCount_) usedUp = i;
    i = level.below;
  }
  if (usedUp != 0) levels_[usedUp - 1].below = 0;
}

bool LinkPrefetch::QueueLink(const char* url, const char* localPath,
                             DownloadPool::QueueOptions options) {
  // Whether the file is there is asked last: it costs a look at the disk.
  if (pool_->Requeue(url, localPath, options) || present_(context_, url, localPath)) return true;
  return pool_->Queue(url, localPath, options) != DownloadPool::Queued::kFull;
}

void LinkPrefetch::Passed(const char* url) {
  if (levelCount_ == 0) return;
  Level& top = levels_[levelCount_ - 1];
  for (size_t at = top.cursor; at < top.end; at += EntryLength(entries_ + at)) {
    if (std::strcmp(UrlOf(entries_ + at), url) == 0) {
      top.cursor = at + EntryLength(entries_ + at);
      return;
    }
  }
}

void LinkPrefetch::EndPage() {
  if (depth_ == 0) return;
  --depth_;
  if (levelCount_ == 0) return;
  Level& top = levels_[levelCount_ - 1];
  // What was queued stays in the pool: the crawl may still take it at a
  // later occurrence, and the pool's end removes the rest.
  entriesSize_ = top.begin;
  if (--top.pages > 0) {
    // The enclosing page had used its list up.
    top.cursor = top.end = top.begin;
    top.depth = depth_;
    return;
  }
  --levelCount_;
  if (levelCount_ > 0) entriesSize_ = levels_[levelCount_ - 1].end;
}
