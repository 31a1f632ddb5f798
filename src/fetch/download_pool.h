// Downloads that run ahead of the crawl: up to N transfers at once, each on
// a worker thread of its own with its own internet connection, while the
// crawl goes on in its own order on the main thread.
//
// The crawl queues the URLs it will soon ask for (Queue). A worker fetches
// each into a temporary file, or into memory for a short page, and records
// everything the fetch reported instead of showing it. When the crawl then
// fetches the URL through the pool (Fetch, the PageSource contract), it gets
// the finished download, or waits for it; the recorded reports are shown at
// that moment, so standard output keeps the crawl's order. A URL that was not
// queued is fetched at once by the next free worker while the crawl waits,
// so no more than N transfers ever run.
//
// Bounds: at most 32N downloads are queued, running or finished and waiting
// to be taken, each with one temporary file, open only while its transfer
// runs; Queue refuses more. So many, because the crawl goes depth first: the
// links of the pages it has descended from wait, taken only when it comes
// back. Every temporary file is registered, and an interruption stops the
// workers and removes them. Every member function is called from the main
// thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "fetch/page_source.h"
#include "support/interrupt.h"
#include "support/limits.h"
#include "support/mapping.h"
#include "support/report.h"
#include "support/temp_file.h"

// Downloads queued, running or waiting to be taken, per connection.
constexpr int kDownloadsPerConnection = 32;

// The reports of one download, kept to be shown later in the crawl's order.
// A run of progress dots is kept as one entry with a count.
class RecordedReports : public ReportSink {
 public:
  void Take(Message message, const char* text, size_t length) override;
  void Flush() override {}
  // Hands every recorded report on to the run's sink, in order, and forgets
  // them.
  void Replay();
  void Clear() { entryCount_ = used_ = 0; }

 private:
  static constexpr int kMaxEntries = 16;
  static constexpr size_t kTextSize = 16384;
  struct Entry {
    Message message;
    uint32_t offset;
    uint32_t length;
    uint64_t repeat;
  };
  Entry entries_[kMaxEntries];
  int entryCount_ = 0;
  char text_[kTextSize];
  size_t used_ = 0;
};

class DownloadPool : public PageSource {
 public:
  // Starts `connections` workers (2 to kMaxConnections) that fetch through
  // `source`, which must be safe to use from several threads at once, into
  // temporary files in `directory`. Both must outlive the pool.
  DownloadPool(PageSource* source, int connections, const char* directory);
  // Stops the workers once their current transfers end, and removes every
  // download that was not taken.
  ~DownloadPool() override;
  DownloadPool(const DownloadPool&) = delete;
  DownloadPool& operator=(const DownloadPool&) = delete;

  enum class Queued { kQueued, kAlready, kFull };
  // Queues `url`, for the local path `outputPath` (the one messages name).
  // Downloads of a higher `priority` start first, and among those of one
  // priority the earlier queued. kAlready when the URL or the local path is
  // queued already, or no temporary file can be made for it; kFull when the
  // pool holds as many downloads as it may. The crawl fetches what was not
  // queued when it gets there.
  Queued Queue(const char* url, const char* outputPath, int priority = 0);
  // True when the pool holds a download of `url`, queued or not.
  bool Holds(const char* url);
  // Forgets the download of `url`, which the crawl will not take after all;
  // a transfer under way runs to its end and is then thrown away.
  void Drop(const char* url);
  // The queued download of `url` when there is one (waiting for it),
  // otherwise a fetch on the next free worker; its reports are shown now.
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held) override;

  // How many downloads the pool may hold.
  int capacity() const { return capacity_; }
  // The most transfers that ran at once so far.
  int busiest() const { return busiest_; }

 private:
  enum class State : uint8_t { kFree, kQueued, kRunning, kDone };
  struct Slot {
    State state = State::kFree;
    bool dropped = false;
    int priority = 0;
    uint64_t order = 0;
    char url[kUrlSize];
    char outputPath[kPathSize];
    // Where the body goes: the slot's own temporary file and memory, or for
    // a fetch the crawl waits for, the caller's.
    char tempPath[kPathSize];
    RegisteredTempFile registered;
    // Open while the transfer runs; closed once it has finished, with
    // `closed` saying whether all of it reached the disk.
    FileHandle file = kNoFile;
    bool closed = true;
    MappedFile body;
    MappedFile* held = nullptr;
    char mediaType[kMediaTypeSize];
    FetchResult result = FetchResult::kFailed;
    RecordedReports reports;
  };

  void Work();
  Slot* Find(const char* url);
  Slot* NextQueued();
  // Closes and removes a finished or dropped slot's file; main thread only.
  void Release(Slot* slot);
  void ReleaseDropped();
  void Stop();
  static void StopForInterrupt(void* pool);
  // Puts the body of a finished download where the caller wants it.
  FetchResult Deliver(Slot* slot, FileHandle file, const char* outputPath, MappedFile* held);

  PageSource* source_;
  int connections_;
  const char* directory_;
  int capacity_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  bool stopping_ = false;
  uint64_t nextOrder_ = 1;
  int running_ = 0;
  int busiest_ = 0;
  // capacity_ + 1 slots; the last is kept for the fetches the crawl waits
  // for.
  Slot* slots_;
  int slotCount_;
  std::thread workers_[kMaxConnections];
  RegisteredCleanup cleanup_;
};
