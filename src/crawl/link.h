// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include "crawl/scan.h"
#include "fetch/page_source.h"
#include "support/settings.h"

// The link handler of a mirror run: resolves each link, applies the scope
// and suffix tests, downloads what is missing through `source`, asks for
// linked pages to be processed and rewrites links to the local copies.
class CrawlLinkHandler final : public LinkHandler {
 public:
  // Both must outlive the handler.
  CrawlLinkHandler(const RunSettings& settings, PageSource* source)
      : settings_(settings), source_(source) {}
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishLink(PendingLink* link, char* replacement) override;

 private:
  const RunSettings& settings_;
  PageSource* source_;
};
