// Standard output on POSIX systems.
#include <unistd.h>

#include "support/console.h"

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
