// Interruption by SIGINT, SIGTERM and SIGHUP on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "support/interrupt.h"
#include "support/report.h"
#include "support/status_line.h"
#include "support/temp_file.h"

namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal that arrived, 0 while none has. Written by the handler on
// whichever thread the signal lands on and read by every thread at its safe
// points: a lock-free atomic is both safe in a handler and free of races.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free flag");

// Only notes the signal: everything else happens at the next safe point in
// normal code. A second signal, while the first waits for that point or
// while its clean-up runs, ends the process at once by its default action.
extern "C" void OnInterruptSignal(int signal) {
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, signal)) {
    ::signal(signal, SIG_DFL);
    raise(signal);  // delivered as soon as this handler returns
  }
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnInterruptSignal;
  // One handler at a time; interrupted system calls resume by themselves.
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : kInterruptSignals) {
    // A signal the process was started to ignore (nohup, a background job)
    // stays ignored.
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool InterruptRequested() { return g_signal.load() != 0; }

void EndByInterrupt() {
  int signal = g_signal.load();
  if (signal == 0) signal = SIGINT;
  Report(Message::kInterrupted);
  FlushReports();
  FinishRunProgress();
  RemoveRegisteredTempFiles();

  ::signal(signal, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal);
  // Not reached: the default action of each of the signals ends the process.
  _exit(128 + signal);
}
