// The crawl's side of downloads that run ahead: for every page in progress
// the links it will download, in page order, fed to a download pool as room
// there allows, the innermost page's first (the crawl reaches them first).
//
// The pages in progress form a stack. Each has its list of links (URL and
// local path) and a cursor: what lies before it has been queued, found
// present, or passed by the crawl. The pages above one whose list is used up
// share its record, so a long chain of pages costs no memory per level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/download_pool.h"

class LinkPrefetch {
 public:
  // Whether the crawl would take nothing from a download of `url` for
  // `localPath` now: it would find something there, or the URL failed
  // before and is not asked for again.
  using PresenceTest = bool (*)(void* context, const char* url, const char* localPath);

  // `pool` must outlive the prefetch.
  LinkPrefetch(DownloadPool* pool, PresenceTest present, void* context)
      : pool_(pool), present_(present), context_(context) {}
  ~LinkPrefetch();
  LinkPrefetch(const LinkPrefetch&) = delete;
  LinkPrefetch& operator=(const LinkPrefetch&) = delete;

  // A page has arrived and becomes the innermost one; Add lists its links.
  void BeginPage();
  // Adds a link of the innermost page, after those added before; one that
  // `mayBePage` is offered to the pool's arrival listener once it has
  // arrived. False when memory ran out (the link is then fetched when the
  // crawl gets there).
  bool Add(const char* url, const char* localPath, bool mayBePage);
  // Queues links in the pool, from the innermost page outward, until it is
  // full; links found present, or failed since they were added, are passed
  // over.
  void Feed();
  // Queues a link in the pool unless the crawl would take nothing from it
  // (PresenceTest); one the pool holds
  // already is queued again, for it to take the link's place. False when
  // the pool is full.
  bool QueueLink(const char* url, const char* localPath, DownloadPool::QueueOptions options);
  // The crawl fetches `url`, a link of the innermost page, which the pool did
  // not hold: the links before it in the list are behind the crawl now.
  void Passed(const char* url);
  // The innermost page has ended: its links that were not queued are
  // forgotten, and the page that enclosed it is the innermost one again.
  void EndPage();

  int depth() const { return depth_; }
  // How many records the pages in progress take.
  size_t records() const { return levelCount_; }

 private:
  // The links of one page, or of a run of nested pages all but the
  // innermost of which have used theirs up, at [begin, end) of the buffer.
  struct Level {
    size_t begin;
    size_t cursor;
    size_t end;
    int pages;  // how many pages share the record
    int depth;  // the innermost one's
    // Feed goes on below at levels_[below - 1] (none: 0). Only the
    // innermost level gains links, so a level further out whose list is
    // used up stays so: Feed then points the levels above it past it.
    size_t below;
  };

  bool Reserve(char** buffer, size_t* capacity, size_t size, size_t needed, size_t unit);

  DownloadPool* pool_;
  PresenceTest present_;
  void* context_;
  // Entries "Furl\0localPath\0", F '1' for a link that may be a page and
  // '0' for one that is not, level after level.
  char* entries_ = nullptr;
  size_t entriesSize_ = 0;
  size_t entriesCapacity_ = 0;
  Level* levels_ = nullptr;
  size_t levelCount_ = 0;
  size_t levelCapacity_ = 0;
  int depth_ = 0;
};
