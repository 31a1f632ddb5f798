#include "crawl/run_ahead.h"

#include "crawl/refresh.h"
#include "support/mapping.h"
#include "support/report.h"

namespace {

// Takes every report and shows none: what is wrong with a link is reported
// when the scan reaches it.
class SilentSink : public ReportSink {
 public:
  void Take(Message, const char*, size_t) override {}
  void Flush() override {}
};

// Lists the links of the page in progress.
class PageLinks final : public LinkTaker {
 public:
  // The page's links lie at `depth`.
  PageLinks(LinkPrefetch* prefetch, const LinkLimits* limits, uint32_t depth)
      : prefetch_(prefetch), limits_(limits), depth_(depth) {}
  // Whether the file is there is asked when the link is queued, once the
  // page itself is in progress.
  bool Take(const char* url, const char* localPath, bool mayBePage) override {
    if (limits_ != nullptr && !limits_->MayQueue(url, depth_)) return true;
    return prefetch_->Add(url, localPath, mayBePage);
  }

 private:
  LinkPrefetch* prefetch_;
  const LinkLimits* limits_;
  uint32_t depth_;
};

// Queues the links of a page that arrived ahead, right after the page.
class ArrivedLinks final : public LinkTaker {
 public:
  ArrivedLinks(LinkPrefetch* prefetch, const ArrivedPage* page, const LinkLimits* limits)
      : prefetch_(prefetch), page_(page), limits_(limits) {}
  // How deep such a page lies is not known here.
  bool Take(const char* url, const char* localPath, bool mayBePage) override {
    if (limits_ != nullptr && !limits_->MayQueue(url, 0)) return true;
    return prefetch_->QueueLink(url, localPath, {0, mayBePage, page_});
  }

 private:
  LinkPrefetch* prefetch_;
  const ArrivedPage* page_;
  const LinkLimits* limits_;
};

}  // namespace

RunAhead::RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store,
                   const LinkLimits* limits)
    : pool_(pool),
      rules_(rules),
      store_(store),
      limits_(limits),
      prefetch_(pool, IsPresent, store) {}

void RunAhead::BeginPage(const unsigned char* page, uint64_t size, PageScanner scanner,
                         const char* baseUrl, uint32_t depth) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  PageLinks links(&prefetch_, limits_, depth + 1);
  rules_->ListLinks(page, size, scanner, baseUrl, &links);
  SetThreadReportSink(previous);
}

void RunAhead::Advance() {
  TakeArrivals();
  prefetch_.Feed();
}

void RunAhead::Fetching(const char* url) {
  if (!pool_->Holds(url)) prefetch_.Passed(url);
}

void RunAhead::TakeArrivals() {
  Arrival arrival;
  while (pool_->TakeArrival(&arrival)) {
    if (arrival.result != FetchResult::kStored) {
      ListKeptPage(arrival);
      pool_->EndArrival(&arrival);
      continue;
    }
    // The crawl takes it for a page on the same terms, a directory's page
    // by the directory's URL.
    char directoryUrl[kUrlSize];
    const char* pageUrl =
        rules_->PageOfDirectory(arrival.url, arrival.finalUrl, directoryUrl) ? directoryUrl
                                                                              : arrival.url;
    PageScanner scanner;
    if (rules_->ScannerFor(arrival.mediaType, pageUrl, &scanner) &&
        pool_->ReadArrival(&arrival)) {
      char baseUrl[kPathSize];
      rules_->PageBaseUrl(pageUrl, baseUrl);
      SilentSink silent;
      ReportSink* previous = SetThreadReportSink(&silent);
      ArrivedLinks links(&prefetch_, &arrival.page, limits_);
      rules_->ListLinks(arrival.body, arrival.size, scanner, baseUrl, &links);
      SetThreadReportSink(previous);
    }
    pool_->EndArrival(&arrival);
  }
}

// As the crawl does (CrawlLinkHandler::RescanStoredPage).
void RunAhead::ListKeptPage(const Arrival& arrival) {
  RefreshState* refresh = store_->refresh();
  char original[kPathSize];
  char mediaType[kMediaTypeSize];
  PageScanner scanner;
  MappedFile mapped;
  if (refresh == nullptr || !refresh->IsStored(arrival.outputPath) ||
      !refresh->FindOriginal(arrival.outputPath, arrival.url, original, mediaType) ||
      !rules_->ScannerFor(mediaType, arrival.url, &scanner) ||
      MapFile(original, &mapped) == nullptr) {
    return;
  }
  char baseUrl[kPathSize];
  rules_->PageBaseUrl(arrival.url, baseUrl);
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  ArrivedLinks links(&prefetch_, &arrival.page, limits_);
  rules_->ListLinks(mapped.view(), mapped.size(), scanner, baseUrl, &links);
  SetThreadReportSink(previous);
}

FetchResult RunAhead::Fetch(const char* url, FileHandle file, const char* outputPath,
                            char* mediaType, FetchedDetails* details, MappedFile* held) {
  TakeArrivals();
  pool_->BeginFetch(url, file, outputPath, held);
  for (;;) {
    switch (pool_->Await(true)) {
      case DownloadPool::Waited::kDone:
        return pool_->EndFetch(mediaType, details);
      case DownloadPool::Waited::kArrival:
        TakeArrivals();
        break;
      case DownloadPool::Waited::kInterrupted:
        return FetchResult::kInterrupted;
    }
  }
}
