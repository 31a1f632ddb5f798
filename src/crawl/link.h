// Link handling: the crawl's decision for each link value found in a page.
#pragma once

#include "crawl/scan.h"
#include "fetch/page_source.h"
#include "support/path_table.h"
#include "support/settings.h"

// The link handler of a mirror run: resolves each link, applies the scope
// and suffix tests, downloads what is missing through `source`, asks for
// linked pages to be processed and rewrites links to the local copies. It
// keeps the pages in progress, whose outputs are still under temporary
// names, so that a link back to one of them is not followed. Below
// TargetDirectory it never follows a symbolic link when it makes a
// directory or moves a file into place.
class CrawlLinkHandler final : public LinkHandler {
 public:
  // Both must outlive the handler.
  CrawlLinkHandler(const RunSettings& settings, PageSource* source)
      : settings_(settings), source_(source) {}
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override;
  bool FinishLink(PendingLink* link, char* replacement) override;
  PageOutputStart BeginPageOutput(const char* outputPath, char* tempPath,
                                  FileHandle* file) override;
  bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) override;

 private:
  const RunSettings& settings_;
  PageSource* source_;
  // Local paths of the pages in progress.
  PathTable pages_;
};
