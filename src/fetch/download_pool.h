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
// A download that may be a page is handed, once it has arrived, to the
// crawl when it asks for what arrived (TakeArrival), even while it waits
// for a fetch (Await); the crawl may queue the links in it before it gets
// there: so the transfers run ahead of the crawl by more than one page.
// What can be read from such a page alone is read on the worker that
// fetched it, by the ArrivalReader given to the pool, and handed over with
// it. The pool never calls into the crawl.
//
// Bounds: at most kDownloadsPerConnection x N downloads are queued, running
// or finished and waiting to be taken, half of them at most queued from
// pages the crawl has not reached. A temporary file is open only while a
// transfer runs, and one left empty by a body held in memory is kept by its
// connection for the next, so no more than N are open; the bodies kept in
// memory take at most kHeldBodyBudget bytes together, and the rest go to
// their files. Every temporary file of the pool is removed by an
// interruption. Every member function is called from the main thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fetch/page_source.h"
#include "support/interrupt.h"
#include "support/limits.h"
#include "support/mapping.h"
#include "support/report.h"
#include "support/temp_file.h"

// Downloads queued, running or waiting to be taken, per connection. So many,
// because the crawl goes depth first: the links of the pages it has
// descended from wait, taken only when it comes back.
constexpr int kDownloadsPerConnection = 64;
// The bytes of the bodies of finished downloads kept in memory, together,
// counting kHeldPageSize for each transfer under way that may keep its body.
constexpr uint64_t kHeldBodyBudget = uint64_t{32} << 20;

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

// A download that arrived ahead of the crawl and may be a page, whose links
// the crawl may queue (QueueOptions::ahead).
struct ArrivedPage {
  int slot = -1;
  uint64_t order = 0;
};

// Reads a download that may be a page as soon as it has arrived, on the
// worker that fetched it: what can be read from the page alone. Called by
// several workers at once, each with its own number, while the crawl goes
// on; it must touch nothing the crawl changes.
class ArrivalReader {
 public:
  virtual ~ArrivalReader() = default;
  // Reads what worker `worker` (0 to N-1) fetched from `url`, which ended
  // at `finalUrl` after redirects (empty when unknown), of `mediaType`, the
  // `size` bytes at `body`, into `*reading`, empty before; left empty when
  // there is nothing to read there.
  virtual void Read(int worker, const char* url, const char* finalUrl, const char* mediaType,
                    const unsigned char* body, uint64_t size, std::string* reading) = 0;
  // Reads the page from `url` stored at `outputPath`, which the site
  // answered unchanged (304), from what the reader keeps of it, into
  // `*reading`, empty before; false when it keeps nothing to read.
  virtual bool ReadUnchanged(int /*worker*/, const char* /*url*/, const char* /*outputPath*/,
                             std::string* /*reading*/) {
    return false;
  }
};

// An arrived page as TakeArrival hands it over: `url` and its media type,
// and once ReadArrival has read it the `size` bytes at `body`, valid until
// EndArrival.
struct Arrival {
  ArrivedPage page;
  const char* url = nullptr;
  const char* mediaType = nullptr;
  // Where its fetch ended after redirects (PageSource::Fetch).
  const char* finalUrl = nullptr;
  // What its fetch came to, and the local path it was for: only a stored
  // body can be read (a refresh's stored page answered 304, gone or failed
  // arrives too, with nothing to read).
  FetchResult result = FetchResult::kFailed;
  const char* outputPath = nullptr;
  const unsigned char* body = nullptr;
  uint64_t size = 0;
  // The body's mapping when it is in the download's file.
  MappedFile mapped;
  // What the pool's reader read from it, none when it was not read; the
  // caller may take it over until EndArrival.
  std::string* reading = nullptr;
};

// The temporary file a download's body is in, handed to the caller as it is
// instead of copied into the caller's file: open for reading and writing,
// its path in `path`, and the caller's to close and remove from then on.
struct HandedFile {
  FileHandle file = kNoFile;
  char path[kPathSize] = "";
};

