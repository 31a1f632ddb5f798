#include "crawl/local_store.h"

#include <cstring>

#include "crawl/refresh.h"
#include "support/report.h"
#include "support/run_tally.h"

namespace {

// A separator in a local path: the platform's, or "/", which Windows takes
// too.
bool IsLocalSeparator(char c) { return c == '/' || c == kDirectorySeparator; }

}  // namespace

bool LocalStore::MakeParentDirectories(const char* localPath) {
  char parent[kPathSize];
  ParentDirectory(localPath, parent, kMaxPathLength);
  if (MakeDirectories(parent)) return true;
  // The part below the target directory comes from the URL and may carry a
  // URL of its own; its password is not shown.
  const size_t targetLen = strnlen(target_.directory, kPathSize);
  char head[kPathSize];
  const size_t parentLen = std::strlen(parent);
  const size_t headLen = parentLen > targetLen + 1 ? targetLen + 1 : parentLen;
  std::memcpy(head, parent, headLen);
  head[headLen] = '\0';
  Report(Message::kCannotCreateDirectory, ReportArg::Path(head),
         ReportArg::Url(parent + headLen, ShownSize(kPathSize) + 3));
  return false;
}

bool LocalStore::MakeDirectories(const char* path) {
  const char* below = BelowTarget(target_, path);
  if (below == nullptr) return false;
  if (paths_.size() > 0) {
    // A path known to be present stays so within a run. A page in progress
    // stands for its file: the path itself is present, and nothing can be
    // made below it.
    if (paths_.Find(path) != PathState::kAbsent) return true;
    char prefix[kPathSize];
    const size_t length = std::strlen(path);
    if (length >= sizeof prefix) return false;
    std::memcpy(prefix, path, length + 1);
    for (size_t i = static_cast<size_t>(below - path) + 1; i < length; ++i) {
      if (!IsLocalSeparator(prefix[i])) continue;
      const char separator = prefix[i];
      prefix[i] = '\0';
      bool inProgress = paths_.Find(prefix) == PathState::kInProgress;
      prefix[i] = separator;
      if (inProgress) return false;
    }
  }
  if (!MakeDirectoryTreeBelow(base_, below)) return false;
  // Only what is present is remembered; a failure is looked at again.
  paths_.Set(path, PathState::kPresent);
  return true;
}

bool LocalStore::IsPresent(const char* localPath, bool* storedFile) {
  *storedFile = false;
  if (IsKnown(localPath)) return true;
  // A symbolic link is not looked through: it counts as absent, and what is
  // stored replaces it.
  const char* below = BelowTarget(target_, localPath);
  EntryKind kind = below != nullptr ? QueryEntryBelow(base_, below) : EntryKind::kNoWay;
  if (kind != EntryKind::kFile && kind != EntryKind::kDirectory && kind != EntryKind::kOther) {
    return false;
  }
  if (kind == EntryKind::kFile && refresh_ != nullptr) {
    *storedFile = true;
    return false;
  }
  paths_.Set(localPath, kind == EntryKind::kFile ? PathState::kFile : PathState::kPresent);
  return true;
}

bool LocalStore::IsDirectory(const char* localPath) const {
  // A file this run stored or found stays one: no directory can be made
  // where it stands, and a move into place never replaces a directory.
  PathState state = paths_.Find(localPath);
  if (state == PathState::kInProgress || state == PathState::kFile) return false;
  const char* below = BelowTarget(target_, localPath);
  return below != nullptr && QueryEntryBelow(base_, below) == EntryKind::kDirectory;
}

ScopedFile LocalStore::MakeTempFile(char* path) {
  return ScopedFile(CreateTempFile(target_.directory, "vdl", path, kPathSize));
}

bool LocalStore::MoveIntoPlace(const char* tempPath, const char* localPath) {
  const char* from = BelowTarget(target_, tempPath);
  const char* to = BelowTarget(target_, localPath);
  if (from == nullptr || to == nullptr || !MoveFileBelow(base_, from, to)) return false;
  paths_.Set(localPath, PathState::kFile);
  CountFileStored();
  return true;
}

PageOutputStart LocalStore::BeginPageOutput(const char* outputPath, PendingOutput* made,
                                            char* tempPath, ScopedFile* file) {
  tempPath[0] = '\0';
  file->Reset();
  // The temporary file made for a page held in memory is not kept by any
  // refusal below.
  PendingOutput output;
  if (made != nullptr) output.Adopt(made);
  const char* below = BelowTarget(target_, outputPath);
  if (below == nullptr) return PageOutputStart::kCannotOpen;
  // A stored page read again only for its links needs no output; one held
  // in memory keeps its temporary file, beside which its input may wait
  // while nested pages are read (crawl/page_residency.h).
  if (!output.file.is_open() && kept_.Find(outputPath) != PathState::kAbsent) {
    if (!paths_.Set(outputPath, PathState::kInProgress)) return PageOutputStart::kNoMemory;
    CountPageRead();
    return PageOutputStart::kLinksOnly;
  }
  // What a move into place could not replace is refused now, before the
  // page's links are followed; the move looks again when the page is done.
  switch (QueryEntryBelow(base_, below)) {
    case EntryKind::kNothing:
    case EntryKind::kFile:
    case EntryKind::kLink:
      break;
    case EntryKind::kDirectory:
    case EntryKind::kNoWay:
      return PageOutputStart::kCannotOpen;
    case EntryKind::kOther:
      return PageOutputStart::kCannotWrite;
  }
  // The temporary file stays open for the scan to write the page into.
  ScopedFile temp;
  if (output.file.is_open()) {
    std::memcpy(tempPath, output.path, kPathSize);
    temp = output.Release();
  } else {
    temp = MakeTempFile(tempPath);
  }
  if (!temp.is_open()) return PageOutputStart::kCannotOpen;
  if (!paths_.Set(outputPath, PathState::kInProgress)) {
    temp.Close();
    RemoveFile(tempPath);
    tempPath[0] = '\0';
    return PageOutputStart::kNoMemory;
  }
  *file = std::move(temp);
  CountPageRead();
  return PageOutputStart::kReady;
}

bool LocalStore::EndPageOutput(const char* outputPath, const char* tempPath, bool complete) {
  if (kept_.Find(outputPath) != PathState::kAbsent) {
    // Scanned only for its links: the stored page stays, bytes and time.
    kept_.Remove(outputPath);
    if (tempPath[0] != '\0') RemoveFile(tempPath);
    paths_.Set(outputPath, PathState::kPresent);
    if (refresh_ != nullptr) refresh_->Moved(outputPath);
    return true;
  }
  if (complete && MoveIntoPlace(tempPath, outputPath)) {
    if (refresh_ != nullptr) {
      refresh_->Moved(outputPath);
      refresh_->Settled(outputPath, true);
    }
    return true;
  }
  if (refresh_ != nullptr) refresh_->Settled(outputPath, false);
  paths_.Remove(outputPath);
  return false;
}
