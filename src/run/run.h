// One mirror run from the starting page to the exit status.
#pragma once

#include "fetch/download_pool.h"
#include "fetch/page_source.h"
#include "support/settings.h"

// Downloads `startUrl` through `source`, stores and processes it as a page,
// which crawls the site. With `pool` (which is then `source`), the links of
// each page are queued there as soon as the page has arrived. Returns
// kExitOk, or kExitRefused when the starting page could not be downloaded or
// stored.
int Run(const RunSettings& settings, const char* startUrl, PageSource* source, DownloadPool* pool);
