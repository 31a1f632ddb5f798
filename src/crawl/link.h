// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include "crawl/scan.h"
#include "fetch/fetcher.h"
#include "run/settings.h"

// The link handler of a mirror run: resolves each link, applies the scope
// and suffix tests, downloads what is missing through `source`, asks for
// linked pages to be processed and rewrites links to the local copies.
class CrawlLinkHandler : public LinkHandler {
 public:
  CrawlLinkHandler(const RunSettings& settings, PageSource* source)
      : settings_(settings), source_(source) {}
  LinkDecision Offer(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishPage(PendingLink* link, bool processed, char* replacement) override;

 private:
  const RunSettings& settings_;
  PageSource* source_;
};

// The handler's steps for one link as free functions, for the class above.
LinkDecision HandleLink(const RunSettings& settings, PageSource* source, PendingLink* link,
                        const char* baseUrl, char* replacement);
bool FinishLink(const RunSettings& settings, PendingLink* link, bool processed, char* replacement);
