// Interruption by a console control event (Ctrl-C, Ctrl-Break, closing the
// console window, logoff or shutdown) on Windows.
//
// The system runs the handler on a thread of its own, so the request and the
// state of a network wait are interlocked values. Temporary files that are
// open or mapped when the run ends can only be removed when the file layers
// open them with FILE_SHARE_DELETE; they then vanish as the process ends.
#include "support/interrupt_win32.h"

#include <atomic>

#include "support/interrupt.h"
#include "support/report.h"
#include "support/status_line.h"
#include "support/temp_file.h"

namespace {

// The first control event that arrived; -1 while none has. Set on the
// handler's thread and read by every thread at its safe points.
std::atomic<LONG> g_event{-1};
static_assert(std::atomic<LONG>::is_always_lock_free, "the handler needs a lock-free flag");

// Whether the main thread waits on the network (BeginNetworkWait), and
// whether the handler has taken that wait over to end the process.
constexpr LONG kNotWaiting = 0;
constexpr LONG kWaiting = 1;
constexpr LONG kEnding = 2;
volatile LONG g_wait = kNotWaiting;
// The main thread, which runs the program's start: the one whose network
// waits the handler may take over.
const DWORD g_mainThread = GetCurrentThreadId();

bool OnAnotherThread() { return GetCurrentThreadId() != g_mainThread; }

// For the main thread once the handler has taken its wait over: the handler
// ends the process.
[[noreturn]] void WaitForTheEnd() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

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
  LONG none = -1;
  if (!g_event.compare_exchange_strong(none, static_cast<LONG>(event))) {
    // A second request while the first waits for its safe point or is
    // being handled: end at once.
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  // The main thread waits on the network, where no safe point comes before
  // the server answers or the wait times out: the request is handled here.
  if (InterlockedCompareExchange(&g_wait, kEnding, kWaiting) == kWaiting) EndByInterrupt();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // For the other events the system ends the process as soon as this
    // handler returns: give the main thread the time to clean up (the
    // system allows a few seconds), which ends the process itself.
    Sleep(INFINITE);
  }
  return TRUE;
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return g_event.load() != -1; }

void EndByInterrupt() {
  Report(Message::kInterrupted);
  FlushReports();
  FinishRunProgress();
  RemoveRegisteredTempFiles();
  // The status a console shows for a program ended by Ctrl-C.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool BeginNetworkWait() {
  // Another thread's wait is not the main thread's: the main thread reaches
  // its safe point meanwhile.
  if (OnAnotherThread()) return g_event.load() == -1;
  InterlockedExchange(&g_wait, kWaiting);
  // A request that came before the wait was marked is not the handler's to
  // take: the caller reports it. One that came just after is.
  if (g_event.load() == -1) return true;
  if (InterlockedCompareExchange(&g_wait, kNotWaiting, kWaiting) == kWaiting) return false;
  WaitForTheEnd();
}

void EndNetworkWait() {
  if (OnAnotherThread()) return;
  if (InterlockedCompareExchange(&g_wait, kNotWaiting, kWaiting) != kWaiting) WaitForTheEnd();
}
