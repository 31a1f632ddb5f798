#include "crawl/run_ahead.h"

#include <cstring>
#include <iterator>
#include <new>
#include <utility>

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

// The head of a listing: the page's reader, whether it was read from its
// list of links, and the size of what was read.
constexpr size_t kListingHead = 1 + sizeof(uint64_t);
void WriteListingHead(PageScanner scanner, bool listed, uint64_t size, std::string* listing) {
  listing->push_back(static_cast<char>((listed ? 'a' : '0') + static_cast<int>(scanner)));
  listing->append(reinterpret_cast<const char*>(&size), sizeof size);
}
bool ListingIsOf(const std::string& listing, PageScanner scanner, bool listed, uint64_t size) {
  std::string head;
  WriteListingHead(scanner, listed, size, &head);
  return listing.compare(0, kListingHead, head) == 0;
}

// Calls `take(url, localPath, mayBePage)` for each entry of `listing` until
// it returns false.
template <typename Take>
void ForEachEntry(const std::string& listing, Take take) {
  if (listing.size() < kListingHead) return;
  const char* at = listing.data() + kListingHead;
  const char* end = listing.data() + listing.size();
  while (at < end) {
    bool mayBePage = at[0] == '1';
    const char* url = at + 1;
    const char* localPath = url + std::strlen(url) + 1;
    at = localPath + std::strlen(localPath) + 1;
    if (!take(url, localPath, mayBePage)) return;
  }
}

}  // namespace

RunAhead::RunAhead(DownloadPool* pool, const LinkRules* rules, LocalStore* store,
                   const LinkLimits* limits)
    : pool_(pool),
      rules_(rules),
      store_(store),
      limits_(limits),
      prefetch_(pool, IsSettled, this) {
  pool_->SetArrivalReader(this);
}

RunAhead::~RunAhead() { pool_->SetArrivalReader(nullptr); }

// On a worker, which has only its own memo: the rules' listing touches
// nothing the crawl changes.
void RunAhead::Read(int worker, const char* url, const char* finalUrl, const char* mediaType,
                    const unsigned char* body, uint64_t size, std::string* reading) {
  char directoryUrl[kUrlSize];
  const char* pageUrl = PageUrl(url, finalUrl, directoryUrl);
  PageScanner scanner;
  if (worker < 0 || worker >= kMaxConnections ||
      !rules_->ScannerFor(mediaType, pageUrl, &scanner)) {
    return;
  }
  if (workerMemos_[worker] == nullptr) {
    workerMemos_[worker].reset(new (std::nothrow) LinkMemo);
  }
  char baseUrl[kPathSize];
  rules_->PageBaseUrl(pageUrl, baseUrl);
  ListPage(body, size, scanner, baseUrl, workerMemos_[worker].get(), reading);
}

bool RunAhead::ReadUnchanged(int worker, const char* url, const char* outputPath,
                             std::string* reading) {
  if (worker < 0 || worker >= kMaxConnections) return false;
  if (workerMemos_[worker] == nullptr) {
    workerMemos_[worker].reset(new (std::nothrow) LinkMemo);
  }
  return ListKeptBody(url, outputPath, workerMemos_[worker].get(), reading);
}

bool RunAhead::ListKeptBody(const char* url, const char* outputPath, LinkMemo* memo,
                            std::string* listing) const {
  RefreshState* refresh = store_->refresh();
  char list[kPathSize];
  char mediaType[kMediaTypeSize];
  PageScanner scanner;
  MappedFile mapped;
  // What is wrong with the list is reported when the crawl reaches it.
  if (refresh == nullptr || !refresh->IsStored(outputPath) ||
      !refresh->FindLinks(outputPath, url, list, mediaType) ||
      !rules_->ScannerFor(mediaType, url, &scanner) ||
      !RefreshState::LoadLinks(list, url, scanner, &mapped, false)) {
    return false;
  }
  char baseUrl[kPathSize];
  rules_->PageBaseUrl(url, baseUrl);
  ListPage(mapped.view(), mapped.size(), scanner, baseUrl, memo, listing, true);
  // The crawl reads the page from it next.
  refresh->KeepLoaded(outputPath, url, &mapped);
  return true;
}

void RunAhead::ListPage(const unsigned char* page, uint64_t size, PageScanner scanner,
                        const char* baseUrl, LinkMemo* memo, std::string* listing,
                        bool listed) const {
  listing->clear();
  WriteListingHead(scanner, listed, size, listing);
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  ListingWriter writer(listing);
  if (listed) {
    rules_->ListListedLinks(page, size, scanner, baseUrl, memo, &writer);
  } else {
    rules_->ListLinks(page, size, scanner, baseUrl, memo, &writer);
  }
  SetThreadReportSink(previous);
}

