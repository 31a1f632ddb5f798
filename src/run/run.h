// One mirror run from the starting page to the exit status.
#pragma once

#include "crawl/refresh.h"
#include "fetch/download_pool.h"
#include "fetch/page_source.h"
#include "support/settings.h"

// Downloads `startUrl` through `source`, stores and processes it as a page,
// which crawls the site. With `pool` (which is then `source`), the links of
// each page are queued there as soon as the page has arrived. Returns
// kExitOk, or kExitRefused when the starting page could not be downloaded or
// stored. With `refresh` (a run with -u), whose conditions `source` asks,
// every stored resource is asked for again conditionally (crawl/refresh.h)
// and the run ends with the line that counts what was found.
int Run(const RunSettings& settings, const char* startUrl, PageSource* source, DownloadPool* pool,
        RefreshState* refresh = nullptr);
