/*
 * Decides for each stored file of a refresh how it is asked for again, and turns the answers into
 * record entries, link lists and counts. Begin loads the record, ConditionsFor draws validators
 * from it, and End writes it back. A copy's entry is recorded at once, while a page's entry waits
 * in a list until Moved and its count in another until Settled. `lock_` guards the record, the
 * unconditional paths and the path just found, and `loadedLock_` guards the pool of lists read
 * ahead. The two waiting lists have no lock, so one thread must own them.
 */
#include "crawl/refresh.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "crawl/link_list.h"
#include "fetch/http_date.h"
#include "support/output_file.h"
#include "support/report.h"
#include "support/temp_file.h"

namespace {

// Where the lists of the pages' links go in the refresh directory.
constexpr char kLists[] = {kDirectorySeparator, 'l', 'i', 'n', 'k', 's', '\0'};

// Text longer than `size` is cut without notice but always ends in a null. The "%s" matters: a URL
// such as "a%20b" passed as the format itself would be read as a conversion.
void CopyText(const char* text, char* out, size_t size) {
  std::snprintf(out, size, "%s", text);
}


}  // namespace

// A page whose entry waits for the page to be moved into place.
struct RefreshState::Pending {
  Pending* next;
  char localPath[kPathSize];
  char url[kUrlSize];
  Validators validators;
  // Not empty in a queued entry: PendingPage writes "-" for a missing type, because an empty type
  // in the record marks a copy.
  char mediaType[kMediaTypeSize];
};

// One slot of the pool of lists read ahead. TakeLoaded looks at the paths only when `list` has a
// view, so a slot without one counts as free.
struct RefreshState::Loaded {
  char localPath[kPathSize] = "";
  char url[kUrlSize] = "";
  MappedFile list;
};

// A body that has come but is not yet counted, since whether it counts as `found` or as failed
// depends on its reaching its place.
struct RefreshState::Arrival {
  Arrival* next;
  char localPath[kPathSize];
  RefreshFound found;
};

// The pool is allocated without throwing: when memory is short `loaded_` is null, KeepLoaded keeps
// nothing, and lists are simply not handed over.
RefreshState::RefreshState(const TargetLayout& target)
    : target_(target),
      base_(TargetBase(target)),
      record_(target),
      loaded_(new (std::nothrow) Loaded[kLoadedLists]) {}

// Pending entries still here belong to pages that were not moved into place, so they are dropped
// without being recorded.
RefreshState::~RefreshState() {
  while (pending_ != nullptr) {
    Pending* next = pending_->next;
    delete pending_;
    pending_ = next;
  }
  while (arrivals_ != nullptr) {
    Arrival* next = arrivals_->next;
    delete arrivals_;
    arrivals_ = next;
  }
}

// `lists_` is set here without a lock and FindLinks reads it without one, so this must finish
// before other threads use the state.
void RefreshState::Begin() {
  StartRefreshTally();
  if (RefreshPath(target_, kLists, listsPath_)) {
    const char* below = BelowTarget(target_, listsPath_);
    if (below != nullptr && QueryEntryBelow(base_, below) == EntryKind::kDirectory) {
      lists_ = std::make_unique<BaseDirectory>(listsPath_);
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  record_.Load();
}

// False means a plain request. The lock is let go around the file lookups, so that a slow disk
// does not hold up other threads that need the record.
bool RefreshState::ConditionsFor(const char* url, const char* outputPath, Validators* out) {
  *out = Validators{};
  const char* below = BelowTarget(target_, outputPath);
  if (below == nullptr) return false;
  // The validators are those of the body stored there: with no file (it
  // was removed, or a link stands in its place) the request is a first one.
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    found = std::strcmp(foundStored_, outputPath) == 0;
    // Good for one request only: once cleared, a later request for the same path looks at the disk
    // again.
    if (found) foundStored_[0] = '\0';
  }
  if (!found && QueryEntryBelow(base_, below) != EntryKind::kFile) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (unconditional_.Find(outputPath) != PathState::kAbsent) return false;
    // An entry with neither an entity tag nor a date gives nothing to ask with, so it falls
    // through to the file's time like a missing one.
    if (record_.Find(outputPath, url, out, nullptr) &&
        (out->entityTag[0] != '\0' || out->lastModified[0] != '\0')) {
      return true;
    }
  }
  // Nothing recorded: changed since the file was stored, which is its
  // modification time.
  int64_t seconds = 0;
  if (!QueryModificationTimeBelow(base_, below, &seconds)) return false;
  char date[kHttpDateSize];
  if (!FormatHttpDate(seconds, date)) return false;
  CopyText(date, out->lastModified, sizeof out->lastModified);
  return true;
}

