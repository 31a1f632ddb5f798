// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include <cstring>

#include "crawl/link_memo.h"
#include "crawl/link_prefetch.h"
#include "crawl/scan.h"
#include "fetch/page_source.h"
#include "naming/file_name.h"
#include "support/path_table.h"
#include "support/settings.h"

// The link handler of a mirror run: resolves each link, applies the scope
// and suffix tests, downloads what is missing through `source`, asks for
// linked pages to be processed and rewrites links to the local copies. It
// keeps the pages in progress, whose outputs are still under temporary
// names, so that a link back to one of them is not followed, and the local
// paths it has found or made present, so that the many links to them are
// answered without asking the file system again. Below
// TargetDirectory it never follows a symbolic link when it makes a
// directory or moves a file into place.
// An open temporary file and its path, closed and removed unless handed on.
struct PendingOutput {
  PendingOutput() = default;
  ~PendingOutput() { Drop(); }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Takes `handle`, the file at `path` (filled in first).
  void Take(FileHandle handle) {
    file = handle;
    owner.Reset(path);
  }
  // Takes what `other` holds, leaving it empty.
  void Adopt(PendingOutput* other) {
    if (other->file == kNoFile) return;
    Drop();
    std::memcpy(path, other->path, sizeof path);
    Take(other->Release());
  }
  // Gives the file up to the caller, who closes and removes it.
  FileHandle Release() {
    FileHandle handle = file;
    file = kNoFile;
    owner.Release();
    return handle;
  }
  // Closes and removes the file held, if any.
  void Drop() {
    if (file == kNoFile) return;
    CloseOutputFile(file);
    file = kNoFile;
    owner.Reset(nullptr);
  }

  FileHandle file = kNoFile;
  char path[kPathSize] = {};
  ScopedTempFile owner;
};

class CrawlLinkHandler final : public LinkHandler {
 public:
  // Both must outlive the handler. With `pool`, which is then `source`, the
  // downloads of each page's links are queued there as soon as the page has
  // arrived (PageArrived).
  CrawlLinkHandler(const RunSettings& settings, PageSource* source, DownloadPool* pool = nullptr)
      : settings_(settings),
        source_(source),
        target_(TargetBase(settings)),
        pool_(pool),
        prefetch_(pool, IsPresent, this) {}
  // With a pool: the page of `size` bytes at `page` (none: nullptr), whose
  // base URL is `baseUrl`, has arrived and is the next to be scanned. Its
  // links that the crawl will download are listed, in page order, and
  // queued from its first link on; nothing is reported.
  void PageArrived(const unsigned char* page, uint64_t size, const char* baseUrl);
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishLink(PendingLink* link, char* replacement) override;
  PageOutputStart BeginPageOutput(const char* outputPath, char* tempPath,
                                  FileHandle* file) override;
  bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) override;

 private:
  const RunSettings& settings_;
  PageSource* source_;
  // TargetDirectory, opened once for the moves into place and the looks at
  // what stands where a page is to go.
  BaseDirectory target_;
  // Local paths of the pages in progress and of what is known to be
  // present. An absence is never kept: a failed download is tried again at
  // the link's next occurrence.
  PathTable paths_;
  // Recent decisions, for the many links that repeat.
  LinkMemo memo_;
  // The empty temporary file made for the download of a page that is held
  // in memory, from HandleLink's kPage until the page's output is begun
  // (it becomes that output) or FinishLink.
  PendingOutput nextOutput_;
  // The downloads that run ahead, when there is a pool.
  DownloadPool* pool_;
  LinkPrefetch prefetch_;

  // The link `linkText` of a page whose base URL is `baseUrl`: the text as
  // a browser reads it in `decoded`, its URL in `url` (both kUrlSize bytes)
  // and its local path in `localPath` (kPathSize). kOutOfScope is a decline
  // that prints nothing and depends on the two texts alone; kFailed has been
  // reported.
  enum class Resolution { kResolved, kOutOfScope, kFailed };
  Resolution Resolve(const char* linkText, const char* baseUrl, char* decoded, char* url,
                     char* localPath);
  // True when something stands at `localPath` or a page in progress has it.
  bool Present(const char* localPath);
  static bool IsPresent(void* handler, const char* localPath) {
    return static_cast<CrawlLinkHandler*>(handler)->Present(localPath);
  }
};
