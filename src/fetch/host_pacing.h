// The least time between the starts of two requests to one host, kept for
// every connection of the run together: with several downloads at once,
// each takes the next free start for its host in turn.
#pragma once

#include <cstdint>
#include <mutex>

#include "support/limits.h"

// Milliseconds on a clock that only goes forward, for waits.
int64_t SteadyMilliseconds();

// Waits `milliseconds` (none for 0 or less), looking for an interruption
// all along (support/interrupt.h). False when one is asked for.
bool WaitUnlessInterrupted(int64_t milliseconds);

class HostPacing {
 public:
  // `intervalMilliseconds` of 0 or less never waits.
  explicit HostPacing(long long intervalMilliseconds) : interval_(intervalMilliseconds) {}
  HostPacing(const HostPacing&) = delete;
  HostPacing& operator=(const HostPacing&) = delete;

  // Takes the next start for the host of `url` and waits until it comes.
  // False when an interruption ended the wait (support/interrupt.h).
  // Thread-safe.
  bool WaitForTurn(const char* url);

  // The start, on the clock of `now` (milliseconds), that the host of `url`
  // gets when it asks at `now`; the host's next start is one interval
  // later. Hosts compare without regard to case; a URL without a host is
  // one host of its own. Thread-safe.
  long long ReserveStart(const char* url, long long now);

 private:
  // A host and its next free start; a table of hosts that forgets the one
  // asked for least recently when it is full.
  static constexpr int kHosts = 64;
  static constexpr size_t kHostSize = 256;
  struct Entry {
    char host[kHostSize];
    long long nextStart;
    long long lastAsked;
  };

  const long long interval_;
  std::mutex lock_;
  Entry entries_[kHosts] = {};
  int count_ = 0;
};
