// Interruption by a console control event (Ctrl-C, Ctrl-Break, closing the
// console window, logoff or shutdown) on Windows.
//
// The system runs the handler on a thread of its own, so the request is an
// interlocked value. Temporary files that are open or mapped when the run
// ends can only be removed when the file layers open them with
// FILE_SHARE_DELETE; they then vanish as the process ends.
#include <windows.h>

#include "support/interrupt.h"
#include "support/report.h"

namespace {

// The first control event that arrived; -1 while none has.
volatile LONG g_event = -1;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (InterlockedCompareExchange(&g_event, static_cast<LONG>(event), -1) != -1) {
    // A second request while the first waits for its safe point or is
    // being handled: end at once.
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // For the other events the system ends the process as soon as this
    // handler returns: give the main thread the time to clean up (the
    // system allows a few seconds), which ends the process itself.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return g_event != -1; }

void EndByInterrupt() {
  Report(Message::kInterrupted);
  FlushReports();
  RemoveRegisteredTempFiles();
  // The status a console shows for a program ended by Ctrl-C.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}
