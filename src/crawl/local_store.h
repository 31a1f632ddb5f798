// The mirror on disk: the one owner of the target directory's handle, of
// what the run knows of local paths, of directory making, of the presence
// check, of the moves into place and of the permissions stored files get.
#pragma once

#include "crawl/page_store.h"
#include "naming/file_name.h"
#include "support/file_services.h"
#include "support/path_table.h"

class RefreshState;

// Everything the crawl stores goes below the target directory, and below it
// no symbolic link is followed when a directory is made, a file is looked
// at or a file is moved into place. The store keeps the pages in progress,
// whose outputs are still under temporary names, so that a link back to one
// of them is not followed, and the local paths it has found or made
// present, so that the many links to them are answered without asking the
// file system again. An absence is never kept: what failed is looked at
// again.
class LocalStore final : public PageStore {
 public:
  // `target` and the texts it points at must outlive the store.
  explicit LocalStore(const TargetLayout& target) : target_(target), base_(TargetBase(target)) {}

  const TargetLayout& layout() const { return target_; }

  // Makes the directories that the local path `localPath` needs. Prints
  // "Cannot create directory %s%s\n" (the part below the target shown as a
  // URL, its password hidden) and returns false when one cannot be made.
  bool MakeParentDirectories(const char* localPath);

  // Makes sure something exists at `path`, which is the target directory or
  // a place below it, creating the missing directories one at a time. A
  // link on the way, or at `path` itself, makes it fail, as does a path not
  // below the target. A page in progress counts as a file that is present
  // (at `path` itself it succeeds, on the way it fails). Prints nothing.
  bool MakeDirectories(const char* path);

  // True when the run already knows something to stand at `localPath`: a
  // file stored or found, a directory, or a page in progress.
  bool IsKnown(const char* localPath) const { return paths_.Find(localPath) != PathState::kAbsent; }
  // Never 0, and changes whenever a path stops being known: while it stays
  // the same, whatever IsKnown found is still known.
  uint64_t KnownGeneration() const { return paths_.generation(); }

  // IsKnown, or else true when something other than a symbolic link stands
  // at `localPath`, which is then known. In a refresh a regular file found
  // there is not present until Settle: the crawl asks for it again.
  bool IsPresent(const char* localPath) {
    bool storedFile = false;
    return IsPresent(localPath, &storedFile);
  }
  // The same, and `*storedFile` tells a refresh's caller that a regular
  // file stands there (then not present): one look at the file system
  // answers both.
  bool IsPresent(const char* localPath, bool* storedFile);

  // A refresh: `refresh` (which must outlive the store) learns of every page
  // moved into place.
  void SetRefresh(RefreshState* refresh) { refresh_ = refresh; }
  RefreshState* refresh() const { return refresh_; }
  // The stored file at `localPath` stays as it is and is known as present.
  void Settle(const char* localPath) { paths_.Set(localPath, PathState::kPresent); }
  // The page at `localPath` stays as it is stored: it is scanned again only
  // for its links, and the output of that scan is thrown away (a page read
  // from a file writes none; one held in memory writes a temporary file,
  // removed at its end).
  bool KeepStoredPage(const char* localPath) {
    return kept_.Set(localPath, PathState::kPresent);
  }

  // True when a directory (not a link to one) stands at `localPath`, a
  // place below the target; asks the file system unless the run knows a
  // regular file or a page in progress to stand there.
  bool IsDirectory(const char* localPath) const;

  // A new temporary file in the target directory, open for writing, its
  // path written into `path` (kPathSize bytes); none open when none can be
  // made.
  ScopedFile MakeTempFile(char* path);

  // Gives the open `file` the permissions a stored file has.
  bool GivePermissions(FileHandle file) { return GiveOrdinaryPermissions(file); }

  // Moves the temporary file at `tempPath`, which already has its
  // permissions, to `localPath`, both below the target, replacing a file or
  // a link there but nothing else. On success `localPath` is known as
  // present and the temporary name is gone.
  bool MoveIntoPlace(const char* tempPath, const char* localPath);

  PageOutputStart BeginPageOutput(const char* outputPath, PendingOutput* made, char* tempPath,
                                  ScopedFile* file) override;
  bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) override;

 private:
  TargetLayout target_;
  // The target directory, opened once for the moves into place and the
  // looks at what stands where a page is to go.
  BaseDirectory base_;
  // Local paths of the pages in progress and of what is known to be present.
  PathTable paths_;
  // The pages scanned again whose stored file stays (KeepStoredPage).
  PathTable kept_;
  RefreshState* refresh_ = nullptr;
};
