// One mirror run from the starting page to the exit status.
#pragma once

#include "fetch/fetcher.h"
#include "run/settings.h"

// Downloads `startUrl`, stores and processes it as a page, which crawls the
// site. Returns kExitOk, or kExitRefused when the starting page could not be
// downloaded or stored.
int Run(const RunSettings& settings, const char* startUrl, PageSource* source);
