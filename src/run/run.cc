#include "run/run.h"

#include <cstdio>

#include "crawl/link.h"
#include "crawl/scan.h"
#include "naming/file_name.h"
#include "run/exit_status.h"
#include "support/file_services.h"
#include "support/interrupt.h"

int Run(const RunSettings& settings, const char* startUrl, PageSource* source) {
  char tempPath[kPathSize];
  if (!MakeTempFile(settings.TargetDirectory, "vdl", tempPath, sizeof tempPath)) {
    std::printf("Cannot create temporary file in %s\n", settings.TargetDirectory);
    return kExitRefused;
  }
  ScopedTempFile temp(tempPath);

  char localPath[kPathSize];
  if (!BuildFileName(settings, localPath, startUrl)) return kExitRefused;
  if (!source->Fetch(startUrl, tempPath)) return kExitRefused;

  // The starting page is always processed as a page, whatever its suffix and
  // whether its local file exists. It counts as stored only when its output
  // was written whole.
  CrawlLinkHandler handler(settings, source);
  int stored = ProcessPage(localPath, tempPath, settings.RootUrl, &handler);
  // A request that came after the last safe point still ends the run by it.
  EndIfInterrupted();
  return stored ? kExitOk : kExitRefused;
}
