#include "run/run.h"

#include "crawl/link.h"
#include "crawl/scan.h"
#include "naming/file_name.h"
#include "run/exit_status.h"
#include "support/file_services.h"
#include "support/interrupt.h"
#include "support/report.h"
#include "support/temp_file.h"

int Run(const RunSettings& settings, const char* startUrl, PageSource* source, DownloadPool* pool) {
  char tempPath[kPathSize];
  // Declared before the file, so that on every path the file is closed
  // before it is removed: Windows removes no file that is still open.
  ScopedTempFile temp;
  ScopedFile file(CreateTempFile(settings.TargetDirectory, "vdl", tempPath, sizeof tempPath));
  if (!file.is_open()) {
    Report(Message::kCannotCreateTempFile, ReportArg::Path(settings.TargetDirectory));
    return kExitRefused;
  }
  temp.Reset(tempPath);

  char localPath[kPathSize];
  if (!BuildFileName(settings, localPath, startUrl)) return kExitRefused;
  // The starting page's media type does not matter: see below.
  char mediaType[kMediaTypeSize];
  // Messages name the page's local path, not the temporary file's.
  FetchResult result = source->Fetch(startUrl, file.get(), localPath, mediaType, nullptr);
  if (result == FetchResult::kInterrupted) {
    // Closed first, so that the interruption can remove it.
    file.Close();
    EndByInterrupt();
  }
  bool fetched = result == FetchResult::kStored;
  if (!file.Close() && fetched) {
    Report(Message::kCannotWriteTheFile, ReportArg::Path(localPath));
    return kExitRefused;
  }
  if (!fetched) return kExitRefused;

  // The starting page is always processed as a page, whatever its suffix, its
  // media type and whether its local file exists. It counts as stored only when its output
  // was written whole.
  CrawlLinkHandler handler(settings, source, pool);
  if (pool != nullptr) {
    // The starting page's links are queued as soon as its bytes are there.
    MappedFile mapped;
    const unsigned char* view = MapFile(tempPath, &mapped);
    handler.PageArrived(view, view != nullptr ? mapped.size() : 0, settings.RootUrl);
  }
  int stored = ProcessPage(localPath, tempPath, settings.RootUrl, &handler);
  // A request that made the crawl return, or that came after its last safe
  // point, ends the run here.
  EndIfInterrupted();
  return stored ? kExitOk : kExitRefused;
}
