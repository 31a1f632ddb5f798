#include "crawl/link.h"

#include <cstring>
#include <utility>

#include "crawl/refresh.h"
#include "crawl/validator_record.h"
#include "support/file_services.h"
#include "support/mapping.h"
#include "support/report.h"
#include "support/temp_file.h"

CrawlLinkHandler::CrawlLinkHandler(const RunSettings& settings, LocalStore* store,
                                   PageSource* source, DownloadPool* pool)
    : rules_(ChooseLinkRules(settings, store)),
      store_(store),
      source_(source),
      limits_(settings, store, source),
      spare_(std::make_unique<SpareFile>()) {
  if (pool != nullptr && rules_->ListsAhead() && limits_.allowsRunningAhead()) {
    ahead_ = std::make_unique<RunAhead>(pool, rules_.get(), store,
                                        limits_.active() ? &limits_ : nullptr);
  }
}

// An empty temporary file that a download left unwritten (a refresh's
// answer of 304, 404 or 410, or a body that came in a file of the pool's),
// which the next download takes instead of making one. It is closed and removed when it goes, and by an
// interruption, which can then remove it on every platform.
struct CrawlLinkHandler::SpareFile {
  SpareFile() { cleanup.Register(&DropFile, this); }
  ~SpareFile() { Drop(); }
  SpareFile(const SpareFile&) = delete;
  SpareFile& operator=(const SpareFile&) = delete;
  void Drop() {
    if (file == kNoFile) return;
    CloseOutputFile(file);
    file = kNoFile;
    RemoveFile(path);
  }
  static void DropFile(void* spare) { static_cast<SpareFile*>(spare)->Drop(); }

  char path[kPathSize] = "";
  FileHandle file = kNoFile;
  RegisteredCleanup cleanup;
};

CrawlLinkHandler::~CrawlLinkHandler() = default;

// A resource downloaded into a fresh temporary file at `path`, which it
// owns: the file still open, with the body in it or, for what may be a page,
// the body held in memory in `mapping` instead.
struct CrawlLinkHandler::Download {
  char path[kPathSize];
  ScopedTempFile temp;
  // After its owner, so that it is closed before the owner removes it.
  ScopedFile file;
  MappedFile mapping;
  // Reached through HREF without a copy-only suffix.
  bool mayBePage = false;
  char mediaType[kMediaTypeSize];
  FetchedDetails details;
  // In a refresh, the list of a stored page's links, when the download
  // looked it up: its path (empty when not), the page's media type and,
  // when the rules read such a page, the list mapped and checked.
  char list[kPathSize] = "";
  char listType[kMediaTypeSize] = "";
  MappedFile listed;
  // In a refresh, what a new body counts as (new or changed) once it is in
  // place; kFailed when it is not to be counted here.
  RefreshFound arrived = RefreshFound::kFailed;
};

void CrawlLinkHandler::PageArrived(const unsigned char* page, uint64_t size, PageScanner scanner,
                                   const char* baseUrl, uint32_t depth, bool listed) {
  if (ahead_ != nullptr) ahead_->BeginPage(nullptr, page, size, scanner, baseUrl, depth, listed);
}

LinkDecision CrawlLinkHandler::HandleLink(PendingLink* link, const char* baseUrl,
                                          char* replacement) {
  // Downloads are queued as the crawl goes, as room in the pool allows,
  // and the links of the pages that arrived meanwhile.
  if (ahead_ != nullptr) ahead_->Advance();
  // Resolve: a link decided before is answered from the rules' memory.
  LinkReading reading;
  switch (rules_->Recall(*link, baseUrl, &reading, replacement)) {
    case LinkRules::Recalled::kReplaced:
      return LinkDecision::kReplace;
    case LinkRules::Recalled::kDeclined:
      return LinkDecision::kDecline;
    case LinkRules::Recalled::kUnknown:
      break;
  }
  char url[kUrlSize];
  LinkOutcome outcome = LinkOutcome::kLeftOut;
  switch (rules_->Resolve(*link, baseUrl, &reading, url)) {
    case LinkRules::Resolution::kFailed:
      return LinkDecision::kDecline;
    case LinkRules::Resolution::kLeftOut:
      break;
    case LinkRules::Resolution::kResolved:
      // A linked page is processed before its link is rewritten.
      if (Copy(link, url, &outcome)) return LinkDecision::kPage;
      break;
  }
  return rules_->Rewrite(*link, baseUrl, reading, url, outcome, link->page.localPath,
                         replacement);
}

