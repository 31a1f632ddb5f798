// The rules of a plain mirror: links found by keyword anywhere in a page
// (readers/link_scanner.h), read with their character references decoded,
// followed within the scope, and rewritten to their copies: a relative link
// as written, an absolute one to a "file:///" URL.
#pragma once

#include <cstring>

#include "crawl/filters.h"
#include "crawl/link_memo.h"
#include "crawl/link_rules.h"

class KeywordRules final : public LinkRules {
 public:
  // `store` must outlive the rules.
  KeywordRules(const RunSettings& settings, LocalStore* store);

  bool NameStartPage(const char* url, char* localPath) const override;
  PageScanner StartScanner() const override { return PageScanner::kKeywords; }
  Recalled Recall(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                  char* replacement) override;
  Resolution Resolve(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                     char* url) const override;
  // A failed download is tried again at the next occurrence.
  bool HasFailed(const char*) const override { return false; }
  void RememberFailure(const char*) override {}
  bool Name(const char* url, char* localPath) const override;
  bool MayBePage(LinkKind kind, const char* url) const override;
  bool ScannerFor(const char* mediaType, const char* url, PageScanner* scanner) const override;
  // A last segment without a dot names a directory already.
  bool PageOfDirectory(const char*, const char*, char*) const override { return false; }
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
  bool Want(const char*, const char* listedPath, char* localPath) const override {
    const size_t length = strnlen(listedPath, kPathSize - 1);
    std::memcpy(localPath, listedPath, length);
    localPath[length] = '\0';
    return !store_->IsKnown(localPath);
  }

 private:
  // Reads `linkText` and makes it absolute into `url`.
  Resolution ResolveText(const char* linkText, const char* baseUrl, char* decoded,
                         char* url) const;
  // Lists one occurrence of a page for ListLinks: `text`, of `kind`, from
  // `begin` to `stretchEnd`, the stretch of the last one that resolved
  // ending at `*shadow`. False when `taker` stops the listing.
  bool ListOccurrence(const char* text, LinkKind kind, uint64_t begin, uint64_t stretchEnd,
                      const char* baseUrl, LinkMemo* memo, LinkTaker* taker,
                      uint64_t* shadow) const;

  LinkScope scope_;
  int rootLength_;
  SuffixList excluded_;
  LocalStore* store_;
  // Recent decisions, for the many links that repeat.
  LinkMemo memo_;
};
