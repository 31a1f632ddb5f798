// The rules of a mirror made to be browsed from disk: links found in the
// markup and the stylesheets as a browser finds them, read as it reads them
// (crawl/browsable.h), followed within the scope, with what a page needs to
// be shown from anywhere on the starting URL's site, and every link
// rewritten: to the path from its page to the copy, else to its absolute
// URL.
#pragma once

#include "crawl/browsable_memo.h"
#include "crawl/filters.h"
#include "crawl/link_memo.h"
#include "crawl/link_rules.h"

struct MarkupScan;

class BrowsableRules final : public LinkRules {
 public:
  // `store` must outlive the rules.
  BrowsableRules(const RunSettings& settings, LocalStore* store);

  bool NameStartPage(const char* url, char* localPath) const override;
  PageScanner StartScanner() const override { return PageScanner::kMarkup; }
  Recalled Recall(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                  char* replacement) override;
  Resolution Resolve(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                     char* url) const override;
  bool HasFailed(const char* url) const override;
  void RememberFailure(const char* url) override;
  bool Name(const char* url, char* localPath) const override;
  bool MayBePage(LinkKind, const char*) const override { return true; }
  bool ScannerFor(const char* mediaType, const char* url, PageScanner* scanner) const override;
  // A redirect to the same URL with "/" added.
  bool PageOfDirectory(const char* url, const char* finalUrl, char* directoryUrl) const override {
    return IsDirectoryRedirect(url, finalUrl, directoryUrl);
  }
  void PageBaseUrl(const char* url, char* baseUrl) const override;
  LinkDecision Rewrite(const PendingLink& link, const char* baseUrl, const LinkReading& reading,
                       const char* url, LinkOutcome outcome, const char* localPath,
                       char* replacement) override;
  bool RewriteToPage(const PendingLink& link, char* replacement) const override;
  bool ListsAhead() const override { return true; }
  void ListLinks(const unsigned char* page, uint64_t size, PageScanner scanner,
                 const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const override;
  void ListListedLinks(const unsigned char* list, uint64_t size, PageScanner scanner,
                       const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const override;
  bool Want(const char* url, const char* listedPath, char* localPath) const override;

 private:
  // The local path of `url` as the URL alone gives it.
  bool NameByUrl(const char* url, char* localPath) const;
  // Turns the local path of `url` in `localPath` into that of its
  // directory's page when a directory stands there.
  bool NameDirectoryPage(const char* url, char* localPath) const;
  bool IsFollowed(const char* url, bool requisite) const;
  // Lists one value of a page for ListLinks, `scan` keeping the base a
  // <base href> set. False when `taker` stops the listing.
  bool ListValue(MarkupScan* scan, const char* value, bool isBase, const LinkPlace& place,
                 const char* baseUrl, LinkTaker* taker) const;

  LinkScope scope_;
  SuffixList excluded_;
  // The scheme, host and port of the starting URL, whose resources a page
  // may need from outside the scope.
  char siteRoot_[kPathSize + 1];
  size_t siteRootLength_;
  LocalStore* store_;
  // Recent decisions, for the many links that repeat.
  BrowsableMemo memo_;
  // URLs whose download failed recently, which are not asked for again;
  // their links point at the site instead.
  LinkMemo failed_;
};