// Names the link's copy, obtains it and puts it in place. True when it is a
// page, which the scan is to process first; otherwise `*outcome` says what
// became of it.
bool CrawlLinkHandler::Copy(PendingLink* link, const char* url, LinkOutcome* outcome) {
  NestedPage* page = &link->page;
  page->listed = false;
  *outcome = LinkOutcome::kFailed;
  if (rules_->HasFailed(url) || !rules_->Name(url, page->localPath)) return false;
  RefreshState* refresh = store_->refresh();
  if (refresh != nullptr && IsReservedPath(store_->layout(), page->localPath)) {
    Report(Message::kRecordNameTaken, ReportArg::Url(url));
    return false;
  }
  // What the run knows to be there already needs no download, nor the
  // directories made that it stands in (they were made before it).
  if (store_->IsKnown(page->localPath)) {
    if (ahead_ != nullptr) ahead_->Forget(url);
    *outcome = LinkOutcome::kCopied;
    return false;
  }
  // What the run's limits keep from being downloaded is left as a failed
  // download is, without being remembered as one: the same link may be
  // met again where they allow it.
  if (limits_.active() && !limits_.MayFetch(url, link->depth)) return false;
  Download download;
  bool mayBePage = rules_->MayBePage(link->kind, url);
  Obtained obtained = Obtain(mayBePage, url, page->localPath, &download);
  switch (obtained) {
    case Obtained::kFailed:
      rules_->RememberFailure(url);
      return false;
    case Obtained::kPresent:
      *outcome = LinkOutcome::kCopied;
      return false;
    case Obtained::kKept:
      *outcome = LinkOutcome::kCopied;
      if (mayBePage && RescanStoredPage(url, &download, page)) {
        // Read from the list of its links, listed when it arrived or here.
        if (ahead_ != nullptr) {
          ahead_->BeginPage(url, page->mapping.view(), page->mapping.size(), page->scanner,
                            page->baseUrl, link->depth, true);
        }
        return true;
      }
      store_->Settle(page->localPath);
      return false;
    case Obtained::kFetched:
    case Obtained::kAgain:
      break;
  }
  // The body as received counts toward a quota once it is stored.
  uint64_t bytes = 0;
  if (download.mapping.held()) {
    bytes = download.mapping.size();
  } else {
    QueryFileSize(download.file.get(), &bytes);
  }
  // What turned out to be a directory's page is stored as that page.
  char directoryUrl[kUrlSize];
  const char* placed = url;
  // In a refresh a new body counts once it is in place.
  bool counts = refresh != nullptr && download.arrived != RefreshState::Found::kFailed;
  if (rules_->PageOfDirectory(url, download.details.finalUrl, directoryUrl)) {
    switch (NameDirectoryPage(directoryUrl, page->localPath)) {
      case Obtained::kFailed:
        if (counts) refresh->Count(RefreshState::Found::kFailed);
        rules_->RememberFailure(url);
        return false;
      case Obtained::kPresent:
      case Obtained::kKept:
        if (counts) refresh->Count(download.arrived);
        *outcome = LinkOutcome::kCopied;
        return false;
      case Obtained::kFetched:
      case Obtained::kAgain:
        placed = directoryUrl;
        break;
    }
    // In a refresh the entry of the page stored there goes first.
    if (refresh != nullptr && refresh->IsStored(page->localPath) &&
        !refresh->Replacing(page->localPath)) {
      if (counts) refresh->Count(RefreshState::Found::kFailed);
      *outcome = LinkOutcome::kCopied;
      return false;
    }
  }
  // A page settles when its output is in place (the local store).
  if (counts) refresh->Arrived(page->localPath, download.arrived);
  Placed done = Place(placed, page->localPath, &download, page);
  if (counts && done != Placed::kPage) refresh->Settled(page->localPath, done == Placed::kStored);
  switch (done) {
    case Placed::kFailed:
      return false;
    case Placed::kPage:
      // Asked again only for its links: the stored page stays as it is.
      if (obtained == Obtained::kAgain) {
        store_->KeepStoredPage(page->localPath);
      } else {
        limits_.Stored(bytes);
      }
      if (ahead_ != nullptr) {
        ahead_->BeginPage(url, page->mapping.view(), page->mapping.size(), page->scanner,
                          page->baseUrl, link->depth);
      }
      return true;
    case Placed::kStored:
      limits_.Stored(bytes);
      *outcome = LinkOutcome::kCopied;
      return false;
    case Placed::kNotStored:
      *outcome = LinkOutcome::kNotStored;
      return false;
  }
  return false;
}

