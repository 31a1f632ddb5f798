// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include <memory>

#include "crawl/link_limits.h"
#include "crawl/link_rules.h"
#include "crawl/local_store.h"
#include "crawl/run_ahead.h"
#include "crawl/scan.h"
#include "fetch/download_pool.h"
#include "fetch/page_source.h"
#include "support/settings.h"

// The link handler of a mirror run. Each link goes through five stages:
// resolve (its text read and made absolute, then whether it is followed),
// name (its local path), obtain (what is present through the store, the
// rest downloaded through `source`), place (a linked page handed to the
// scan, anything else moved into place as a copy) and rewrite (the value
// that points at the local copy). Where the run's modes differ, the stages
// ask the run's rules (crawl/link_rules.h), chosen once from the settings.
class CrawlLinkHandler final : public LinkHandler {
 public:
  // All three must outlive the handler. With `pool`, which is then
  // `source`, the downloads of each page's links are queued there as soon
  // as the page has arrived (PageArrived), when the rules list links ahead.
  CrawlLinkHandler(const RunSettings& settings, LocalStore* store, PageSource* source,
                   DownloadPool* pool = nullptr);
  ~CrawlLinkHandler() override;
  CrawlLinkHandler(const CrawlLinkHandler&) = delete;
  CrawlLinkHandler& operator=(const CrawlLinkHandler&) = delete;
  const LinkRules& rules() const { return *rules_; }
  // The run's limits on what is downloaded, which the starting page meets
  // too.
  LinkLimits& limits() { return limits_; }
  // True when downloads are queued ahead.
  bool prefetching() const { return ahead_ != nullptr; }
  // When prefetching: the starting page, of `size` bytes at `page` (none:
  // nullptr), read by `scanner` with the base URL `baseUrl`, at `depth` (0),
  // has arrived and is the next to be scanned. Its links that the crawl will
  // download are listed, in page order, and queued from its first link on;
  // nothing is reported. With `listed` the bytes are the page's list of
  // links (crawl/link_list.h), checked.
  void PageArrived(const unsigned char* page, uint64_t size, PageScanner scanner,
                   const char* baseUrl, uint32_t depth, bool listed = false);
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishLink(PendingLink* link, char* replacement) override;

 private:
  struct Download;
  struct SpareFile;
  // kKept: a refresh keeps the stored copy (the site did not change it, has
  // dropped it, or failed to deliver it). kAgain: the site did not change a
  // stored page whose list of links is not kept (or cannot be read); its
  // body was downloaded once more, to be scanned for its links while the
  // stored page stays.
  enum class Obtained { kFailed, kPresent, kFetched, kKept, kAgain };
  enum class Placed { kFailed, kPage, kStored, kNotStored };

  // The name, obtain and place stages for a link that resolved to `url`.
  bool Copy(PendingLink* link, const char* url, LinkOutcome* outcome);
  Obtained Obtain(bool mayBePage, const char* url, const char* localPath, Download* download);
  FetchResult FetchDownload(const char* url, const char* localPath, Download* download);
  void TakeHandedFile(Download* download, HandedFile* handed);
  void KeepSpare(Download* download);
  bool FindListedLinks(const char* url, const char* localPath, Download* download);
  bool RescanStoredPage(const char* url, Download* download, NestedPage* page);
  Obtained NameDirectoryPage(const char* directoryUrl, char* localPath);
  Placed Place(const char* url, const char* localPath, Download* download, NestedPage* page);
  void KeepLinks(const char* url, const char* localPath, const Download& download,
                 const MappedFile& body, PageScanner scanner);
  bool CloseDownload(bool isPage, const char* localPath, Download* download, bool* permitted);

  std::unique_ptr<LinkRules> rules_;
  LocalStore* store_;
  PageSource* source_;
  LinkLimits limits_;
  // The downloads that run ahead, when there is a pool and the rules list
  // links ahead.
  std::unique_ptr<RunAhead> ahead_;
  std::unique_ptr<SpareFile> spare_;
};
