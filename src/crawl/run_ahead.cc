#include "crawl/run_ahead.h"

#include <cstring>
#include <utility>

#include "support/report.h"

namespace {

// Takes every report and shows none: what is wrong with a link is reported
// when the scan reaches it.
class SilentSink : public ReportSink {
 public:
  void Take(Message, const char*, size_t) override {}
  void Flush() override {}
};

// Writes the links a listing gives into entries "Furl\0localPath\0".
class ListingWriter final : public LinkTaker {
 public:
  explicit ListingWriter(std::string* entries) : entries_(entries) {}
  bool Take(const char* url, const char* localPath, bool mayBePage) override {
    entries_->push_back(mayBePage ? '1' : '0');
    entries_->append(url, std::strlen(url) + 1);
    entries_->append(localPath, std::strlen(localPath) + 1);
    return true;
  }

 private:
  std::string* entries_;
};

// Calls `take(url, localPath, mayBePage)` for each entry of `entries` until
// it returns false.
template <typename Take>
void ForEachEntry(const std::string& entries, Take take) {
  const char* at = entries.data();
  const char* end = at + entries.size();
  while (at < end) {
    bool mayBePage = at[0] == '1';
    const char* url = at + 1;
    const char* localPath = url + std::strlen(url) + 1;
    at = localPath + std::strlen(localPath) + 1;
    if (!take(url, localPath, mayBePage)) return;
  }
}

}  // namespace

RunAhead::RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store)
    : pool_(pool), rules_(rules), prefetch_(pool, IsPresent, store) {}

// The links are listed whole, then those the crawl wants now are added;
// whether the file is there is asked when the link is queued, once the page
// itself is in progress.
void RunAhead::BeginPage(const char* url, const unsigned char* page, uint64_t size,
                         PageScanner scanner, const char* baseUrl) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  Listing listing;
  if (url == nullptr || !TakeListing(url, size, scanner, &listing)) {
    SilentSink silent;
    ReportSink* previous = SetThreadReportSink(&silent);
    ListingWriter writer(&listing.entries);
    rules_->ListLinks(page, size, scanner, baseUrl, &writer);
    SetThreadReportSink(previous);
  }
  ForEachEntry(listing.entries, [this](const char* link, const char* localPath, bool mayBePage) {
    return !rules_->IsWanted(link, localPath) || prefetch_.Add(link, localPath, mayBePage);
  });
}

void RunAhead::Advance() {
  TakeArrivals();
  prefetch_.Feed();
}

void RunAhead::Fetching(const char* url) {
  if (!pool_->Holds(url)) prefetch_.Passed(url);
}

// The links of a page that arrived ahead are queued right after the page,
// as room allows; its listing is kept for when the crawl begins it.
void RunAhead::TakeArrivals() {
  Arrival arrival;
  while (pool_->TakeArrival(&arrival)) {
    // The crawl takes it for a page on the same terms.
    PageScanner scanner;
    if (rules_->ScannerFor(arrival.mediaType, arrival.url, &scanner) &&
        pool_->ReadArrival(&arrival)) {
      char baseUrl[kPathSize];
      rules_->PageBaseUrl(arrival.url, baseUrl);
      Listing listing;
      listing.url = arrival.url;
      listing.size = arrival.size;
      listing.scanner = scanner;
      SilentSink silent;
      ReportSink* previous = SetThreadReportSink(&silent);
      ListingWriter writer(&listing.entries);
      rules_->ListLinks(arrival.body, arrival.size, scanner, baseUrl, &writer);
      SetThreadReportSink(previous);
      const ArrivedPage* page = &arrival.page;
      ForEachEntry(listing.entries, [&](const char* link, const char* localPath, bool mayBePage) {
        return !rules_->IsWanted(link, localPath) ||
               prefetch_.QueueLink(link, localPath, {0, mayBePage, page});
      });
      Keep(&listing);
    }
    pool_->EndArrival(&arrival);
  }
}

bool RunAhead::TakeListing(const char* url, uint64_t size, PageScanner scanner,
                           Listing* listing) {
  for (auto at = listings_.begin(); at != listings_.end(); ++at) {
    if (at->size == size && at->scanner == scanner && at->url == url) {
      listingBytes_ -= at->url.size() + at->entries.size();
      *listing = std::move(*at);
      listings_.erase(at);
      return true;
    }
  }
  return false;
}

void RunAhead::Keep(Listing* listing) {
  size_t bytes = listing->url.size() + listing->entries.size();
  if (bytes > kListingBudget) return;
  while (!listings_.empty() &&
         (listings_.size() >= kMaxListings || listingBytes_ + bytes > kListingBudget)) {
    listingBytes_ -= listings_.front().url.size() + listings_.front().entries.size();
    listings_.pop_front();
  }
  listingBytes_ += bytes;
  listings_.push_back(std::move(*listing));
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