// Makes the directories the local path needs; anything already there (a
// copy from this run or an earlier one, a directory), or a page further up
// the crawl, is not fetched again. The rest is downloaded into a temporary
// file through the handle it was made with; what may be a page is kept in
// memory when it is short.
CrawlLinkHandler::Obtained CrawlLinkHandler::Obtain(bool mayBePage, const char* url,
                                                    const char* localPath, Download* download) {
  if (!store_->MakeParentDirectories(localPath)) {
    if (ahead_ != nullptr) ahead_->Forget(url);
    return Obtained::kFailed;
  }
  // In a refresh, a file stored before is asked for conditionally.
  bool stored = false;
  if (store_->IsPresent(localPath, &stored)) {
    if (ahead_ != nullptr) ahead_->Forget(url);
    return Obtained::kPresent;
  }
  if (spare_->file != kNoFile) {
    std::memcpy(download->path, spare_->path, sizeof download->path);
    download->file.Reset(spare_->file);
    spare_->file = kNoFile;
  } else {
    download->file = store_->MakeTempFile(download->path);
  }
  if (!download->file.is_open()) {
    if (ahead_ != nullptr) ahead_->Forget(url);
    return Obtained::kFailed;
  }
  if (ahead_ != nullptr) ahead_->Fetching(url);
  download->temp.Reset(download->path);
  download->mayBePage = mayBePage;
  RefreshState* refresh = store_->refresh();
  stored = stored && refresh != nullptr;
  if (stored) refresh->FoundStored(localPath);
  FetchResult fetched = FetchDownload(url, localPath, download);
  if (refresh == nullptr) {
    return fetched == FetchResult::kStored ? Obtained::kFetched : Obtained::kFailed;
  }
  if (stored && fetched == FetchResult::kUnchanged && mayBePage) {
    // A page is read again from the list of its links; a page stored
    // without one (a mirror made without a record, or in the other mode; a
    // list damaged) is downloaded once more, for its links and to keep its
    // list from now on.
    if (!refresh->IsRecordedCopy(localPath, url) && !FindListedLinks(url, localPath, download)) {
      download->list[0] = '\0';
      refresh->AskUnconditionally(localPath);
      fetched = FetchDownload(url, localPath, download);
      bool again = fetched == FetchResult::kStored;
      refresh->Count(again ? RefreshState::Found::kUnchanged : RefreshState::Found::kFailed);
      return again ? Obtained::kAgain : Obtained::kKept;
    }
  }
  switch (fetched) {
    case FetchResult::kStored:
      // Counted once it is in place (Copy, and the page store for a page).
      if (!stored) {
        download->arrived = RefreshState::Found::kNew;
        return Obtained::kFetched;
      }
      // The entry of the old body goes before anything is replaced.
      if (refresh->Replacing(localPath)) {
        download->arrived = RefreshState::Found::kChanged;
        return Obtained::kFetched;
      }
      refresh->Count(RefreshState::Found::kFailed);
      return Obtained::kKept;
    case FetchResult::kUnchanged:
      refresh->Count(RefreshState::Found::kUnchanged);
      refresh->Unchanged(localPath, url, download->details.validators);
      KeepSpare(download);
      return Obtained::kKept;
    case FetchResult::kGone:
      refresh->Count(RefreshState::Found::kGone);
      KeepSpare(download);
      return Obtained::kKept;
    case FetchResult::kFailed:
    case FetchResult::kInterrupted:
      refresh->Count(RefreshState::Found::kFailed);
      // A failure keeps the good copy.
      return stored ? Obtained::kKept : Obtained::kFailed;
  }
  return Obtained::kFailed;
}

