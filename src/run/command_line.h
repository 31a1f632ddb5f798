// The command line: turns the argument vector into RunSettings.
#pragma once

#include <cstddef>

#include "run/settings.h"

constexpr const char kUsageText[] =
    "vandrel v1.1a 4th Feb. 1997\nSyntax:\n vandrel [-p<proxy> -x<suffix>] <url> <directory> "
    "[<username> <password>]\n";

// Copies at most `max` characters of `url` into `out` (`max` + 1 bytes),
// cuts the copy just after its last "/" and returns the length kept; 0 and
// an empty text when there is no "/".
size_t UrlDirectory(const char* url, char* out, size_t max);

// Reads `argv` into `settings`, printing every refusal and warning. Returns
// -1 when the run should go on, with `*startUrl` set to the starting URL;
// otherwise the exit status. The password argument is copied into storage
// of the program's own and blanked in `argv`.
int ParseCommandLine(int argc, char** argv, RunSettings* settings, const char** startUrl);