// Takes no lock, as it reads only `target_` and `base_`, which stay as the constructor set them.
bool RefreshState::IsStored(const char* localPath) const {
  const char* below = BelowTarget(target_, localPath);
  return below != nullptr && QueryEntryBelow(base_, below) == EntryKind::kFile;
}

// Holds one path. A second call before the request replaces the first, whose conditions then just
// look at the disk themselves.
void RefreshState::FoundStored(const char* localPath) {
  std::lock_guard<std::mutex> hold(lock_);
  CopyText(localPath, foundStored_, sizeof foundStored_);
}

// If the old entry outlived its file and the run stopped there, the next refresh would send the
// old body's validators for the new one.
bool RefreshState::Replacing(const char* localPath) {
  std::lock_guard<std::mutex> hold(lock_);
  return record_.Forget(localPath);
}

void RefreshState::Unchanged(const char* localPath, const char* url, const Validators& answered) {
  std::lock_guard<std::mutex> hold(lock_);
  Validators kept;
  char mediaType[kMediaTypeSize];
  record_.Find(localPath, url, &kept, mediaType);
  // Only what the answer names is replaced: a kept tag "a" with date D, answered with tag "b" and
  // no date, becomes "b" with D.
  if (answered.entityTag[0] != '\0') {
    CopyText(answered.entityTag, kept.entityTag, sizeof kept.entityTag);
  }
  if (answered.lastModified[0] != '\0') {
    CopyText(answered.lastModified, kept.lastModified, sizeof kept.lastModified);
  }
  record_.Keep(localPath, url, kept, mediaType);
}

// KeepLinks and FindLinks both get the path here, so a list is looked for where it was written.
bool RefreshState::ListPath(const char* localPath, char* out) const {
  const char* below = BelowTarget(target_, localPath);
  char name[kPathSize];
  int written = below != nullptr ? std::snprintf(name, sizeof name, "%s%s", kLists, below) : -1;
  // snprintf returns the length it wanted, so a result of `sizeof name` or more means the path was
  // cut. It is refused, since a cut path could name another page's list. The -1 for a page outside
  // the target fails the same test.
  return written > 0 && static_cast<size_t>(written) < sizeof name &&
         RefreshPath(target_, name, out);
}

void RefreshState::KeepLoaded(const char* localPath, const char* url, MappedFile* held) {
  std::lock_guard<std::mutex> hold(loadedLock_);
  // Read before the move below, after which `held` may no longer tell it.
  uint64_t size = held->size();
  // A list over a quarter of the pool (2 MiB of 8) would push out too many others. One that is
  // refused stays with the caller.
  if (loaded_ == nullptr || held->view() == nullptr || size > kLoadedBytes / 4) return;
  // The oldest go first, the one whose place it takes at least.
  for (int i = 0; i < kLoadedLists; ++i) {
    Loaded* old = &loaded_[(nextLoaded_ + i) % kLoadedLists];
    if (i > 0 && loadedBytes_ + size <= kLoadedBytes) break;
    loadedBytes_ -= old->list.size();
    UnmapFile(&old->list);
  }
  Loaded* slot = &loaded_[nextLoaded_];
  nextLoaded_ = (nextLoaded_ + 1) % kLoadedLists;
  CopyText(localPath, slot->localPath, sizeof slot->localPath);
  CopyText(url, slot->url, sizeof slot->url);
  slot->list = std::move(*held);
  loadedBytes_ += size;
}

