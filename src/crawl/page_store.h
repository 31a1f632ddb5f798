// Where the scan stores the pages it writes: a page's output is written
// under a temporary name and moved into place only when it is complete, so
// that nothing cut short ever stands at its final name.
#pragma once

#include <cstring>
#include <utility>

#include "support/file_services.h"
#include "support/limits.h"
#include "support/temp_file.h"

// An open temporary file and its path, closed and removed unless handed on.
struct PendingOutput {
  PendingOutput() = default;
  ~PendingOutput() { Drop(); }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Takes `handle`, the file at `path` (filled in first).
  void Take(ScopedFile handle) {
    file = std::move(handle);
    owner.Reset(path);
  }
  // Takes what `other` holds, leaving it empty.
  void Adopt(PendingOutput* other) {
    if (!other->file.is_open()) return;
    Drop();
    std::memcpy(path, other->path, sizeof path);
    Take(other->Release());
  }
  // Gives the file up to the caller, who removes it.
  ScopedFile Release() {
    owner.Release();
    return std::move(file);
  }
  // Closes and removes the file held, if any.
  void Drop() {
    if (!file.is_open()) return;
    file.Close();
    owner.Reset(nullptr);
  }

  char path[kPathSize] = {};
  ScopedTempFile owner;
  // After the owner, so that it is closed before the owner removes the file
  // (an open file cannot be removed on Windows).
  ScopedFile file;
};

// Why a page's output could not be begun.
enum class PageOutputStart {
  kReady,        // the temporary file is made and the page is in progress
  kLinksOnly,    // the page stays as it is stored and is read only for its
                 // links: it is in progress, with no temporary file, and
                 // the scan's output is thrown away
  kCannotOpen,   // nothing can be stored at the output path (a directory
                 // stands there, or the way to it is missing); "Cannot open file"
  kCannotWrite,  // something that is neither a file nor a link stands at
                 // the output path (a FIFO, a device); "Cannot write file"
  kNoMemory,     // the page cannot be noted as in progress
};

class PageStore {
 public:
  virtual ~PageStore() = default;
  // Makes the temporary file for the page to be stored at `outputPath`,
  // writes its path into `tempPath` (kPathSize bytes) and notes the page as
  // in progress, so that links back to it are not followed; it prints
  // nothing. `made`, when it holds a file, is the empty temporary file made
  // for the page's download (a page held in memory), which becomes the
  // output; the store takes it whatever the answer. With kReady, `*file`
  // holds the temporary file open for writing, or nothing when the scan is
  // to open it by its path; with kLinksOnly `tempPath` stays empty and no
  // file is made. Before it closes a
  // page's output the scan gives it the permissions of an ordinary file
  // (GiveOrdinaryPermissions).
  virtual PageOutputStart BeginPageOutput(const char* outputPath, PendingOutput* made,
                                          char* tempPath, ScopedFile* file) = 0;
  // Ends the page: with `complete`, moves the temporary file into place and
  // returns true when the page is stored there (the temporary name is then
  // gone); otherwise, or when the move is refused, returns false and the
  // caller removes the temporary file. Either way the page is no longer in
  // progress.
  virtual bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) = 0;
};
