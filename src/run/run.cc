#include "run/run.h"

#include "crawl/link.h"
#include "crawl/local_store.h"
#include "crawl/scan.h"
#include "run/exit_status.h"
#include "support/file_services.h"
#include "support/interrupt.h"
#include "support/report.h"
#include "support/temp_file.h"

int Run(const RunSettings& settings, const char* startUrl, PageSource* source, DownloadPool* pool,
        RefreshState* refresh) {
  const TargetLayout layout = {settings.TargetDirectory, settings.AbsoluteTarget};
  LocalStore store(layout);
  if (refresh != nullptr) {
    refresh->Begin();
    store.SetRefresh(refresh);
  }
  char tempPath[kPathSize];
  // Declared before the file, so that on every path the file is closed
  // before it is removed: Windows removes no file that is still open.
  ScopedTempFile temp;
  ScopedFile file = store.MakeTempFile(tempPath);
  if (!file.is_open()) {
    Report(Message::kCannotCreateTempFile, ReportArg::Path(settings.TargetDirectory));
    return kExitRefused;
  }
  temp.Reset(tempPath);

  // The run's rules, chosen once, name the starting page and read it.
  CrawlLinkHandler handler(settings, &store, source, pool);
  const LinkRules& rules = handler.rules();
  // The starting page's directories are made before it is downloaded.
  char localPath[kPathSize];
  if (!rules.NameStartPage(startUrl, localPath) || !store.MakeParentDirectories(localPath)) {
    return kExitRefused;
  }
  if (refresh != nullptr && IsReservedPath(layout, localPath)) {
    Report(Message::kRecordNameTaken, ReportArg::Url(startUrl));
    return kExitRefused;
  }
  // The starting page meets the run's limits too: its origin's robots.txt
  // is read before it is asked for.
  if (!handler.limits().MayFetchStart(startUrl)) {
    if (InterruptRequested()) {
      file.Close();
      EndByInterrupt();
    }
    return kExitRefused;
  }
  // The starting page's media type does not matter: see below.
  char mediaType[kMediaTypeSize];
  // Messages name the page's local path, not the temporary file's.
  FetchedDetails details;
  bool stored = refresh != nullptr && refresh->IsStored(localPath);
  FetchResult result = source->Fetch(startUrl, file.get(), localPath, mediaType, nullptr, &details);
  // In a refresh: the page the site did not change is read again from the
  // list of its links; one stored without a list it can be read from is
  // downloaded once more for its links, and stays as it is stored all the
  // same.
  char list[kPathSize] = "";
  bool again = false;
  if (result == FetchResult::kUnchanged) {
    char listType[kMediaTypeSize];
    MappedFile listed;
    if (refresh->FindLinks(localPath, startUrl, list, listType) &&
        RefreshState::LoadLinks(list, startUrl, rules.StartScanner(), &listed, true)) {
      refresh->Count(RefreshState::Found::kUnchanged);
      refresh->Unchanged(localPath, startUrl, details.validators);
    } else {
      list[0] = '\0';
      refresh->AskUnconditionally(localPath);
      result = source->Fetch(startUrl, file.get(), localPath, mediaType, nullptr, &details);
      again = true;
    }
  }
  if (result == FetchResult::kInterrupted) {
    // Closed first, so that the interruption can remove it.
    file.Close();
    EndByInterrupt();
  }
  bool fetched = result == FetchResult::kStored;
  uint64_t bytes = 0;
  if (fetched && QueryFileSize(file.get(), &bytes)) handler.limits().Stored(bytes);
  if (!file.Close() && fetched) {
    Report(Message::kCannotWriteTheFile, ReportArg::Path(localPath));
    return kExitRefused;
  }
  // A starting page not delivered leaves the mirror as it was.
  bool kept = (list[0] != '\0' || (again && fetched)) && store.KeepStoredPage(localPath);
  if (!fetched && !kept) {
    // The run's summary says what became of it.
    if (refresh != nullptr) {
      refresh->Count(result == FetchResult::kGone ? RefreshState::Found::kGone
                                                  : RefreshState::Found::kFailed);
    }
    return kExitRefused;
  }
  bool listed = list[0] != '\0';
  const char* input = listed ? list : tempPath;
  if (refresh != nullptr && fetched) {
    if (again) {
      refresh->Count(RefreshState::Found::kUnchanged);
    } else {
      if (stored && !refresh->Replacing(localPath)) return kExitRefused;
      // Counted once its output is in place.
      refresh->Arrived(localPath, stored ? RefreshState::Found::kChanged : RefreshState::Found::kNew);
    }
    MappedFile body;
    const unsigned char* view = MapFile(tempPath, &body);
    if (view != nullptr &&
        refresh->KeepLinks(localPath, startUrl, view, body.size(), rules.StartScanner())) {
      refresh->PendingPage(localPath, startUrl, details.validators, mediaType);
    }
  }

  // The starting page is always processed as a page, whatever its suffix, its
  // media type and whether its local file exists. It counts as stored only when its output
  // was written whole.
  if (handler.prefetching()) {
    // The starting page's links are queued as soon as its bytes are there.
    MappedFile mapped;
    const unsigned char* view = MapFile(input, &mapped);
    handler.PageArrived(view, view != nullptr ? mapped.size() : 0, rules.StartScanner(),
                        settings.RootUrl, 0, listed);
  }
  PageResult page = ProcessPage(localPath, input, settings.RootUrl, &handler, &store,
                                rules.StartScanner(), kept ? -1 : details.modified, listed);
  // A request that stopped the crawl, or that came after its last safe
  // point, ends the run by it.
  EndIfInterrupted();
  handler.limits().ReportEnd();
  // The refresh's counts are the run's last line.
  if (refresh != nullptr) refresh->End();
  return page == kPageStored ? kExitOk : kExitRefused;
}
