// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include "crawl/filters.h"
#include "crawl/link_memo.h"
#include "crawl/link_prefetch.h"
#include "crawl/local_store.h"
#include "crawl/scan.h"
#include "fetch/page_source.h"
#include "support/settings.h"

// The link handler of a mirror run. Each link goes through five stages:
// resolve (its text decoded and made absolute, then the scope and suffix
// tests), name (its local path), obtain (what is present through the store,
// the rest downloaded through `source`), place (a linked page handed to the
// scan, anything else moved into place as a copy) and rewrite (the
// attribute that points at the local copy). Recent answers are remembered
// for the many links that repeat.
class CrawlLinkHandler final : public LinkHandler, public ArrivalListener {
 public:
  // All three must outlive the handler. With `pool`, which is then
  // `source`, the downloads of each page's links are queued there as soon
  // as the page has arrived (PageArrived); not in a browsable mirror.
  CrawlLinkHandler(const RunSettings& settings, LocalStore* store, PageSource* source,
                   DownloadPool* pool = nullptr);
  ~CrawlLinkHandler() override;
  CrawlLinkHandler(const CrawlLinkHandler&) = delete;
  CrawlLinkHandler& operator=(const CrawlLinkHandler&) = delete;
  // True when downloads are queued ahead.
  bool prefetching() const { return prefetching_; }
  // When prefetching: the page of `size` bytes at `page` (none: nullptr),
  // whose base URL is `baseUrl`, has arrived and is the next to be scanned.
  // Its links that the crawl will download are listed, in page order, and
  // queued from its first link on; nothing is reported.
  void PageArrived(const unsigned char* page, uint64_t size, const char* baseUrl);
  // A page that the pool fetched before the crawl reached it: its links
  // that the crawl will download are queued as room allows, right after the
  // page in the pool's order.
  void DownloadArrived(const char* url, const ArrivedPage& page, const char* mediaType,
                       const unsigned char* body, uint64_t size) override;
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishLink(PendingLink* link, char* replacement) override;

 private:
  // A link text read as a browser reads it and made absolute.
  struct ResolvedLink {
    char decoded[kUrlSize];
    char url[kUrlSize];
  };
  enum class Resolution { kResolved, kOutOfScope, kFailed };
  struct Download;
  enum class Obtained { kFailed, kPresent, kFetched };
  enum class Placed { kFailed, kPage, kStored, kNotStored };

  // Calls `take(url, localPath, mayBePage)` for each link of the page of
  // `size` bytes at `page` that the crawl would download and whose local
  // path is not known yet, in page order, until it returns false.
  template <typename Take>
  void ListLinks(const unsigned char* page, uint64_t size, const char* baseUrl, Take take) const;
  Resolution Resolve(const char* linkText, const char* baseUrl, ResolvedLink* out) const;
  bool Name(const char* url, char* localPath) const;
  Obtained Obtain(bool mayBePage, const char* url, const char* localPath, Download* download);
  bool IsPage(const Download& download, const char* url, PageScanner* scanner) const;
  void PageBaseUrl(const char* url, char* baseUrl) const;
  Placed Place(const char* url, const char* localPath, Download* download, NestedPage* page);
  bool CloseDownload(bool isPage, const char* localPath, Download* download, bool* permitted);
  LinkDecision Rewrite(const PendingLink& link, const char* baseUrl, const char* decoded,
                       bool present, char* replacement);
  // The same stages for the links of a mirror made to be browsed.
  LinkDecision HandleBrowsableLink(PendingLink* link, const char* baseUrl, char* replacement);
  bool IsFollowed(const char* url, bool requisite) const;
  bool NameBrowsable(const char* url, char* localPath);
  Obtained NameDirectoryPage(const char* directoryUrl, char* localPath);

  LinkScope scope_;
  SuffixList excluded_;
  // With -k: the scheme, host and port of the starting URL, whose resources
  // a page may need from outside the scope.
  bool browsable_;
  char siteRoot_[kPathSize + 1];
  LocalStore* store_;
  PageSource* source_;
  // Recent decisions, for the many links that repeat.
  LinkMemo memo_;
  // With -k: URLs whose download failed recently, which are not asked for
  // again; their links point at the site instead.
  LinkMemo failed_;
  // The downloads that run ahead, when there is a pool.
  DownloadPool* pool_;
  bool prefetching_;
  LinkPrefetch prefetch_;
  static bool IsPresent(void* handler, const char* localPath) {
    return static_cast<CrawlLinkHandler*>(handler)->store_->IsPresent(localPath);
  }
  // A download queued ahead that the crawl does not take after all.
  void Forget(const char* url) {
    if (pool_ != nullptr) pool_->Drop(url);
  }
};