// The download's temporary file, which nothing was written to, waits for
// the next download. One that holds anything is left to the download.
void CrawlLinkHandler::KeepSpare(Download* download) {
  uint64_t size = 0;
  if (download->mapping.held() || spare_->file != kNoFile ||
      !QueryFileSize(download->file.get(), &size) || size != 0) {
    return;
  }
  std::memcpy(spare_->path, download->path, sizeof spare_->path);
  spare_->file = download->file.Release();
  download->temp.Release();
}

// What the download reports names the local path it is for. An interrupted
// fetch is declined like a failed one; the scan's next safe point stops the
// crawl.
FetchResult CrawlLinkHandler::FetchDownload(const char* url, const char* localPath,
                                            Download* download) {
  MappedFile* held = download->mayBePage ? &download->mapping : nullptr;
  if (ahead_ == nullptr) {
    return source_->Fetch(url, download->file.get(), localPath, download->mediaType, held,
                          &download->details);
  }
  HandedFile handed;
  FetchResult result = ahead_->Fetch(url, download->file.get(), localPath, download->mediaType,
                                     &download->details, held, &handed);
  if (handed.file != kNoFile) TakeHandedFile(download, &handed);
  return result;
}

// A body that came in the pool's temporary file stays there: the download
// takes that file over, and its own, still empty, waits for the next one.
void CrawlLinkHandler::TakeHandedFile(Download* download, HandedFile* handed) {
  FileHandle own = download->file.Release();
  download->temp.Release();
  if (spare_->file == kNoFile) {
    std::memcpy(spare_->path, download->path, sizeof spare_->path);
    spare_->file = own;
  } else {
    CloseOutputFile(own);
    RemoveFile(download->path);
  }
  std::memcpy(download->path, handed->path, sizeof download->path);
  download->file.Reset(handed->file);
  download->temp.Reset(download->path);
}

// In a refresh, the list of the links of the stored page from `url` at
// `localPath`, which the site did not change, into the download: false
// when there is none to read it from (none kept, one made in the other
// mode, a damaged one, reported). A page the rules do not read keeps no
// list mapped.
bool CrawlLinkHandler::FindListedLinks(const char* url, const char* localPath,
                                       Download* download) {
  if (!store_->refresh()->FindLinks(localPath, url, download->list, download->listType)) {
    return false;
  }
  PageScanner scanner = PageScanner::kKeywords;
  return !rules_->ScannerFor(download->listType, url, &scanner) ||
         store_->refresh()->TakeLoaded(localPath, url, &download->listed) ||
         RefreshState::LoadLinks(download->list, url, scanner, &download->listed, true);
}

// A stored page that a refresh keeps goes to the scan again, read from the
// list of its links; its stored file stays as it is. False when there is
// no such list, or it is no page to the rules.
bool CrawlLinkHandler::RescanStoredPage(const char* url, Download* download, NestedPage* page) {
  char mediaType[kMediaTypeSize];
  PageScanner scanner = PageScanner::kKeywords;
  RefreshState* refresh = store_->refresh();
  // The download may have looked the list up already.
  bool found = download->list[0] != '\0';
  if (found) {
    std::memcpy(page->inputPath, download->list, sizeof page->inputPath);
    std::memcpy(mediaType, download->listType, sizeof mediaType);
  } else {
    found = refresh->FindLinks(page->localPath, url, page->inputPath, mediaType);
  }
  if (found && download->listed.view() != nullptr) {
    page->mapping = std::move(download->listed);
  }
  if (!found || !rules_->ScannerFor(mediaType, url, &scanner) ||
      (page->mapping.view() == nullptr &&
       !RefreshState::LoadLinks(page->inputPath, url, scanner, &page->mapping, true)) ||
      !store_->KeepStoredPage(page->localPath)) {
    UnmapFile(&page->mapping);
    page->inputPath[0] = '\0';
    return false;
  }
  page->scanner = scanner;
  page->listed = true;
  page->modified = -1;
  rules_->PageBaseUrl(url, page->baseUrl);
  return true;
}

// The page of the directory `directoryUrl` is named into `localPath`, with
// the directories it needs made: kFetched for the download to be placed
// there, kPresent when that page is there already.
CrawlLinkHandler::Obtained CrawlLinkHandler::NameDirectoryPage(const char* directoryUrl,
                                                               char* localPath) {
  if (!rules_->Name(directoryUrl, localPath) || !store_->MakeParentDirectories(localPath)) {
    return Obtained::kFailed;
  }
  return store_->IsPresent(localPath) ? Obtained::kPresent : Obtained::kFetched;
}

