// What the Windows layers add to support/interrupt.h. The internet library
// waits inside calls that nothing from another thread can end (closing the
// request's handle does not, under Wine), so a request that arrives during
// such a wait is handled on the handler's own thread instead of at the
// main thread's next safe point.
#pragma once

#include <windows.h>

// Marks the start of a call in which the main thread waits on the network
// and holds nothing that the clean-up must see finished (the registered
// files and clean-ups are as they would be at a safe point). A request that
// arrives before the matching EndNetworkWait runs EndByInterrupt on the
// handler's thread, which ends the process; the main thread does not come
// back from the wait. Returns false, marking nothing, when a request is
// pending already: the caller gives the wait up and reports the
// interruption.
bool BeginNetworkWait();
// Marks the end of the wait begun last. On a thread other than the main
// one (which runs the program's start), neither marks anything: such a wait is left
// to end by itself, and BeginNetworkWait returns false only when a request
// is pending.
void EndNetworkWait();

// The console control handler, which the system runs on a thread of its own
// for every console control event; installed by InstallInterruptHandlers.
BOOL WINAPI OnConsoleControl(DWORD event);
