// Downloads that run ahead of the crawl: the links of each page the crawl
// will download, listed by the run's rules as soon as the page has arrived
// (pages that the pool fetched ahead included) and queued in the pool in
// the order the crawl will want them (crawl/link_prefetch.h). The crawl
// asks the pool what has arrived; the pool never calls into the crawl.
#pragma once

#include <cstdint>

#include "crawl/link_limits.h"
#include "crawl/link_prefetch.h"
#include "crawl/link_rules.h"
#include "fetch/download_pool.h"

class RunAhead {
 public:
  // All must outlive it. With `limits`, only what they let be queued is
  // queued.
  RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store,
           const LinkLimits* limits = nullptr);
  RunAhead(const RunAhead&) = delete;
  RunAhead& operator=(const RunAhead&) = delete;

  // The page of `size` bytes at `page` (none: nullptr), read by `scanner`
  // with the base URL `baseUrl`, at `depth` (0 for the starting page), has
  // arrived and is the next to be scanned: its links are listed and queued
  // from its first on.
  void BeginPage(const unsigned char* page, uint64_t size, PageScanner scanner,
                 const char* baseUrl, uint32_t depth);
  // The innermost page has ended.
  void EndPage() { prefetch_.EndPage(); }
  // Before the crawl handles a link: the links of the pages that arrived
  // meanwhile are listed, and downloads queued as room in the pool allows.
  void Advance();
  // The crawl fetches `url`, a link of the innermost page; the links before
  // it in the page that were not queued yet are behind the crawl now.
  void Fetching(const char* url);
  // The crawl does not take the download of `url` after all.
  void Forget(const char* url) { pool_->Drop(url); }
  // Fetch through the pool, the links of the pages that arrive meanwhile
  // listed as they come.
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    FetchedDetails* details,
                    MappedFile* held);

 private:
  // Lists the links of every page that has arrived ahead.
  void TakeArrivals();
  // In a refresh, a stored page whose fetch ahead stored nothing (304, gone
  // or failed) is scanned by the crawl from the body it came with: its
  // links are listed from there.
  void ListKeptPage(const Arrival& arrival);
  static bool IsPresent(void* store, const char* localPath) {
    return static_cast<LocalStore*>(store)->IsPresent(localPath);
  }

  DownloadPool* pool_;
  const LinkRules* rules_;
  LocalStore* store_;
  const LinkLimits* limits_;
  LinkPrefetch prefetch_;
};
