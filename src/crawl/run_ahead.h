// Downloads that run ahead of the crawl: the links of each page the crawl
// will download, listed by the run's rules as soon as the page has arrived
// (pages that the pool fetched ahead included, listed on the worker that
// fetched them) and queued in the pool in the order the crawl will want
// them (crawl/link_prefetch.h). The crawl asks the pool what has arrived;
// the pool never calls into the crawl, and the listings on its workers
// depend on the page alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "crawl/link_limits.h"
#include "crawl/link_memo.h"
#include "crawl/link_prefetch.h"
#include "crawl/link_rules.h"
#include "fetch/download_pool.h"

class RunAhead final : private ArrivalReader {
 public:
  // All must outlive it. With `limits`, only what they let be queued is
  // queued.
  RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store,
           const LinkLimits* limits = nullptr);
  ~RunAhead() override;
  RunAhead(const RunAhead&) = delete;
  RunAhead& operator=(const RunAhead&) = delete;

  // The page of `url` (none for the starting page or one read from its
  // stored copy), with the `size` bytes
  // at `page` (none: nullptr), read by `scanner` with the base URL
  // `baseUrl`, at `depth` (0 for the starting page), has arrived and is the
  // next to be scanned: its links are listed, or taken from its listing when
  // it was listed as it arrived, and queued from its first on. With
  // `listed` the bytes are the page's list of links (crawl/link_list.h).
  void BeginPage(const char* url, const unsigned char* page, uint64_t size, PageScanner scanner,
                 const char* baseUrl, uint32_t depth, bool listed = false);
  // The innermost page has ended.
  void EndPage() { prefetch_.EndPage(); }
  // Before the crawl handles a link: the links of the pages that arrived
  // meanwhile are queued, and downloads as room in the pool allows.
  void Advance();
  // The crawl fetches `url`, a link of the innermost page; the links before
  // it in the page that were not queued yet are behind the crawl now.
  void Fetching(const char* url);
  // The crawl does not take the download of `url` after all.
  void Forget(const char* url) { pool_->Drop(url); }
  // Fetch through the pool, the links of the pages that arrive meanwhile
  // queued as they come; with `handed`, a body that waits in a file of the
  // pool's comes in that file (DownloadPool::EndFetch).
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    FetchedDetails* details, MappedFile* held, HandedFile* handed = nullptr);

 private:
  // A page's listing: the reader and size of the page it was made from,
  // then entries "Furl\0localPath\0", F '1' for a link that may be a page.
  // Made on a worker of the pool as the page arrives, with that worker's
  // memo; on the crawl's thread when the page did not come that way.
  void Read(int worker, const char* url, const char* finalUrl, const char* mediaType,
            const unsigned char* body, uint64_t size, std::string* reading) override;
  // A refresh's page the site did not change is read from the list of its
  // links, on the worker too.
  bool ReadUnchanged(int worker, const char* url, const char* outputPath,
                     std::string* reading) override;
  // Lists the page from `url` stored at `outputPath` from the list of its
  // links, as the crawl will read it (CrawlLinkHandler::RescanStoredPage),
  // into `*listing`; false when there is no such list or it is no page.
  bool ListKeptBody(const char* url, const char* outputPath, LinkMemo* memo,
                    std::string* listing) const;
  // The URL the crawl takes the download of `url`, which ended at
  // `finalUrl`, for as a page: a directory's page by the directory's URL
  // (written into `directoryUrl`, kUrlSize bytes).
  const char* PageUrl(const char* url, const char* finalUrl, char* directoryUrl) const {
    return rules_->PageOfDirectory(url, finalUrl, directoryUrl) ? directoryUrl : url;
  }
  // Whether a listed link at `depth` (0: not known) is queued now, and
  // under which local path (into `localPath`, kPathSize bytes).
  bool Wanted(const char* url, const char* listedPath, uint32_t depth, char* localPath) const {
    return rules_->Want(url, listedPath, localPath) &&
           (limits_ == nullptr || limits_->MayQueue(url, depth));
  }
  void ListPage(const unsigned char* page, uint64_t size, PageScanner scanner,
                const char* baseUrl, LinkMemo* memo, std::string* listing,
                bool listed = false) const;
  // Queues the links of each page that has arrived ahead.
  void TakeArrivals();
  // In a refresh, a stored page whose fetch ahead stored nothing (304, gone
  // or failed) is read by the crawl from the list of its links: its links
  // are listed from there.
  void ListKeptPage(const Arrival& arrival);
  // Queues the links of `listing`, that of an arrival, as room allows.
  void QueueArrivedLinks(const Arrival& arrival, const std::string& listing);
  // A link added when its page began may have failed since, in a nested
  // page.
  static bool IsSettled(void* self, const char* url, const char* localPath) {
    RunAhead* ahead = static_cast<RunAhead*>(self);
    return ahead->rules_->HasFailed(url) || ahead->store_->IsPresent(localPath);
  }

  // The listing of a page that arrived, kept for when the crawl begins it;
  // `order` tells the older of two for one URL.
  struct Listing {
    std::string url;
    std::string entries;
    uint64_t order = 0;
  };
  // The listing of the page `url` of `size` bytes read by `scanner` (from
  // its list of links when `listed`), taken out of those kept into
  // `*listing`.
  bool TakeListing(const char* url, uint64_t size, PageScanner scanner, bool listed,
                   Listing* listing);
  void Keep(Listing* listing);

  DownloadPool* pool_;
  const LinkRules* rules_;
  LocalStore* store_;
  const LinkLimits* limits_;
  LinkPrefetch prefetch_;
  // The memo of the listings made on the crawl's thread, and one for each
  // worker of the pool, made by the worker.
  LinkMemo memo_;
  std::unique_ptr<LinkMemo> workerMemos_[kMaxConnections];
  // The latest listings, within kListingBudget bytes and kMaxListings, the
  // oldest first, and where each stands by its URL.
  static constexpr size_t kListingBudget = size_t{4} << 20;
  static constexpr size_t kMaxListings = 1024;
  std::list<Listing> listings_;
  std::unordered_multimap<std::string, std::list<Listing>::iterator> listingsByUrl_;
  size_t listingBytes_ = 0;
  uint64_t nextListing_ = 0;
  // Forgets the kept listing at `at`.
  void Forget(std::list<Listing>::iterator at);
};
