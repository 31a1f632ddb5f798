#include "crawl/run_ahead.h"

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
  explicit PageLinks(LinkPrefetch* prefetch) : prefetch_(prefetch) {}
  // Whether the file is there is asked when the link is queued, once the
  // page itself is in progress.
  bool Take(const char* url, const char* localPath, bool mayBePage) override {
    return prefetch_->Add(url, localPath, mayBePage);
  }

 private:
  LinkPrefetch* prefetch_;
};

// Queues the links of a page that arrived ahead, right after the page.
class ArrivedLinks final : public LinkTaker {
 public:
  ArrivedLinks(LinkPrefetch* prefetch, const ArrivedPage* page)
      : prefetch_(prefetch), page_(page) {}
  bool Take(const char* url, const char* localPath, bool mayBePage) override {
    return prefetch_->QueueLink(url, localPath, {0, mayBePage, page_});
  }

 private:
  LinkPrefetch* prefetch_;
  const ArrivedPage* page_;
};

}  // namespace

RunAhead::RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store)
    : pool_(pool), rules_(rules), prefetch_(pool, IsPresent, store) {}

void RunAhead::BeginPage(const unsigned char* page, uint64_t size, PageScanner scanner,
                         const char* baseUrl) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  PageLinks links(&prefetch_);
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
      ArrivedLinks links(&prefetch_, &arrival.page);
      rules_->ListLinks(arrival.body, arrival.size, scanner, baseUrl, &links);
      SetThreadReportSink(previous);
    }
    pool_->EndArrival(&arrival);
  }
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
