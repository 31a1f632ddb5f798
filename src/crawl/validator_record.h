// The record of validators kept with a mirror that is refreshed: for each
// stored file, the URL it came from and the entity tag and Last-Modified
// date the site gave with its body, so that a later run can ask for it
// again conditionally.
//
// The record is one file in the refresh's own directory of the target
// directory, kRefreshDirectory (with the original bodies of the stored pages,
// crawl/refresh.h), written
// whole under a temporary name and moved into place, so that it is never
// seen cut short. A record that cannot be read as one this program wrote
// (edited, truncated, another file, a directory or a link in its place) is
// reported and ignored as a whole: nothing in it is trusted.
//
// Every entry names the body stored under its file's name: before a file
// that has an entry is replaced, Forget takes the entry out and writes the
// record at once; the entry of the new body is added afterwards and written
// with the record's next save. A run killed at any moment therefore leaves
// for every file either no entry or the entry of the body stored there.
#pragma once

#include <cstddef>

#include "fetch/page_source.h"
#include "naming/file_name.h"
#include "support/file_services.h"

// The refresh's directory in the target directory, and the record's name in
// it. Nothing a URL names is stored there: a refresh declines a link whose
// local path would lie in it.
constexpr const char kRefreshDirectory[] = ".vandrel-refresh";
constexpr const char kRecordName[] = "validators";

// True when `localPath` is kRefreshDirectory in `target` or lies in it.
bool IsReservedPath(const TargetLayout& target, const char* localPath);

// Writes the path of `name` in kRefreshDirectory of `target` (`name` begins
// with a separator) into `out` (kPathSize bytes); false when it does not fit.
bool RefreshPath(const TargetLayout& target, const char* name, char* out);

class ValidatorRecord {
 public:
  // `target` and its texts must outlive the record.
  explicit ValidatorRecord(const TargetLayout& target);
  ~ValidatorRecord();
  ValidatorRecord(const ValidatorRecord&) = delete;
  ValidatorRecord& operator=(const ValidatorRecord&) = delete;

  enum class Loaded { kNone, kRead, kIgnored };
  // Reads the record of the target directory in place of what is held:
  // kNone when there is none (nothing held), kRead, or kIgnored, reported
  // as Message::kRecordIgnored, with nothing held.
  Loaded Load();

  // The validators kept for the file at `localPath`, and the media type its
  // response named when it was stored as a page (empty for a copy), when
  // its entry names `url`; false, with all texts empty, otherwise.
  // `mediaType` (kMediaTypeSize bytes) may be nullptr.
  bool Find(const char* localPath, const char* url, Validators* out, char* mediaType) const;

  // Keeps `validators` and `mediaType` for the file at `localPath`, stored
  // from `url`, in place of its entry; all three empty removes the entry
  // instead. Written with the next Save. False when memory ran out or a
  // text is too long to keep (the entry is then removed).
  bool Keep(const char* localPath, const char* url, const Validators& validators,
            const char* mediaType);

  // True when the file at `localPath` has an entry.
  bool Has(const char* localPath) const;

  // Takes the entry of `localPath` out before its file is replaced, and
  // writes the record at once when there was one. False when the record
  // could not be written (reported); the caller then leaves the file alone.
  bool Forget(const char* localPath);

  // Writes the record when anything changed since it was read or written.
  // Reports Message::kCannotWriteRecord and returns false when it could not
  // be written.
  bool Save();

  size_t size() const { return count_; }

 private:
  struct Entry;
  Entry** Locate(const char* path) const;
  bool Grow();
  void Clear();
  bool Parse(const unsigned char* bytes, size_t size);
  bool Write();

  TargetLayout target_;
  Entry** slots_ = nullptr;
  size_t capacity_ = 0;  // 0 or a power of two
  size_t count_ = 0;
  bool changed_ = false;
};
