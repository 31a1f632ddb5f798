// What the program needs to know about its standard output.
#pragma once

// True when standard output is a terminal (a console), where progress is
// shown as it happens; false for a pipe, a file or a device.
bool StandardOutputIsTerminal();
