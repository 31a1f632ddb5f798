// One mirror run from the starting page to the exit status.
#pragma once

#include "fetch/page_source.h"
#include "support/settings.h"

// Downloads `startUrl` through `source`, stores and processes it as a page,
// which crawls the site. Returns kExitOk, or kExitRefused when the starting
// page could not be downloaded or stored.
int Run(const RunSettings& settings, const char* startUrl, PageSource* source);
