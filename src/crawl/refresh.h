// A refresh (-u): every stored resource the crawl reaches is asked for again
// conditionally, and what the site answers decides whether the stored copy
// stays. The state of one refresh run: the record of validators
// (crawl/validator_record.h), the lists of the stored pages' links, and the
// counts of what was found.
//
// A page is stored rewritten, so its links cannot be read back from it: what
// the scan of its body as it came meets is listed beside the record
// (kRefreshDirectory/links/, under the page's own path; crawl/link_list.h),
// and a page the site did not change, or that failed or is gone this time,
// is read again from that list for its links, with no output written
// (PageOutputStart::kLinksOnly). The list is made with the reader the run
// scanned the page with; a page whose list is missing, damaged or made with
// another reader (a copy made without -k refreshed with it) is asked for
// once more, unconditionally, for its links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "crawl/validator_record.h"
#include "fetch/page_source.h"
#include "naming/file_name.h"
#include "readers/link_scanner.h"
#include "support/mapping.h"
#include "support/file_services.h"
#include "support/path_table.h"
#include "support/run_tally.h"

class RefreshState final : public FetchConditions {
 public:
  // `target` and its texts must outlive the state.
  explicit RefreshState(const TargetLayout& target);
  ~RefreshState() override;
  RefreshState(const RefreshState&) = delete;
  RefreshState& operator=(const RefreshState&) = delete;

  // Reads the record (a damaged one is reported and ignored).
  void Begin();

  // The validators the record kept for `url` at `outputPath`; without an
  // entry, the stored file's modification time as If-Modified-Since; false
  // when nothing is stored there or the path is to be asked unconditionally.
  bool ConditionsFor(const char* url, const char* outputPath, Validators* out) override;

  // The rest is for the crawl's thread, but for IsStored, FindLinks and LoadLinks,
  // which the threads that fetch call too (a page's links listed ahead).

  // True when a regular file is stored at `localPath` (below the target).
  bool IsStored(const char* localPath) const;
  // The crawl has just found a regular file stored at `localPath` and asks
  // for it next: the conditions of that request need not look again.
  void FoundStored(const char* localPath);
  // A new body is about to replace the file at `localPath`: its entry goes
  // first, written at once. False when the record could not be written; the
  // stored file must then stay.
  bool Replacing(const char* localPath);
  // The site answered 304 for `url` at `localPath` with `answered`: the
  // entry keeps what it had, with what the answer named in place.
  void Unchanged(const char* localPath, const char* url, const Validators& answered);
  // Writes the list of the links of the page at `localPath`, from `url`
  // (`size` bytes at `bytes` as they came, read by `scanner`), beside the
  // record. False when it could not be written.
  bool KeepLinks(const char* localPath, const char* url, const unsigned char* bytes,
                 uint64_t size, PageScanner scanner);
  // When the stored file at `localPath`, from `url`, was stored as a page
  // and a list of its links is kept: that list's path into `listPath`
  // (kPathSize bytes) and the page's media type into `mediaType`
  // (kMediaTypeSize bytes).
  bool FindLinks(const char* localPath, const char* url, char* listPath, char* mediaType) const;
  // Reads the list at `listPath` into memory held by `held` when it is a
  // whole list made with `scanner` for `url`; false otherwise, a damaged
  // list reported when `report` (one made with another reader is no fault).
  static bool LoadLinks(const char* listPath, const char* url, PageScanner scanner,
                        MappedFile* held, bool report);
  // A list that LoadLinks read for the page at `localPath`, from `url`, on
  // a thread that fetches is kept (taken from `held`) for the crawl's
  // thread, which takes it (TakeLoaded) instead of reading it again. Up to
  // kLoadedLists of them within kLoadedBytes are kept, the oldest dropped
  // first; writing the page's list drops its own.
  void KeepLoaded(const char* localPath, const char* url, MappedFile* held);
  bool TakeLoaded(const char* localPath, const char* url, MappedFile* held);
  // True when the record keeps the file at `localPath`, from `url`, as a
  // copy (no page): it is not scanned.
  bool IsRecordedCopy(const char* localPath, const char* url) const;
  // A copy from `url` with `validators` is now stored at `localPath`.
  void StoredCopy(const char* localPath, const char* url, const Validators& validators);
  // A page from `url` with `validators` and `mediaType` will be stored at
  // `localPath`; its entry is kept once it is there (Moved).
  void PendingPage(const char* localPath, const char* url, const Validators& validators,
                   const char* mediaType);
  // The page at `localPath` has been moved into place, or stays as it was
  // stored when the body it came with again was only scanned: its pending
  // entry is kept.
  void Moved(const char* localPath);
  // From now on `localPath` is asked for without conditions.
  void AskUnconditionally(const char* localPath);

  using Found = RefreshFound;
  // Counted for the report at the end and for the run's summary.
  void Count(Found found) {
    ++counts_[static_cast<int>(found)];
    CountRefreshFound(found);
  }
  // A new body for `localPath` has arrived, `found` (new or changed) once
  // it is in place: Settled says whether it got there, and what has not
  // settled when the refresh ends counts as failed.
  void Arrived(const char* localPath, Found found);
  void Settled(const char* localPath, bool stored);
  // Writes the record and reports the counts (Message::kRefreshCounts).
  void End();

 private:
  struct Pending;
  struct Arrival;
  // The path of the list of the links of the page at `localPath` into `out`.
  bool ListPath(const char* localPath, char* out) const;

  TargetLayout target_;
  // Opened once; the threads that fetch only look below it.
  BaseDirectory base_;
  // The directory of the lists of links, opened once when the refresh
  // begins if it is there (not a link); otherwise each is looked up from
  // the target.
  char listsPath_[kPathSize] = "";
  std::unique_ptr<BaseDirectory> lists_;
  mutable std::mutex lock_;  // the record and the paths asked unconditionally
  ValidatorRecord record_;
  PathTable unconditional_;
  // The path FoundStored named, until its conditions are asked for.
  char foundStored_[kPathSize] = "";
  Pending* pending_ = nullptr;
  Arrival* arrivals_ = nullptr;
  long long counts_[5] = {};
  // The lists KeepLoaded keeps, in the order they came.
  struct Loaded;
  static constexpr int kLoadedLists = 512;
  static constexpr uint64_t kLoadedBytes = uint64_t{8} << 20;
  std::mutex loadedLock_;
  std::unique_ptr<Loaded[]> loaded_;
  int nextLoaded_ = 0;
  uint64_t loadedBytes_ = 0;
};
