#include "run/run.h"

#include "crawl/link.h"
#include "crawl/scan.h"
#include "naming/file_name.h"
#include "run/exit_status.h"
#include "support/file_services.h"
#include "support/interrupt.h"
#include "support/report.h"

int Run(const RunSettings& settings, const char* startUrl, PageSource* source, DownloadPool* pool) {
  (void)pool;
  char tempPath[kPathSize];
  FileHandle file = CreateTempFile(settings.TargetDirectory, "vdl", tempPath, sizeof tempPath);
  if (file == kNoFile) {
    Report(Message::kCannotCreateTempFile, ReportArg::Path(settings.TargetDirectory));
    return kExitRefused;
  }
  ScopedTempFile temp(tempPath);

  char localPath[kPathSize];
  if (!BuildFileName(settings, localPath, startUrl)) {
    CloseOutputFile(file);
    return kExitRefused;
  }
  // The starting page's media type does not matter: see below.
  char mediaType[kMediaTypeSize];
  FetchResult result = source->Fetch(startUrl, file, tempPath, mediaType, nullptr);
  // The interruption removes the temporary file, still open, as it ends the
  // process.
  if (result == FetchResult::kInterrupted) EndByInterrupt();
  bool fetched = result == FetchResult::kStored;
  if (!CloseOutputFile(file) && fetched) {
    Report(Message::kCannotWriteTheFile, ReportArg::Path(tempPath));
    return kExitRefused;
  }
  if (!fetched) return kExitRefused;

  // The starting page is always processed as a page, whatever its suffix, its
  // media type and whether its local file exists. It counts as stored only when its output
  // was written whole.
  CrawlLinkHandler handler(settings, source);
  int stored = ProcessPage(localPath, tempPath, settings.RootUrl, &handler);
  // A request that made the crawl return, or that came after its last safe
  // point, ends the run here.
  EndIfInterrupted();
  return stored ? kExitOk : kExitRefused;
}