// A page (one that may be, and whose type the rules scan) goes to the scan
// as `page`.
// Anything else is closed with its permissions and moved into place at
// `localPath`. kFailed when the download cannot be written whole.
CrawlLinkHandler::Placed CrawlLinkHandler::Place(const char* url, const char* localPath,
                                                 Download* download, NestedPage* page) {
  PageScanner scanner = PageScanner::kKeywords;
  bool isPage = download->mayBePage && rules_->ScannerFor(download->mediaType, url, &scanner);
  page->scanner = scanner;
  page->modified = download->details.modified;
  if (isPage && download->mapping.held()) {
    // The page's temporary file is still empty: it becomes the page's
    // output when the page is begun. No input file.
    rules_->PageBaseUrl(url, page->baseUrl);
    page->mapping = std::move(download->mapping);
    page->output.Drop();
    std::memcpy(page->output.path, download->path, sizeof page->output.path);
    download->temp.Release();
    page->output.Take(std::move(download->file));
    KeepLinks(url, localPath, *download, page->mapping, scanner);
    return Placed::kPage;
  }
  bool permitted = false;
  if (!CloseDownload(isPage, localPath, download, &permitted)) return Placed::kFailed;
  if (isPage) {
    // The scan processes the page next, taking the mapping and the
    // temporary file over.
    rules_->PageBaseUrl(url, page->baseUrl);
    page->mapping = std::move(download->mapping);
    std::memcpy(page->inputPath, download->path, sizeof page->inputPath);
    download->temp.Release();
    page->input.Reset(page->inputPath);
    KeepLinks(url, localPath, *download, page->mapping, scanner);
    return Placed::kPage;
  }
  if (permitted && store_->MoveIntoPlace(download->path, localPath)) {
    download->temp.Release();  // the temporary name is gone
    if (store_->refresh() != nullptr) {
      store_->refresh()->StoredCopy(localPath, url, download->details.validators);
    }
    return Placed::kStored;
  }
  Report(Message::kCannotCopy, ReportArg::Url(url), ReportArg::Path(localPath));
  return Placed::kNotStored;
}

// Closes the download's file with the whole body in it: a body held in
// memory is written there first (it is named as no page after all); a page
// is mapped through the same handle before it is closed, and a copy gets
// the permissions it is to be stored with (`*permitted`). Reports a file
// that could not be written whole, by the local path it is for, and returns
// false.
bool CrawlLinkHandler::CloseDownload(bool isPage, const char* localPath, Download* download,
                                     bool* permitted) {
  bool written = true;
  if (download->mapping.held()) {
    written = WriteFileBytes(download->file.get(), download->mapping.view(),
                             static_cast<size_t>(download->mapping.size()));
    UnmapFile(&download->mapping);
  }
  if (isPage) MapOpenFile(download->file.get(), &download->mapping);
  *permitted = isPage || !written || store_->GivePermissions(download->file.get());
  // A copy keeps the response's date; a page takes it when it is stored.
  if (!isPage && written && download->details.modified >= 0) {
    SetFileModificationTime(download->file.get(), download->details.modified);
  }
  if (download->file.Close() && written) return true;
  UnmapFile(&download->mapping);
  Report(Message::kCannotWriteTheFile, ReportArg::Path(localPath));
  return false;
}

// In a refresh, the list of a page's links, read by `scanner` from its body
// as it came, is kept beside the record, and its entry once the page is
// stored.
void CrawlLinkHandler::KeepLinks(const char* url, const char* localPath, const Download& download,
                                 const MappedFile& body, PageScanner scanner) {
  RefreshState* refresh = store_->refresh();
  if (refresh == nullptr || body.view() == nullptr) return;
  if (refresh->KeepLinks(localPath, url, body.view(), body.size(), scanner)) {
    refresh->PendingPage(localPath, url, download.details.validators, download.mediaType);
  }
}

bool CrawlLinkHandler::FinishLink(PendingLink* link, char* replacement) {
  if (ahead_ != nullptr) ahead_->EndPage();
  // The link is rewritten whether or not the page could be processed: only
  // the download decides whether a link is kept as it was.
  link->page.Release();
  return rules_->RewriteToPage(*link, replacement);
}
