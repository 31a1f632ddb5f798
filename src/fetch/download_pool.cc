#include "fetch/download_pool.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "support/file_services.h"

namespace {

// The priority of a download the crawl waits for.
constexpr int kWantedNow = 1 << 30;
// How often a wait for a download looks for an interruption.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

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

DownloadPool::DownloadPool(PageSource* source, int connections, const char* directory)
    : source_(source),
      connections_(connections < 1                 ? 1
                   : connections > kMaxConnections ? kMaxConnections
                                                   : connections),
      directory_(directory),
      capacity_(connections_ * kDownloadsPerConnection),
      slots_(new Slot[capacity_ + 1]),
      slotCount_(capacity_ + 1) {
  cleanup_.Register(StopForInterrupt, this);
  for (int i = 0; i < connections_; ++i) workers_[i] = std::thread([this] { Work(); });
}

DownloadPool::~DownloadPool() {
  Stop();
  cleanup_.Unregister();
  for (int i = 0; i < slotCount_; ++i) {
    if (slots_[i].state != State::kFree) Release(&slots_[i]);
  }
  delete[] slots_;
}

void DownloadPool::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (int i = 0; i < connections_; ++i) {
    if (workers_[i].joinable()) workers_[i].join();
  }
}

// Runs as the interruption ends the process, which ends the transfers with
// it: no worker starts another, and the files of the downloads that are not
// running are closed, so that they can be removed on every platform. A
// running transfer's file is removed while open where the platform allows it.
void DownloadPool::StopForInterrupt(void* pool) {
  DownloadPool* self = static_cast<DownloadPool*>(pool);
  std::lock_guard<std::mutex> hold(self->lock_);
  self->stopping_ = true;
  for (int i = 0; i < self->slotCount_; ++i) {
    Slot& slot = self->slots_[i];
    if (slot.state != State::kRunning && slot.held == &slot.body && slot.file != kNoFile) {
      CloseOutputFile(slot.file);
      slot.file = kNoFile;
    }
  }
}

void DownloadPool::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Slot* slot = nullptr;
    queued_.wait(hold, [&] { return stopping_ || (slot = NextQueued()) != nullptr; });
    if (stopping_) return;
    slot->state = State::kRunning;
    if (++running_ > busiest_) busiest_ = running_;
    hold.unlock();

    // Everything the fetch reports on this thread is kept for later.
    ReportSink* previous = SetThreadReportSink(&slot->reports);
    slot->result =
        source_->Fetch(slot->url, slot->file, slot->outputPath, slot->mediaType, slot->held);
    SetThreadReportSink(previous);

    hold.lock();
    --running_;
    if (slot->held == &slot->body && slot->file != kNoFile) {
      slot->closed = CloseOutputFile(slot->file);
      slot->file = kNoFile;
    }
    slot->state = State::kDone;
    finished_.notify_all();
  }
}