// Whether the file is there is asked when the link is queued, once the page
// itself is in progress.
void RunAhead::BeginPage(const char* url, const unsigned char* page, uint64_t size,
                         PageScanner scanner, const char* baseUrl, uint32_t depth, bool listed) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  Listing listing;
  if (url == nullptr || !TakeListing(url, size, scanner, listed, &listing)) {
    ListPage(page, size, scanner, baseUrl, &memo_, &listing.entries, listed);
  }
  // The page's links lie one deeper.
  ForEachEntry(listing.entries, [&](const char* link, const char* listedPath, bool mayBePage) {
    char localPath[kPathSize];
    return !Wanted(link, listedPath, depth + 1, localPath) ||
           prefetch_.Add(link, localPath, mayBePage);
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
    if (arrival.result != FetchResult::kStored) {
      ListKeptPage(arrival);
      pool_->EndArrival(&arrival);
      continue;
    }
    // The crawl takes it for a page on the same terms, a directory's page
    // by the directory's URL.
    char directoryUrl[kUrlSize];
    const char* pageUrl = PageUrl(arrival.url, arrival.finalUrl, directoryUrl);
    PageScanner scanner;
    if (rules_->ScannerFor(arrival.mediaType, pageUrl, &scanner)) {
      Listing listing;
      listing.url = arrival.url;
      if (arrival.reading != nullptr && !arrival.reading->empty()) {
        listing.entries.swap(*arrival.reading);
      } else if (pool_->ReadArrival(&arrival)) {
        char baseUrl[kPathSize];
        rules_->PageBaseUrl(pageUrl, baseUrl);
        ListPage(arrival.body, arrival.size, scanner, baseUrl, &memo_, &listing.entries);
      }
      QueueArrivedLinks(arrival, listing.entries);
      if (!listing.entries.empty()) Keep(&listing);
    }
    pool_->EndArrival(&arrival);
  }
}

// Right after the page; how deep such a page lies is not known here.
void RunAhead::QueueArrivedLinks(const Arrival& arrival, const std::string& listing) {
  const ArrivedPage* page = &arrival.page;
  ForEachEntry(listing, [&](const char* link, const char* listedPath, bool mayBePage) {
    char localPath[kPathSize];
    return !Wanted(link, listedPath, 0, localPath) ||
           prefetch_.QueueLink(link, localPath, {0, mayBePage, page});
  });
}

// A page kept as it was stored, listed on the worker as it arrived or here.
void RunAhead::ListKeptPage(const Arrival& arrival) {
  Listing listing;
  listing.url = arrival.url;
  if (arrival.reading != nullptr && !arrival.reading->empty()) {
    listing.entries.swap(*arrival.reading);
  } else if (!ListKeptBody(arrival.url, arrival.outputPath, &memo_, &listing.entries)) {
    return;
  }
  QueueArrivedLinks(arrival, listing.entries);
  // Kept for when the crawl reads the page again.
  if (!listing.entries.empty()) Keep(&listing);
}

// The oldest of those kept for the URL that was read the same way.
bool RunAhead::TakeListing(const char* url, uint64_t size, PageScanner scanner, bool listed,
                           Listing* listing) {
  auto range = listingsByUrl_.equal_range(url);
  auto found = listings_.end();
  for (auto at = range.first; at != range.second; ++at) {
    auto kept = at->second;
    if (ListingIsOf(kept->entries, scanner, listed, size) &&
        (found == listings_.end() || kept->order < found->order)) {
      found = kept;
    }
  }
  if (found == listings_.end()) return false;
  *listing = std::move(*found);
  listingBytes_ -= listing->url.size() + listing->entries.size();
  found->url = listing->url;
  Forget(found);
  return true;
}

void RunAhead::Forget(std::list<Listing>::iterator at) {
  auto range = listingsByUrl_.equal_range(at->url);
  for (auto entry = range.first; entry != range.second; ++entry) {
    if (entry->second == at) {
      listingsByUrl_.erase(entry);
      break;
    }
  }
  listings_.erase(at);
}

void RunAhead::Keep(Listing* listing) {
  size_t bytes = listing->url.size() + listing->entries.size();
  if (bytes > kListingBudget) return;
  while (!listings_.empty() &&
         (listings_.size() >= kMaxListings || listingBytes_ + bytes > kListingBudget)) {
    listingBytes_ -= listings_.front().url.size() + listings_.front().entries.size();
    Forget(listings_.begin());
  }
  listingBytes_ += bytes;
  listing->order = nextListing_++;
  listings_.push_back(std::move(*listing));
  listingsByUrl_.emplace(listings_.back().url, std::prev(listings_.end()));
}

FetchResult RunAhead::Fetch(const char* url, FileHandle file, const char* outputPath,
                            char* mediaType, FetchedDetails* details, MappedFile* held,
                            HandedFile* handed) {
  TakeArrivals();
  pool_->BeginFetch(url, file, outputPath, held);
  for (;;) {
    switch (pool_->Await(true)) {
      case DownloadPool::Waited::kDone: {
        // A page read as it arrived comes with its listing.
        Listing listing;
        FetchResult result = pool_->EndFetch(mediaType, details, &listing.entries, handed);
        if (!listing.entries.empty()) {
          listing.url = url;
          Keep(&listing);
        }
        return result;
      }
      case DownloadPool::Waited::kArrival:
        TakeArrivals();
        break;
      case DownloadPool::Waited::kInterrupted:
        return FetchResult::kInterrupted;
    }
  }
}
