// The run's report on standard error: while the run goes on and standard
// error is a terminal, a status line there that says how far it has got;
// at its end, always, one summary line.
//
// The status line is redrawn by a thread of its own from the run's tally
// (support/run_tally.h), its figures at most four times a second, and is
// cleared before the run ends. Where standard output is a terminal too, the
// two share the screen: standard output's sink writes through
// WriteBesideStatusLine, which takes the status line away before a line of
// standard output appears and draws it again after, and holds a line that
// is still being written (a progress line and its dots) until it is whole,
// so that neither garbles the other. Standard output's bytes are the same
// either way; only when they reach the screen differs.
#pragma once

#include <cstddef>

// Notes the run's start (for the summary's time) and, when standard error is
// a terminal, starts the status line. With `withPool` it shows the downloads
// running and waiting too. Called once, from the main thread.
void StartRunProgress(bool withPool);

// True while the status line shares its terminal with standard output.
bool StatusLineSharesTerminal();

// Writes `length` bytes of standard output beside the status line (see
// above). Called from the thread that reports to standard output.
void WriteBesideStatusLine(const char* text, size_t length);

// Writes out what WriteBesideStatusLine holds, clearing the status line
// first.
void FlushBesideStatusLine();

// Stops and clears the status line, writes out standard output, and writes
// the summary line (support/run_tally.h) on standard error. Does nothing
// before StartRunProgress or when called again.
void FinishRunProgress();
