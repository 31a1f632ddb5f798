// What the program needs to know about its standard output and standard
// error.
#pragma once

// True when standard output is a terminal (a console), where progress is
// shown as it happens; false for a pipe, a file or a device.
bool StandardOutputIsTerminal();

// The same for standard error, where the status line is shown only on a
// terminal.
bool StandardErrorIsTerminal();

// The width of the terminal standard error is on, in characters; 0 when it
// cannot be told.
int StandardErrorColumns();