bool RefreshState::TakeLoaded(const char* localPath, const char* url, MappedFile* held) {
  std::lock_guard<std::mutex> hold(loadedLock_);
  // Without a pool none is kept.
  if (loadedBytes_ == 0) return false;
  for (int i = 0; loaded_ != nullptr && i < kLoadedLists; ++i) {
    Loaded* slot = &loaded_[i];
    if (slot->list.view() == nullptr || std::strcmp(slot->localPath, localPath) != 0) continue;
    // A list under the same path but from another URL is dropped as well, and the caller gets
    // false.
    bool same = std::strcmp(slot->url, url) == 0;
    loadedBytes_ -= slot->list.size();
    if (same) *held = std::move(slot->list);
    UnmapFile(&slot->list);
    slot->localPath[0] = '\0';
    return same;
  }
  return false;
}

bool RefreshState::KeepLinks(const char* localPath, const char* url, const unsigned char* bytes,
                             uint64_t size, PageScanner scanner) {
  // A list read before for this page is not that of the body now stored.
  MappedFile stale;
  // Done before anything can fail, so the old list leaves the pool even when no new one gets
  // written.
  TakeLoaded(localPath, url, &stale);
  char list[kPathSize];
  char parent[kPathSize];
  if (!ListPath(localPath, list)) return false;
  ParentDirectory(list, parent, kMaxPathLength);
  const char* parentBelow = BelowTarget(target_, parent);
  const char* to = BelowTarget(target_, list);
  if (parentBelow == nullptr || to == nullptr) return false;
  std::string links;
  // The whole list is built in memory first, so a failure here leaves the list on disk as it was.
  if (!MakeLinkList(bytes, size, scanner, url, &links)) return false;
  if (!MakeDirectoryTreeBelow(TargetBase(target_), parentBelow)) return false;
  char tempPath[kPathSize];
  FileHandle file = CreateTempFile(target_.directory, "vdl", tempPath, sizeof tempPath);
  if (file == kNoFile) return false;
  // Removes the temporary file on the early returns below. Declared before `output`, it is
  // destroyed after it.
  ScopedTempFile owner(tempPath);
  OutputFile output;
  output.Adopt(file);
  output.Write(links.data(), links.size());
  output.GiveOrdinaryPermissions();
  const char* from = BelowTarget(target_, tempPath);
  // The list takes its final name only after a successful close, so a reader does not find one
  // half written there.
  if (!output.Close() || from == nullptr || !MoveFileBelow(base_, from, to)) return false;
  // The temporary name is gone after the move, so there is nothing left to remove.
  owner.Release();
  return true;
}

// `listPath` and `mediaType` may be filled in even when the answer is false; use them only on
// true.
bool RefreshState::FindLinks(const char* localPath, const char* url, char* listPath,
                             char* mediaType) const {
  Validators kept;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!record_.Find(localPath, url, &kept, mediaType) || mediaType[0] == '\0') return false;
  }
  // "-": a page whose response named no media type.
  if (std::strcmp(mediaType, "-") == 0) mediaType[0] = '\0';
  if (!ListPath(localPath, listPath)) return false;
  if (lists_ != nullptr) {
    // The lists mirror the target's tree, so the page's path below the target is also its list's
    // path below `lists_`.
    const char* rest = BelowTarget(target_, localPath);
    return rest != nullptr && QueryEntryBelow(*lists_, rest) == EntryKind::kFile;
  }
  const char* below = BelowTarget(target_, listPath);
  return below != nullptr && QueryEntryBelow(base_, below) == EntryKind::kFile;
}

bool RefreshState::LoadLinks(const char* listPath, const char* url, PageScanner scanner,
                             MappedFile* held, bool report) {
  if (!ReadListFile(listPath, held)) return false;
  ListCheck check = CheckLinkList(held->view(), held->size(), scanner, url);
  if (check == ListCheck::kWhole) return true;
  // A list that fails the check is let go, so the caller is not left holding links it must not
  // follow.
  UnmapFile(held);
  // A list made in the other mode is no fault.
  if (check == ListCheck::kDamaged && report) {
    Report(Message::kLinkListIgnored, ReportArg::Path(listPath));
  }
  return false;
}

