// The command line: turns the argument vector into RunSettings.
#pragma once

#include <cstddef>

#include "run/exit_status.h"
#include "support/settings.h"

// Reads `argv` into `settings`, reporting the usage text, the version text
// ("-v" or "-V" among the options), every refusal and every warning. Returns -1 when the run should go on, with `*startUrl` set
// to the starting URL; otherwise the exit status. The password argument is
// copied into the settings and blanked in `argv`; a password inside the
// starting URL is blanked in its argument too, and `*startUrl` is then a
// copy of the program's own.
int ParseCommandLine(int argc, char** argv, RunSettings* settings, const char** startUrl);
