// Stopping a run on request (SIGINT, SIGTERM or SIGHUP on POSIX; a console
// control event on Windows) without leaving anything cut short behind.
//
// The handler only notes the request. Normal code asks InterruptRequested()
// at its safe points (between blocks of a download, between links of a page)
// and then returns that it was interrupted, up to the run, which calls
// EndByInterrupt(): that removes every temporary file still registered
// (support/temp_file.h) and ends the process so that its caller sees the
// interruption.
// A second request while one is pending or being handled ends the process at
// once, without the clean-up.
#pragma once

// Installs the handlers. Called once at the start of a run; until then a
// request ends the process in the platform's default way.
void InstallInterruptHandlers();

// True once a request has arrived.
bool InterruptRequested();

// Reports Message::kInterrupted, writes out every report still held,
// removes every registered temporary file and ends the process by the
// request that arrived: on POSIX the signal's default action is restored and
// the signal raised again. Called only when InterruptRequested() is true.
[[noreturn]] void EndByInterrupt();

// Ends the run when a request is pending; a safe point.
inline void EndIfInterrupted() {
  if (InterruptRequested()) EndByInterrupt();
}