// The recorded media type tells the kinds apart: empty is a copy, "-" a page without a type, and
// other text a page of that type.
bool RefreshState::IsRecordedCopy(const char* localPath, const char* url) const {
  std::lock_guard<std::mutex> hold(lock_);
  Validators kept;
  char mediaType[kMediaTypeSize];
  return record_.Find(localPath, url, &kept, mediaType) && mediaType[0] == '\0';
}

void RefreshState::StoredCopy(const char* localPath, const char* url,
                              const Validators& validators) {
  std::lock_guard<std::mutex> hold(lock_);
  record_.Keep(localPath, url, validators, "");
}

void RefreshState::PendingPage(const char* localPath, const char* url,
                               const Validators& validators, const char* mediaType) {
  Pending* pending = new (std::nothrow) Pending;
  if (pending == nullptr) return;  // no entry: asked by its date next time
  CopyText(localPath, pending->localPath, sizeof pending->localPath);
  CopyText(url, pending->url, sizeof pending->url);
  pending->validators = validators;
  // A page named no media type is still a page; its entry says so.
  CopyText(mediaType[0] != '\0' ? mediaType : "-", pending->mediaType,
           sizeof pending->mediaType);
  // Put in front, so that when a path is queued twice Moved records the newer entry.
  pending->next = pending_;
  pending_ = pending;
}

void RefreshState::Moved(const char* localPath) {
  // Walking the links rather than the nodes lets the first entry be unhooked like any other. A
  // path with no entry changes nothing.
  for (Pending** link = &pending_; *link != nullptr; link = &(*link)->next) {
    Pending* pending = *link;
    if (std::strcmp(pending->localPath, localPath) != 0) continue;
    {
      std::lock_guard<std::mutex> hold(lock_);
      record_.Keep(pending->localPath, pending->url, pending->validators, pending->mediaType);
    }
    *link = pending->next;
    delete pending;
    return;
  }
}

void RefreshState::Arrived(const char* localPath, Found found) {
  Arrival* arrival = new (std::nothrow) Arrival;
  if (arrival == nullptr) {
    // With no node for Settled or End to find, the body would otherwise go uncounted.
    Count(found);  // counted as it arrived
    return;
  }
  CopyText(localPath, arrival->localPath, sizeof arrival->localPath);
  arrival->found = found;
  arrival->next = arrivals_;
  arrivals_ = arrival;
}

// The node goes once it is counted, so settling the same arrival again adds nothing.
void RefreshState::Settled(const char* localPath, bool stored) {
  for (Arrival** link = &arrivals_; *link != nullptr; link = &(*link)->next) {
    Arrival* arrival = *link;
    if (std::strcmp(arrival->localPath, localPath) != 0) continue;
    Count(stored ? arrival->found : Found::kFailed);
    *link = arrival->next;
    delete arrival;
    return;
  }
}

// Lasts for the rest of the run, and ConditionsFor tests it before the record, so a recorded entry
// does not bring the conditions back.
void RefreshState::AskUnconditionally(const char* localPath) {
  std::lock_guard<std::mutex> hold(lock_);
  unconditional_.Set(localPath, PathState::kPresent);
}

// Arrivals are emptied first so that the report below includes them as failed. Settled calls must
// therefore come before this.
void RefreshState::End() {
  // What arrived and never got to its place (its page could not be
  // written, the run ended first) failed.
  while (arrivals_ != nullptr) {
    Arrival* next = arrivals_->next;
    Count(Found::kFailed);
    delete arrivals_;
    arrivals_ = next;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    record_.Save();
  }
  // `counts_` is indexed by the value of RefreshFound, so the message's numbers follow the order
  // of that enumeration; a further value would need a longer array and another argument here.
  Report(Message::kRefreshCounts, ReportArg::Number(counts_[0]), ReportArg::Number(counts_[1]),
         ReportArg::Number(counts_[2]), ReportArg::Number(counts_[3]),
         ReportArg::Number(counts_[4]));
}