DownloadPool::Slot* DownloadPool::Find(const char* url) {
  for (int i = 0; i < slotCount_; ++i) {
    Slot& slot = slots_[i];
    if (slot.state != State::kFree && !slot.dropped && std::strcmp(slot.url, url) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

// The queued slot of the highest priority that came first; the crawl's own
// waits come before all.
DownloadPool::Slot* DownloadPool::NextQueued() {
  Slot* first = nullptr;
  for (int i = 0; i < slotCount_; ++i) {
    Slot& slot = slots_[i];
    if (slot.state != State::kQueued) continue;
    if (first == nullptr || slot.priority > first->priority ||
        (slot.priority == first->priority && slot.order < first->order)) {
      first = &slot;
    }
  }
  return first;
}

void DownloadPool::Release(Slot* slot) {
  if (slot->held == &slot->body) {
    if (slot->file != kNoFile) CloseOutputFile(slot->file);
    if (slot->registered.registered()) RemoveFile(slot->tempPath);
    slot->registered.Unregister();
    UnmapFile(&slot->body);
  }
  slot->file = kNoFile;
  slot->held = nullptr;
  slot->reports.Clear();
  slot->dropped = false;
  slot->state = State::kFree;
}

void DownloadPool::ReleaseDropped() {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < slotCount_; ++i) {
    Slot& slot = slots_[i];
    if (slot.dropped && slot.state == State::kDone) Release(&slot);
  }
}

DownloadPool::Queued DownloadPool::Queue(const char* url, const char* outputPath, int priority) {
  size_t urlLength = std::strlen(url);
  size_t pathLength = std::strlen(outputPath);
  if (urlLength >= kUrlSize || pathLength >= kPathSize) return Queued::kAlready;
  ReleaseDropped();
  Slot* slot = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < capacity_; ++i) {
      Slot& held = slots_[i];
      if (held.state == State::kFree) {
        if (slot == nullptr) slot = &held;
      } else if (!held.dropped && (std::strcmp(held.url, url) == 0 ||
                                   std::strcmp(held.outputPath, outputPath) == 0)) {
        return Queued::kAlready;
      }
    }
    if (slot == nullptr) return Queued::kFull;
  }
  // The slot is free, so no worker looks at it until it is queued below.
  slot->file = CreateTempFile(directory_, "vdl", slot->tempPath, sizeof slot->tempPath);
  if (slot->file == kNoFile) return Queued::kAlready;
  slot->registered.Register(slot->tempPath);
  std::memcpy(slot->url, url, urlLength + 1);
  std::memcpy(slot->outputPath, outputPath, pathLength + 1);
  slot->held = &slot->body;
  slot->closed = true;
  slot->mediaType[0] = '\0';
  {
    std::lock_guard<std::mutex> hold(lock_);
    slot->priority = priority;
    slot->order = nextOrder_++;
    slot->state = State::kQueued;
  }
  queued_.notify_one();
  return Queued::kQueued;
}

bool DownloadPool::Holds(const char* url) {
  std::lock_guard<std::mutex> hold(lock_);
  return Find(url) != nullptr;
}

void DownloadPool::Drop(const char* url) {
  std::lock_guard<std::mutex> hold(lock_);
  Slot* slot = Find(url);
  if (slot == nullptr) return;
  if (slot->state == State::kRunning) {
    slot->dropped = true;  // released once it has finished
    return;
  }
  Release(slot);
}

FetchResult DownloadPool::Fetch(const char* url, FileHandle file, const char* outputPath,
                                char* mediaType, MappedFile* held) {
  ReleaseDropped();
  std::unique_lock<std::mutex> hold(lock_);
  Slot* slot = Find(url);
  if (slot == nullptr) {
    // Not queued: the next free worker fetches it straight into the
    // caller's file, before anything queued.
    slot = &slots_[capacity_];
    std::memcpy(slot->url, url, std::strlen(url) + 1);
    std::snprintf(slot->outputPath, sizeof slot->outputPath, "%s", outputPath);
    slot->file = file;
    slot->held = held;
    slot->mediaType[0] = '\0';
    slot->priority = kWantedNow;
    slot->order = 0;
    slot->state = State::kQueued;
    queued_.notify_one();
  } else if (slot->state == State::kQueued) {
    slot->priority = kWantedNow;
  }
  while (slot->state != State::kDone) {
    finished_.wait_for(hold, kInterruptPoll);
    if (InterruptRequested()) return FetchResult::kInterrupted;
  }
  hold.unlock();

  slot->reports.Replay();
  if (mediaType != nullptr) std::memcpy(mediaType, slot->mediaType, kMediaTypeSize);
  FetchResult result =
      slot->held == &slot->body ? Deliver(slot, file, outputPath, held) : slot->result;
  std::lock_guard<std::mutex> relock(lock_);
  Release(slot);
  return result;
}

FetchResult DownloadPool::Deliver(Slot* slot, FileHandle file, const char* outputPath,
                                  MappedFile* held) {
  if (slot->result != FetchResult::kStored) return slot->result;
  if (slot->body.view() != nullptr) {
    if (held != nullptr) {
      *held = std::move(slot->body);
      return FetchResult::kStored;
    }
    if (WriteFileBytes(file, slot->body.view(), slot->body.size())) return FetchResult::kStored;
  } else {
    // The body is in the slot's temporary file, closed by the worker.
    MappedFile mapped;
    const unsigned char* view = slot->closed ? MapFile(slot->tempPath, &mapped) : nullptr;
    if (view != nullptr && WriteFileBytes(file, view, mapped.size())) return FetchResult::kStored;
  }
  Report(Message::kCannotWriteTheFile, ReportArg::Path(outputPath));
  return FetchResult::kFailed;
}
