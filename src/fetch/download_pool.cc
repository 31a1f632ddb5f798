#include "fetch/download_pool.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fetch/host_pacing.h"
#include "fetch/retry.h"
#include "support/file_services.h"
#include "support/run_tally.h"

namespace {

// How often a wait for a download looks for an interruption.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
// How long a connection that has read a page waits for its links.
constexpr auto kListingWait = std::chrono::milliseconds(5);
// How long a wait that is likely to end soon (the crawl's for a download,
// a connection's for the links of its page) watches for the end without
// sleeping: on a fast network a transfer ends, and the crawl takes a page,
// in less time than a sleeping thread takes to be woken.
constexpr auto kSpinWait = std::chrono::microseconds(100);

void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches `counter` without sleeping until it differs from `seen` (true)
// or `deadline` has passed (false).
bool SpinWhileUnchanged(const std::atomic<uint64_t>& counter, uint64_t seen,
                        std::chrono::steady_clock::time_point deadline) {
  for (unsigned i = 1;; ++i) {
    if (counter.load(std::memory_order_acquire) != seen) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    CpuRelax();
  }
}

// How long a thread tries to take the pool's lock without sleeping. It is
// held for short spells; a thread that sleeps on it costs the one that lets
// it go a wake-up, more than the spell.
constexpr auto kLockSpin = std::chrono::microseconds(20);

// Takes the lock that `hold` names, trying without sleeping for `spin`
// first.
void LockSpinning(std::unique_lock<std::mutex>* hold, std::chrono::nanoseconds spin) {
  if (hold->try_lock()) return;
  auto deadline = std::chrono::steady_clock::now() + spin;
  for (unsigned i = 1;; ++i) {
    CpuRelax();
    if (hold->try_lock()) return;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  hold->lock();
}

std::unique_lock<std::mutex> Take(std::mutex& lock) {
  std::unique_lock<std::mutex> hold(lock, std::defer_lock);
  LockSpinning(&hold, kLockSpin);
  return hold;
}

// FNV-1a.
uint64_t HashText(const char* text) {
  uint64_t hash = 14695981039346656037ull;
  for (; *text != '\0'; ++text)
    hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  return hash;
}

// Shows nothing: what a reading of a page ahead would report, the crawl
// reports when it gets there.
class DiscardedReports final : public ReportSink {
 public:
  void Take(Message, const char*, size_t) override {}
  void Flush() override {}
};

}  // namespace

void RecordedReports::Take(Message message, const char* text, size_t length) {
  if (entryCount_ > 0 && message == Message::kProgressDot &&
      entries_[entryCount_ - 1].message == Message::kProgressDot) {
    ++entries_[entryCount_ - 1].repeat;
    return;
  }
  // A download reports a handful of messages, each cut to a bounded size;
  // what would not fit is not kept.
  if (entryCount_ == kMaxEntries || length > kTextSize - used_) return;
  std::memcpy(text_ + used_, text, length);
  entries_[entryCount_++] = {message, static_cast<uint32_t>(used_), static_cast<uint32_t>(length),
                             1};
  used_ += length;
}

void RecordedReports::Replay() {
  for (int i = 0; i < entryCount_; ++i) {
    const Entry& entry = entries_[i];
    for (uint64_t n = 0; n < entry.repeat; ++n) {
      PassReport(entry.message, text_ + entry.offset, entry.length);
    }
  }
  Clear();
}

DownloadPool::DownloadPool(PageSource* source, int connections, const char* directory,
                           int tries)
    : source_(source),
      connections_(connections < 1                 ? 1
                   : connections > kMaxConnections ? kMaxConnections
                                                   : connections),
      tries_(tries < 1 ? 1 : tries > kMaxTries ? kMaxTries : tries),
      directory_(directory),
      capacity_(connections_ * kDownloadsPerConnection),
      maxKeptOpen_(4 * connections_),
      slots_(new Slot[capacity_ + 1]),
      slotCount_(capacity_ + 1),
      queuedSlots_(new int[capacity_ + 1]),
      freeSlots_(new int[capacity_]) {
  for (int i = 0; i < kIndexSize; ++i) urlHeads_[i] = pathHeads_[i] = -1;
  // The lowest first.
  for (int i = capacity_; i > 0; --i) freeSlots_[freeCount_++] = i - 1;
  cleanup_.Register(StopForInterrupt, this);
  for (int i = 0; i < connections_; ++i) workers_[i] = std::thread([this, i] { Work(i); });
}

DownloadPool::~DownloadPool() {
  Stop();
  cleanup_.Unregister();
  for (SpareFile& spare : spares_) {
    if (spare.file == kNoFile) continue;
    CloseOutputFile(spare.file);
    RemoveFile(spare.path);
  }
  for (int i = 0; i < slotCount_; ++i) {
    if (slots_[i].state != State::kFree) Release(&slots_[i]);
  }
  delete[] slots_;
  delete[] queuedSlots_;
  delete[] freeSlots_;
}

void DownloadPool::Stop() {
  {
    auto hold = Take(lock_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (int i = 0; i < connections_; ++i) {
    if (workers_[i].joinable()) workers_[i].join();
  }
}

// Runs as the interruption ends the process, which ends the transfers with
// it: no worker starts another, and the pool's temporary files are closed
// and removed. A running transfer's file is removed while open where the
// platform allows it.
void DownloadPool::StopForInterrupt(void* pool) {
  DownloadPool* self = static_cast<DownloadPool*>(pool);
  std::lock_guard<std::mutex> hold(self->lock_);
  self->stopping_ = true;
  for (int i = 0; i < self->slotCount_; ++i) {
    Slot& slot = self->slots_[i];
    if (!slot.own || !slot.hasTempFile) continue;
    if (slot.state != State::kRunning && slot.file != kNoFile) {
      CloseOutputFile(slot.file);
      slot.file = kNoFile;
    }
    if (RemoveFile(slot.tempPath)) slot.hasTempFile = false;
  }
  for (SpareFile& spare : self->spares_) {
    if (spare.file == kNoFile) continue;
    CloseOutputFile(spare.file);
    spare.file = kNoFile;
    RemoveFile(spare.path);
  }
}

void DownloadPool::BeginOwnTransfer(Slot* slot, SpareFile* spare) {
  if (spare->file != kNoFile) {
    slot->file = spare->file;
    std::memcpy(slot->tempPath, spare->path, sizeof slot->tempPath);
    spare->file = kNoFile;
  } else {
    slot->file = CreateTempFile(directory_, "vdl", slot->tempPath, sizeof slot->tempPath);
  }
  slot->hasTempFile = slot->file != kNoFile;
  slot->held = nullptr;
  // A body kept in memory may take up to kHeldPageSize; past the budget it
  // goes to the file.
  if (slot->hasTempFile && heldBytes_ + kHeldPageSize <= kHeldBodyBudget) {
    slot->held = &slot->body;
    slot->heldBytes = kHeldPageSize;
    heldBytes_ += kHeldPageSize;
  }
}

void DownloadPool::Work(int worker) {
  SpareFile* spare = &spares_[worker];
  auto hold = Take(lock_);
  for (;;) {
    Slot* slot = nullptr;
    int ready = 0;
    ++idle_;
    bool spun = false;
    while (!stopping_) {
      int64_t now = SteadyMilliseconds();
      int64_t due = -1;
      slot = NextQueued(now, &due, &ready);
      if (slot != nullptr) break;
      if (!spun && spinning_ == 0) {
        // One idle connection at a time watches for the next download
        // without sleeping, so that a link queued soon starts at once:
        // Queue wakes no one while it watches.
        spun = true;
        ++spinning_;
        uint64_t seen = queuedSignal_.load(std::memory_order_acquire);
        hold.unlock();
        SpinWhileUnchanged(queuedSignal_, seen, std::chrono::steady_clock::now() + kSpinWait);
        LockSpinning(&hold, kLockSpin);
        --spinning_;
        continue;
      }
      ++sleeping_;
      if (due < 0) {
        queued_.wait(hold);
      } else {
        queued_.wait_for(hold, std::chrono::milliseconds(due - now));
      }
      --sleeping_;
      waking_ = false;
    }
    --idle_;
    if (stopping_) return;
    // An idle connection is woken for the rest of what may start now, one
    // by the other, so that the crawl wakes at most one.
    bool wakeNext = ready > 1 && sleeping_ > 0 && !waking_;
    if (wakeNext) waking_ = true;
    LeaveQueue(slot);
    slot->state = State::kRunning;
    if (++running_ > busiest_) busiest_ = running_;
    --waiting_;
    PublishInFlight();
    if (slot->own) BeginOwnTransfer(slot, spare);
    slot->fetched = !slot->own || slot->hasTempFile;
    hold.unlock();
    if (wakeNext) queued_.notify_one();

    if (slot->fetched) {
      // Everything the fetch reports on this thread is kept for later.
      ReportSink* previous = SetThreadReportSink(&slot->reports);
      slot->result =
          source_->Fetch(slot->url, slot->file, slot->outputPath, slot->mediaType, slot->held,
                         &slot->details);
      SetThreadReportSink(previous);
    }
    // An answer that writes no body (304, 404 or 410 to a conditional
    // request) leaves the transfer's own file empty.
    uint64_t written = 0;
    bool unwritten = slot->fetched && slot->own &&
                     (slot->result == FetchResult::kUnchanged ||
                      slot->result == FetchResult::kGone) &&
                     QueryFileSize(slot->file, &written) && written == 0;

    LockSpinning(&hold, kLockSpin);
    --running_;
    int64_t wait = slot->fetched && slot->result == FetchResult::kFailed && !slot->dropped
                       ? NextTryWait(slot->url, slot->details, slot->triesMade + 1, tries_)
                       : -1;
    if (wait >= 0 && !stopping_ && QueueRetry(slot, wait)) continue;
    if (slot->own) {
      // A body held in memory leaves its file empty too: the connection
      // keeps it for its next transfer.
      bool held = slot->body.view() != nullptr;
      heldBytes_ -= slot->heldBytes;
      slot->heldBytes = held ? slot->body.size() : 0;
      heldBytes_ += slot->heldBytes;
      if ((held || unwritten) && slot->file != kNoFile && spare->file == kNoFile) {
        spare->file = slot->file;
        std::memcpy(spare->path, slot->tempPath, sizeof spare->path);
        slot->file = kNoFile;
        slot->hasTempFile = false;
      } else if (slot->file != kNoFile && !held && slot->result == FetchResult::kStored &&
                 keptOpen_ < maxKeptOpen_) {
        // The body stays in its file, open, for the crawl to take as it is.
        slot->keptOpen = true;
        slot->closed = true;
        ++keptOpen_;
      } else if (slot->file != kNoFile) {
        slot->closed = CloseOutputFile(slot->file);
        slot->file = kNoFile;
      }
    }
    // A page is read before the crawl may take it: it stays running until
    // then, so nothing else touches it.
    ArrivalReader* reader = reader_;
    if (reader != nullptr && slot->own && slot->mayBePage && slot->fetched &&
        (slot->result == FetchResult::kStored || slot->result == FetchResult::kUnchanged) &&
        !slot->dropped) {
      ++reading_;
      hold.unlock();
      ReadArrived(worker, reader, slot);
      LockSpinning(&hold, kLockSpin);
      --reading_;
    }
    slot->state = State::kDone;
    if (slot->dropped) ++droppedDone_;
    ++waiting_;
    PublishInFlight();
    if (slot->mayBePage) ++arrivalCount_;
    bool wake = awaiting_;
    // The links of a page are queued as soon as it has been read: this
    // connection waits a moment for them, so that a page that only this
    // one leads to starts now rather than after a transfer of something
    // else. A chain of pages would otherwise cost two transfers a page.
    bool lists = slot->mayBePage && slot->fetched &&
                 (slot->result == FetchResult::kStored || slot->result == FetchResult::kUnchanged);
    slot->lister = lists;
    slot->listerFed = false;
    progress_.fetch_add(1, std::memory_order_release);
    if (!lists) {
      hold.unlock();
      if (wake) finished_.notify_all();
      LockSpinning(&hold, kLockSpin);
      continue;
    }
    uint64_t mine = slot->order;
    auto listed = [&] {
      return stopping_ || slot->order != mine || slot->state != State::kDone || slot->listed;
    };
    auto deadline = std::chrono::steady_clock::now() + kSpinWait;
    for (bool changed = true; changed && !listed();) {
      uint64_t seen = progress_.load(std::memory_order_acquire);
      hold.unlock();
      if (wake) finished_.notify_all();
      wake = false;
      changed = SpinWhileUnchanged(progress_, seen, deadline);
      LockSpinning(&hold, kLockSpin);
    }
    if (wake) finished_.notify_all();
    if (!listed()) {
      ++listing_;
      listed_.wait_for(hold, kListingWait, listed);
      --listing_;
    }
    if (slot->order == mine) slot->lister = false;
  }
}

void DownloadPool::ReadArrived(int worker, ArrivalReader* reader, Slot* slot) {
  DiscardedReports discarded;
  ReportSink* previous = SetThreadReportSink(&discarded);
  ReadBody(worker, reader, slot);
  SetThreadReportSink(previous);
}

void DownloadPool::ReadBody(int worker, ArrivalReader* reader, Slot* slot) {
  if (slot->result == FetchResult::kUnchanged) {
    slot->read = reader->ReadUnchanged(worker, slot->url, slot->outputPath, &slot->reading);
    return;
  }
  MappedFile mapped;
  const unsigned char* body = slot->body.view();
  uint64_t size = slot->body.size();
  if (body == nullptr) {
    body = MapBody(*slot, &mapped);
    size = mapped.size();
  }
  if (body == nullptr) return;
  reader->Read(worker, slot->url, slot->details.finalUrl, slot->mediaType, body, size,
               &slot->reading);
  slot->read = true;
}

// Through the file kept open where it is (a file open for writing may not be
// opened again by its path on every platform), else by its path once it
// was closed whole.
const unsigned char* DownloadPool::MapBody(const Slot& slot, MappedFile* mapped) {
  if (slot.keptOpen && slot.file != kNoFile && MapOpenFile(slot.file, mapped)) {
    return mapped->view();
  }
  return slot.closed ? MapFile(slot.tempPath, mapped) : nullptr;
}

void DownloadPool::SetArrivalReader(ArrivalReader* reader) {
  auto hold = Take(lock_);
  reader_ = reader;
  // A reading ends soon: it is a read of one page in memory.
  while (reading_ > 0) {
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LockSpinning(&hold, kLockSpin);
  }
}

namespace {

// Takes slot `index` out of the chain that starts at `*head`, each slot's
// successor in its `next` member.
template <typename Slot>
void Unchain(int* head, Slot* slots, int index, int Slot::*next) {
  for (int* at = head; *at >= 0; at = &(slots[*at].*next)) {
    if (*at == index) {
      *at = slots[index].*next;
      slots[index].*next = -1;
      return;
    }
  }
}

}  // namespace

void DownloadPool::Index(Slot* slot) {
  int index = static_cast<int>(slot - slots_);
  int* urlHead = &urlHeads_[slot->urlHash & (kIndexSize - 1)];
  int* pathHead = &pathHeads_[slot->pathHash & (kIndexSize - 1)];
  slot->nextByUrl = *urlHead;
  slot->nextByPath = *pathHead;
  *urlHead = *pathHead = index;
}

void DownloadPool::Unindex(Slot* slot) {
  int index = static_cast<int>(slot - slots_);
  Unchain(&urlHeads_[slot->urlHash & (kIndexSize - 1)], slots_, index, &Slot::nextByUrl);
  Unchain(&pathHeads_[slot->pathHash & (kIndexSize - 1)], slots_, index, &Slot::nextByPath);
}

DownloadPool::Slot* DownloadPool::Find(const char* url, uint64_t urlHash) {
  for (int i = urlHeads_[urlHash & (kIndexSize - 1)]; i >= 0; i = slots_[i].nextByUrl) {
    Slot& slot = slots_[i];
    if (!slot.dropped && slot.urlHash == urlHash && std::strcmp(slot.url, url) == 0) return &slot;
  }
  return nullptr;
}

DownloadPool::Place DownloadPool::PlaceOf(const Slot& slot) const {
  const Slot* at = &slot;
  // A chain of pages listed ahead is no longer than the pool.
  for (int hops = 0; hops < slotCount_ && at->parent >= 0; ++hops) {
    const Slot& parent = slots_[at->parent];
    if (parent.state == State::kFree || parent.order != at->parentOrder) break;
    at = &parent;
  }
  return at->place;
}

namespace {

template <typename Place>
bool PlacedBefore(const Place& a, const Place& b) {
  if (a.depth != b.depth) return a.depth > b.depth;
  return a.order < b.order;
}

}  // namespace

// The last slot is looked at too: a fetch the crawl waits for is under way
// there.
DownloadPool::Slot* DownloadPool::FindHeld(const char* url, uint64_t urlHash,
                                           const char* outputPath, uint64_t pathHash) {
  if (Slot* held = Find(url, urlHash)) return held;
  for (int i = pathHeads_[pathHash & (kIndexSize - 1)]; i >= 0; i = slots_[i].nextByPath) {
    Slot& held = slots_[i];
    if (!held.dropped && held.pathHash == pathHash &&
        std::strcmp(held.outputPath, outputPath) == 0) {
      return &held;
    }
  }
  return nullptr;
}

// The one the crawl waits for, else the one it will want first.
bool DownloadPool::StartsBefore(const Slot& a, const Slot& b) const {
  if (a.wanted != b.wanted) return a.wanted;
  Place placeA = PlaceOf(a);
  Place placeB = PlaceOf(b);
  if (PlacedBefore(placeA, placeB)) return true;
  if (PlacedBefore(placeB, placeA)) return false;
  return a.order < b.order;
}

DownloadPool::Slot* DownloadPool::NextQueued(int64_t now, int64_t* due, int* ready) {
  Slot* first = nullptr;
  *due = -1;
  *ready = 0;
  for (int i = 0; i < queuedCount_; ++i) {
    Slot& slot = slots_[queuedSlots_[i]];
    if (slot.retryAt > now) {
      if (*due < 0 || slot.retryAt < *due) *due = slot.retryAt;
      continue;
    }
    ++*ready;
    if (first == nullptr || StartsBefore(slot, *first)) first = &slot;
  }
  return first;
}

bool DownloadPool::QueueRetry(Slot* slot, int64_t wait) {
  if (slot->own) {
    // The next try starts in a temporary file of its own.
    if (slot->file != kNoFile) CloseOutputFile(slot->file);
    slot->file = kNoFile;
    if (slot->hasTempFile) RemoveFile(slot->tempPath);
    slot->hasTempFile = false;
    UnmapFile(&slot->body);
    heldBytes_ -= slot->heldBytes;
    slot->heldBytes = 0;
    slot->held = nullptr;
  } else if (!EmptyOutputFile(slot->file)) {
    // The caller's file: what a try that broke off wrote must go first.
    return false;
  }
  // The failed try is no failed download now.
  CountRetriedTry();
  Slot::Retry& retry = slot->retries[slot->triesMade++];
  std::snprintf(retry.failure, sizeof retry.failure, "%s", slot->details.failure);
  retry.wait = wait;
  slot->reports.Clear();
  slot->mediaType[0] = '\0';
  ClearFetchedDetails(&slot->details);
  slot->retryAt = SteadyMilliseconds() + wait;
  EnterQueue(slot);
  // Idle connections look again at when the first waiting try is due.
  if (idle_ > 0) queued_.notify_all();
  return true;
}

void DownloadPool::Release(Slot* slot) {
  if (slot->state == State::kFree) return;
  Unindex(slot);
  if (slot != &slots_[capacity_]) freeSlots_[freeCount_++] = static_cast<int>(slot - slots_);
  if (slot->own) {
    if (slot->file != kNoFile) CloseOutputFile(slot->file);
    if (slot->hasTempFile) RemoveFile(slot->tempPath);
    UnmapFile(&slot->body);
    heldBytes_ -= slot->heldBytes;
    if (slot->ahead) --aheadCount_;
  }
  if (slot->dropped) --droppedCount_;
  if (slot->dropped && slot->state == State::kDone) --droppedDone_;
  if (slot->keptOpen) --keptOpen_;
  slot->keptOpen = false;
  if (slot->state == State::kDone && slot->mayBePage && !slot->offered) --arrivalCount_;
  slot->file = kNoFile;
  slot->held = nullptr;
  slot->heldBytes = 0;
  slot->hasTempFile = false;
  slot->reports.Clear();
  slot->read = false;
  slot->reading.clear();
  // A connection may wait for the links of the page.
  if (slot->mayBePage) {
    slot->lister = false;
    progress_.fetch_add(1, std::memory_order_release);
    if (listing_ > 0) listed_.notify_all();
  }
  slot->dropped = false;
  slot->wanted = false;
  if (slot->state == State::kQueued || slot->state == State::kDone) {
    --waiting_;
    PublishInFlight();
  }
  if (slot->state == State::kQueued) LeaveQueue(slot);
  slot->state = State::kFree;
}

void DownloadPool::EnterQueue(Slot* slot) {
  slot->state = State::kQueued;
  queuedSignal_.fetch_add(1, std::memory_order_release);
  if (slot->queuedAt >= 0) return;
  slot->queuedAt = queuedCount_;
  queuedSlots_[queuedCount_++] = static_cast<int>(slot - slots_);
}

void DownloadPool::LeaveQueue(Slot* slot) {
  int at = slot->queuedAt;
  if (at < 0) return;
  int last = queuedSlots_[--queuedCount_];
  queuedSlots_[at] = last;
  slots_[last].queuedAt = at;
  slot->queuedAt = -1;
}

void DownloadPool::PublishInFlight() { SetDownloadsInFlight(running_, waiting_); }

void DownloadPool::ReleaseDropped() {
  for (int i = 0; i < slotCount_ && droppedDone_ > 0; ++i) {
    Slot& slot = slots_[i];
    if (slot.dropped && slot.state == State::kDone) Release(&slot);
  }
}

void DownloadPool::MoveEarlier(Slot* held, const QueueOptions& options) {
  if (options.ahead == nullptr) {
    Place place{options.depth, nextOrder_};
    if (!PlacedBefore(place, PlaceOf(*held))) return;
    ++nextOrder_;
    if (held->ahead) --aheadCount_;
    held->ahead = false;
    held->parent = -1;
    held->place = place;
    return;
  }
  const Slot& page = slots_[options.ahead->slot];
  if (&page == held || page.order != options.ahead->order) return;
  Place place = PlaceOf(page);
  if (!PlacedBefore(place, PlaceOf(*held))) return;
  held->parent = options.ahead->slot;
  held->parentOrder = options.ahead->order;
  held->place = place;
}

DownloadPool::Queued DownloadPool::Queue(const char* url, const char* outputPath,
                                         QueueOptions options) {
  size_t urlLength = std::strlen(url);
  size_t pathLength = std::strlen(outputPath);
  if (urlLength >= kUrlSize || pathLength >= kPathSize) return Queued::kAlready;
  uint64_t urlHash = HashText(url);
  uint64_t pathHash = HashText(outputPath);
  auto hold = Take(lock_);
  ReleaseDropped();
  if (Slot* held = FindHeld(url, urlHash, outputPath, pathHash)) {
    if (held->urlHash == urlHash && std::strcmp(held->url, url) == 0) MoveEarlier(held, options);
    return Queued::kAlready;
  }
  bool ahead = options.ahead != nullptr;
  if (freeCount_ == 0 || (ahead && aheadCount_ >= capacity_ / 2)) return Queued::kFull;
  Slot* slot = &slots_[freeSlots_[--freeCount_]];
  std::memcpy(slot->url, url, urlLength + 1);
  std::memcpy(slot->outputPath, outputPath, pathLength + 1);
  slot->urlHash = urlHash;
  slot->pathHash = pathHash;
  slot->own = true;
  slot->hasTempFile = false;
  slot->closed = true;
  slot->mediaType[0] = '\0';
  slot->details = FetchedDetails{};
  slot->mayBePage = options.mayBePage;
  slot->ahead = ahead;
  if (ahead) ++aheadCount_;
  slot->offered = false;
  slot->listed = false;
  slot->wanted = false;
  slot->order = nextOrder_++;
  slot->triesMade = 0;
  slot->retryAt = 0;
  if (ahead) {
    const Slot& page = slots_[options.ahead->slot];
    slot->parent = options.ahead->slot;
    slot->parentOrder = options.ahead->order;
    slot->place = page.order == options.ahead->order ? PlaceOf(page) : Place{};
  } else {
    slot->parent = -1;
    slot->place = {options.depth, slot->order};
  }
  EnterQueue(slot);
  ++waiting_;
  PublishInFlight();
  Index(slot);
  // The connection that fetched the page waits for its links and takes the
  // first; for the others an idle one is woken, unless one woken before has
  // not looked yet (it wakes the next) or one watches for it.
  bool wake = sleeping_ > 0 && !waking_ && spinning_ == 0;
  if (ahead) {
    Slot& page = slots_[options.ahead->slot];
    if (page.order == options.ahead->order && page.lister && !page.listerFed) {
      page.listerFed = true;
      wake = false;
    }
  }
  if (wake) waking_ = true;
  hold.unlock();
  if (wake) queued_.notify_one();
  return Queued::kQueued;
}

bool DownloadPool::Requeue(const char* url, const char* outputPath, QueueOptions options) {
  uint64_t urlHash = HashText(url);
  uint64_t pathHash = HashText(outputPath);
  auto hold = Take(lock_);
  Slot* held = FindHeld(url, urlHash, outputPath, pathHash);
  if (held == nullptr) return false;
  if (held->urlHash == urlHash && std::strcmp(held->url, url) == 0) MoveEarlier(held, options);
  return true;
}

bool DownloadPool::Holds(const char* url) {
  uint64_t urlHash = HashText(url);
  auto hold = Take(lock_);
  return Find(url, urlHash) != nullptr;
}

bool DownloadPool::Holds(const char* url, const char* outputPath) {
  uint64_t urlHash = HashText(url);
  uint64_t pathHash = HashText(outputPath);
  auto hold = Take(lock_);
  return FindHeld(url, urlHash, outputPath, pathHash) != nullptr;
}

void DownloadPool::Drop(const char* url) {
  uint64_t urlHash = HashText(url);
  auto hold = Take(lock_);
  Slot* slot = Find(url, urlHash);
  if (slot == nullptr) return;
  if (slot->state == State::kRunning) {
    slot->dropped = true;  // released once it has finished
    ++droppedCount_;
    return;
  }
  Release(slot);
}

bool DownloadPool::TakeArrival(Arrival* arrival) {
  if (!HasArrivals()) return false;
  auto hold = Take(lock_);
  for (int i = 0; i < capacity_ && arrivalCount_ > 0; ++i) {
    Slot& done = slots_[i];
    if (done.state == State::kDone && done.mayBePage && !done.offered) {
      done.offered = true;
      --arrivalCount_;
      if (done.dropped || !done.fetched || done.result == FetchResult::kInterrupted) continue;
      // Only the main thread releases a finished slot, so it stays while
      // the caller reads it.
      arrival->page = ArrivedPage{i, done.order};
      arrival->url = done.url;
      arrival->mediaType = done.mediaType;
      arrival->finalUrl = done.details.finalUrl;
      arrival->result = done.result;
      arrival->outputPath = done.outputPath;
      arrival->body = nullptr;
      arrival->size = 0;
      arrival->reading = done.read ? &done.reading : nullptr;
      return true;
    }
  }
  return false;
}

bool DownloadPool::ReadArrival(Arrival* arrival) {
  const Slot& slot = slots_[arrival->page.slot];
  if (slot.body.view() != nullptr) {
    arrival->body = slot.body.view();
    arrival->size = slot.body.size();
  } else if (MapBody(slot, &arrival->mapped) != nullptr) {
    arrival->body = arrival->mapped.view();
    arrival->size = arrival->mapped.size();
  }
  return arrival->body != nullptr;
}

void DownloadPool::EndArrival(Arrival* arrival) {
  UnmapFile(&arrival->mapped);
  arrival->body = nullptr;
  arrival->size = 0;
  arrival->reading = nullptr;
  if (arrival->page.slot < 0) return;
  bool waited;
  {
    auto hold = Take(lock_);
    Slot& slot = slots_[arrival->page.slot];
    if (slot.order == arrival->page.order) slot.listed = true;
    waited = listing_ > 0;
    progress_.fetch_add(1, std::memory_order_release);
  }
  arrival->page = ArrivedPage{};
  if (waited) listed_.notify_all();
}

FetchResult DownloadPool::Fetch(const char* url, FileHandle file, const char* outputPath,
                                char* mediaType, MappedFile* held, FetchedDetails* details) {
  // A fetch made here, not one queued ahead, reads no more than the caller
  // asked for.
  currentLimit_ = details != nullptr ? details->bodyLimit : 0;
  BeginFetch(url, file, outputPath, held);
  currentLimit_ = 0;
  if (Await(false) == Waited::kInterrupted) return FetchResult::kInterrupted;
  return EndFetch(mediaType, details);
}

void DownloadPool::BeginFetch(const char* url, FileHandle file, const char* outputPath,
                              MappedFile* held) {
  uint64_t urlHash = HashText(url);
  auto hold = Take(lock_);
  ReleaseDropped();
  currentFile_ = file;
  currentPath_ = outputPath;
  currentHeld_ = held;
  current_ = Find(url, urlHash);
  if (current_ != nullptr) {
    current_->wanted = true;
    return;
  }
  Slot* slot = &slots_[capacity_];
  std::memcpy(slot->url, url, std::strlen(url) + 1);
  slot->urlHash = urlHash;
  slot->triesMade = 0;
  slot->retryAt = 0;
  current_ = slot;
  StartDirectFetch();
}

// Not queued: the next free worker fetches it straight into the caller's
// file, before anything queued.
void DownloadPool::StartDirectFetch() {
  Slot* slot = &slots_[capacity_];
  if (current_ != slot) {
    // The tries it made so far count.
    std::memcpy(slot->url, current_->url, sizeof slot->url);
    slot->urlHash = current_->urlHash;
    slot->triesMade = current_->triesMade;
    std::memcpy(slot->retries, current_->retries, sizeof slot->retries);
    slot->retryAt = 0;
  }
  std::snprintf(slot->outputPath, sizeof slot->outputPath, "%s", currentPath_);
  slot->pathHash = HashText(slot->outputPath);
  slot->own = false;
  slot->mayBePage = false;
  slot->ahead = false;
  slot->file = currentFile_;
  slot->held = currentHeld_;
  slot->mediaType[0] = '\0';
  slot->details = FetchedDetails{};
  slot->details.bodyLimit = currentLimit_;
  slot->wanted = true;
  slot->place = {};
  slot->parent = -1;
  slot->order = 0;
  EnterQueue(slot);
  ++waiting_;
  PublishInFlight();
  Index(slot);
  current_ = slot;
  if (idle_ > 0) queued_.notify_one();
}

DownloadPool::Waited DownloadPool::Await(bool arrivals) {
  auto hold = Take(lock_);
  auto deadline = std::chrono::steady_clock::now() + kSpinWait;
  bool spinning = true;
  for (;;) {
    // The links of an arrived page, the awaited one included, are queued
    // before the crawl goes on with it: their transfers then run while it
    // works.
    if (arrivals && HasArrivals()) return Waited::kArrival;
    if (current_->state == State::kDone) {
      if (!current_->own || current_->fetched) return Waited::kDone;
      // No temporary file could be made for it: it is fetched as one that
      // was not queued.
      Slot* queued = current_;
      StartDirectFetch();
      Release(queued);
      continue;
    }
    if (spinning) {
      uint64_t seen = progress_.load(std::memory_order_acquire);
      hold.unlock();
      spinning = SpinWhileUnchanged(progress_, seen, deadline);
      LockSpinning(&hold, kLockSpin);
      continue;
    }
    awaiting_ = true;
    finished_.wait_for(hold, kInterruptPoll);
    awaiting_ = false;
    if (InterruptRequested()) return Waited::kInterrupted;
  }
}

FetchResult DownloadPool::EndFetch(char* mediaType, FetchedDetails* details,
                                   std::string* reading, HandedFile* handed) {
  Slot* slot = current_;
  current_ = nullptr;
  for (int i = 0; i < slot->triesMade; ++i) {
    ReportRetry(slot->url, slot->retries[i].failure, slot->retries[i].wait, i + 2, tries_);
  }
  slot->reports.Replay();
  if (reading != nullptr) {
    reading->clear();
    if (slot->read) reading->swap(slot->reading);
  }
  if (mediaType != nullptr) std::memcpy(mediaType, slot->mediaType, kMediaTypeSize);
  if (details != nullptr) *details = slot->details;
  FetchResult result = slot->own
                           ? Deliver(slot, currentFile_, currentPath_, currentHeld_, handed)
                           : slot->result;
  auto hold = Take(lock_);
  Release(slot);
  return result;
}

FetchResult DownloadPool::Deliver(Slot* slot, FileHandle file, const char* outputPath,
                                  MappedFile* held, HandedFile* handed) {
  if (slot->result != FetchResult::kStored) return slot->result;
  if (slot->body.view() != nullptr) {
    if (held != nullptr) {
      *held = std::move(slot->body);
      return FetchResult::kStored;
    }
    if (WriteFileBytes(file, slot->body.view(), slot->body.size())) return FetchResult::kStored;
  } else if (handed != nullptr && slot->keptOpen && slot->file != kNoFile) {
    // The file goes to the caller with the body in it; the slot forgets it.
    handed->file = slot->file;
    std::memcpy(handed->path, slot->tempPath, sizeof handed->path);
    slot->file = kNoFile;
    slot->hasTempFile = false;
    return FetchResult::kStored;
  } else {
    MappedFile mapped;
    const unsigned char* view = MapBody(*slot, &mapped);
    if (view != nullptr && WriteFileBytes(file, view, mapped.size())) return FetchResult::kStored;
  }
  Report(Message::kCannotWriteTheFile, ReportArg::Path(outputPath));
  return FetchResult::kFailed;
}