class DownloadPool : public PageSource {
 public:
  // Starts `connections` workers (2 to kMaxConnections) that fetch through
  // `source`, which must be safe to use from several threads at once, into
  // temporary files in `directory`. Both must outlive the pool. A download
  // that failed for a reason that may pass is tried again, up to `tries`
  // times in all (fetch/retry.h): it waits for its next try in the queue,
  // holding no connection, and its retry lines are shown with its other
  // reports, in the crawl's order.
  DownloadPool(PageSource* source, int connections, const char* directory, int tries = 1);
  // Stops the workers once their current transfers end, and removes every
  // download that was not taken.
  ~DownloadPool() override;
  DownloadPool(const DownloadPool&) = delete;
  DownloadPool& operator=(const DownloadPool&) = delete;

  // From now on every download that may be a page is read by `reader`
  // (none: nullptr) as it arrives. Waits for the readings under way to end,
  // so a reader that is taken away may go.
  void SetArrivalReader(ArrivalReader* reader);

  enum class Queued { kQueued, kAlready, kFull };
  struct QueueOptions {
    // The depth of the page in progress the link is in; its place there is
    // the order of queueing.
    int depth = 0;
    // Once arrived, the download is handed over by TakeArrival.
    bool mayBePage = false;
    // For a link of a page the crawl has not reached yet, that page; none
    // for one of a page in progress.
    const ArrivedPage* ahead = nullptr;
  };
  // Queues `url`, for the local path `outputPath` (the one messages name).
  // Downloads start in the order in which the crawl will want them, as far
  // as it can be told: the crawl takes the links of its innermost page
  // first, in page order, then goes on with those of the pages around it;
  // so a link of a deeper page in progress first, and in one page the
  // earlier. A link listed ahead stands right after the download of the page
  // it is in, and moves with it.
  // kAlready when the URL or the local path is queued already. A download
  // of the URL then moves to this link's place when the crawl will want it
  // there first: that of a link of a page in progress, or right after a
  // page listed ahead that stands earlier.
  // kFull when the pool holds as many downloads as it may, or as many listed
  // ahead. The crawl fetches what was not queued when it gets there.
  Queued Queue(const char* url, const char* outputPath, QueueOptions options);
  Queued Queue(const char* url, const char* outputPath) { return Queue(url, outputPath, {}); }
  // What Queue does when the pool holds a download of `url` or one for
  // `outputPath` (true); false, queueing nothing, when it holds neither.
  bool Requeue(const char* url, const char* outputPath, QueueOptions options);
  // Takes the next download that may be a page and has arrived, not taken
  // before, into `arrival`; false when there is none. Each is taken once.
  // The caller may queue downloads while it holds it, then ends it with
  // EndArrival: a connection may wait for the page's links until then.
  bool TakeArrival(Arrival* arrival);
  // Reads the body of the arrival; false when it cannot be read.
  bool ReadArrival(Arrival* arrival);
  void EndArrival(Arrival* arrival);
  // True when TakeArrival may have something to hand over.
  bool HasArrivals() const { return arrivalCount_.load(std::memory_order_relaxed) > 0; }
  // True when the pool holds a download of `url`, queued or not.
  bool Holds(const char* url);
  // True when it holds a download of `url` or one for `outputPath`: Queue
  // would take neither.
  bool Holds(const char* url, const char* outputPath);
  // Forgets the download of `url`, which the crawl will not take after all;
  // a transfer under way runs to its end and is then thrown away.
  void Drop(const char* url);
  // The queued download of `url` when there is one (waiting for it),
  // otherwise a fetch on the next free worker; its reports are shown now.
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held, FetchedDetails* details) override;
  // Fetch in steps, for a caller that takes what arrives while it waits:
  // BeginFetch with Fetch's arguments, which must stay valid until EndFetch;
  // Await until it returns kDone (then EndFetch shows the reports and
  // returns Fetch's result, with what the reader read from the body into
  // `*reading` when it is given, and with `handed` a body that waits in a
  // temporary file of the pool's in that file, the caller's own left empty)
  // or kInterrupted (the fetch is abandoned). With
  // `arrivals`, Await returns kArrival too whenever TakeArrival has
  // something to hand over. One fetch at a time.
  enum class Waited { kDone, kArrival, kInterrupted };
  void BeginFetch(const char* url, FileHandle file, const char* outputPath, MappedFile* held);
  Waited Await(bool arrivals);
  FetchResult EndFetch(char* mediaType, FetchedDetails* details, std::string* reading = nullptr,
                       HandedFile* handed = nullptr);

  // How many downloads the pool may hold.
  int capacity() const { return capacity_; }
  // The most transfers that ran at once so far.
  int busiest() const { return busiest_; }

 private:
  enum class State : uint8_t { kFree, kQueued, kRunning, kDone };
  // Where a link of a page in progress stands: the page's depth and the
  // order in which the link was queued.
  struct Place {
    int depth = 0;
    uint64_t order = 0;
  };
  struct Slot {
    State state = State::kFree;
    bool dropped = false;
    // The crawl waits for it.
    bool wanted = false;
    bool mayBePage = false;
    bool ahead = false;
    // Handed over by TakeArrival already, and its links queued.
    bool offered = false;
    bool listed = false;
    // Its connection waits for its links (`lister`), and a link of it was
    // queued for that connection to take, waking no other (`listerFed`).
    bool lister = false;
    bool listerFed = false;
    // The body goes to the slot's own temporary file and memory, not, as
    // for a fetch the crawl waits for, to the caller's.
    bool own = false;
    // The slot's temporary file exists: made as the transfer started. A
    // download for which none could be made is not fetched at all.
    bool hasTempFile = false;
    bool fetched = false;
    // For a link of a page in progress, its place; for one listed ahead,
    // the place of the page it was in when it was listed, and that page's
    // slot while it holds the same download (`parentOrder`).
    Place place;
    int parent = -1;
    uint64_t parentOrder = 0;
    uint64_t order = 0;
    // Of `url` and `outputPath`, compared before the texts.
    uint64_t urlHash = 0;
    uint64_t pathHash = 0;
    // The next slot in the index's chains of the two hashes; -1 ends them.
    int nextByUrl = -1;
    int nextByPath = -1;
    // Its place in the list of queued slots while it is queued, else -1.
    int queuedAt = -1;
    // What the body took of kHeldBodyBudget.
    uint64_t heldBytes = 0;
    char url[kUrlSize];
    char outputPath[kPathSize];
    char tempPath[kPathSize];
    // Open while the transfer runs; closed once it has finished, with
    // `closed` saying whether all of it reached the disk, unless it holds
    // the body and is kept open to be handed over (`keptOpen`).
    FileHandle file = kNoFile;
    bool closed = true;
    bool keptOpen = false;
    MappedFile body;
    MappedFile* held = nullptr;
    char mediaType[kMediaTypeSize];
    FetchedDetails details;
    FetchResult result = FetchResult::kFailed;
    RecordedReports reports;
    // The tries that failed and were followed by another, each with what
    // failed and the wait after it; while it waits, queued again with the
    // time its next try may start.
    int triesMade = 0;
    int64_t retryAt = 0;
    struct Retry {
      char failure[kFailureTextSize];
      int64_t wait;
    } retries[kMaxTries - 1];
    // What the pool's reader read from the body; `read` once it did.
    bool read = false;
    std::string reading;
  };

  // An empty temporary file a connection keeps for its next transfer.
  struct SpareFile {
    FileHandle file = kNoFile;
    char path[kPathSize];
  };

  void Work(int worker);
  // Gives the body of a download that may be a page and has just arrived to
  // the reader; worker `worker` only, outside the lock.
  void ReadArrived(int worker, ArrivalReader* reader, Slot* slot);
  void ReadBody(int worker, ArrivalReader* reader, Slot* slot);
  // Maps the body of a finished download that is in its temporary file.
  static const unsigned char* MapBody(const Slot& slot, MappedFile* mapped);
  // Sets up a transfer of the slot's own as it starts, in the connection's
  // spare file if it has one; under the lock.
  void BeginOwnTransfer(Slot* slot, SpareFile* spare);
  // Queues the slot (its state kQueued) in the list of queued slots, which
  // is what NextQueued looks through, or takes it out of the list.
  void EnterQueue(Slot* slot);
  void LeaveQueue(Slot* slot);
  // Enters a slot that now holds a download into the index, or takes it out.
  void Index(Slot* slot);
  void Unindex(Slot* slot);
  Slot* Find(const char* url, uint64_t urlHash);
  // The slot that holds a download of `url` or one for `outputPath`.
  Slot* FindHeld(const char* url, uint64_t urlHash, const char* outputPath, uint64_t pathHash);
  // The queued download to start first of those whose time has come at
  // `now`; `*due` becomes the earliest time of one that waits, or -1.
  // `*ready` becomes the number of those whose time has come.
  Slot* NextQueued(int64_t now, int64_t* due, int* ready);
  // Queues the slot, whose try has just failed, for its next one after
  // `wait`; false when it cannot be tried again. Under the lock.
  bool QueueRetry(Slot* slot, int64_t wait);
  // The place of the slot, or of the page listed ahead it descends from.
  Place PlaceOf(const Slot& slot) const;
  bool StartsBefore(const Slot& a, const Slot& b) const;
  // Moves a held download to where a link queued again stands, when the
  // crawl will want it there first.
  void MoveEarlier(Slot* held, const QueueOptions& options);
  // Queues the fetch begun by BeginFetch on the last slot, before anything
  // queued; under the lock.
  void StartDirectFetch();
  // Closes and removes a finished or dropped slot's file; main thread only,
  // under the lock.
  void Release(Slot* slot);
  // Under the lock.
  void ReleaseDropped();
  // Hands the counts of running and waiting downloads to the run's tally
  // (support/run_tally.h); under the lock.
  void PublishInFlight();
  void Stop();
  static void StopForInterrupt(void* pool);
  // Puts the body of a finished download where the caller wants it.
  FetchResult Deliver(Slot* slot, FileHandle file, const char* outputPath, MappedFile* held,
                      HandedFile* handed);

  PageSource* source_;
  int connections_;
  int tries_;
  const char* directory_;
  int capacity_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::condition_variable listed_;
  bool stopping_ = false;
  // Workers waiting for something queued, workers waiting for the links of
  // the page they read, and whether the crawl waits for a download: a
  // condition is signalled only when someone waits on it.
  int idle_ = 0;
  int listing_ = 0;
  bool awaiting_ = false;
  // Idle workers asleep on `queued_`, and whether one was woken for what
  // was queued and has not looked yet: set only while one sleeps, so that
  // the wake reaches a worker that then clears it.
  int sleeping_ = 0;
  bool waking_ = false;
  // Idle workers that watch for something queued without sleeping (at most
  // one), and the count of downloads queued that they watch.
  int spinning_ = 0;
  std::atomic<uint64_t> queuedSignal_{0};
  ArrivalReader* reader_ = nullptr;
  // Workers reading a page with it.
  int reading_ = 0;
  uint64_t nextOrder_ = 1;
  int running_ = 0;
  // Downloads queued, or finished and not taken yet.
  int waiting_ = 0;
  int busiest_ = 0;
  int aheadCount_ = 0;
  // Slots dropped while their transfer ran, and finished downloads that may
  // be pages, not offered yet.
  int droppedCount_ = 0;
  // Dropped slots whose transfers have ended: ReleaseDropped frees them.
  int droppedDone_ = 0;
  std::atomic<int> arrivalCount_{0};
  // Counts the changes a wait may be watching for without sleeping: a
  // download finished, a page's links listed or the page taken.
  std::atomic<uint64_t> progress_{0};
  uint64_t heldBytes_ = 0;
  // Finished downloads whose files are kept open to be handed over, and how
  // many may be.
  int keptOpen_ = 0;
  int maxKeptOpen_;
  // The fetch begun by BeginFetch: the slot it waits for and its arguments.
  Slot* current_ = nullptr;
  FileHandle currentFile_ = kNoFile;
  const char* currentPath_ = nullptr;
  MappedFile* currentHeld_ = nullptr;
  // The body limit of the fetch the crawl waits for (FetchedDetails).
  uint64_t currentLimit_ = 0;
  // capacity_ + 1 slots; the last is kept for the fetches the crawl waits
  // for.
  Slot* slots_;
  int slotCount_;
  // The queued slots, in no order: a slot is large, and a look through all
  // of them for the few queued ones would touch each.
  int* queuedSlots_;
  int queuedCount_ = 0;
  // The slots that hold a download, by the low bits of the hashes of their
  // URLs and of their local paths: the first slot of each chain, or -1.
  // More heads than slots, so that a look-up takes constant time.
  static constexpr int kIndexSize = 4096;
  static_assert(kIndexSize >= 2 * (kMaxConnections * kDownloadsPerConnection + 1),
                "the index has more heads than the pool has slots");
  int urlHeads_[kIndexSize];
  int pathHeads_[kIndexSize];
  // The free slots but the last, taken from the end.
  int* freeSlots_;
  int freeCount_ = 0;
  std::thread workers_[kMaxConnections];
  SpareFile spares_[kMaxConnections];
  RegisteredCleanup cleanup_;
};
