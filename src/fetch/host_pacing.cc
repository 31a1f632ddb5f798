/*
 * Spaces requests to one host by booking start times ahead. WaitForTurn reads the steady clock,
 * has ReserveStart book a start in the host table under the lock, then sleeps for the difference
 * with the lock already released. Threads waiting for one host therefore do not hold up callers
 * for another.
 */
#include "fetch/host_pacing.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "support/fold.h"
#include "support/interrupt.h"
#include "support/url_parts.h"

namespace {

// How often a wait looks for an interruption.
constexpr long long kInterruptPollMilliseconds = 20;

// The host of `url`, folded to lower case and cut to fit `out`.
void HostOf(const char* url, char* out, size_t outSize) {
  UrlParts parts;
  SplitUrl(url, std::strlen(url), &parts);
  size_t length = parts.host.length < outSize - 1 ? parts.host.length : outSize - 1;
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<char>(FoldTable[static_cast<unsigned char>(url[parts.host.begin + i])]);
  }
  out[length] = '\0';
}

}  // namespace

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WaitUnlessInterrupted(int64_t milliseconds) {
  int64_t end = SteadyMilliseconds() + milliseconds;
  for (;;) {
    // Looked at before the time left, so even a wait of 0 reports a pending interruption.
    if (InterruptRequested()) return false;
    int64_t left = end - SteadyMilliseconds();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        left < kInterruptPollMilliseconds ? left : kInterruptPollMilliseconds));
  }
}

long long HostPacing::ReserveStart(const char* url, long long now) {
  char host[kHostSize];
  HostOf(url, host, sizeof host);
  std::lock_guard<std::mutex> guard(lock_);
  Entry* entry = nullptr;
  for (int i = 0; i < count_ && entry == nullptr; ++i) {
    if (std::strcmp(entries_[i].host, host) == 0) entry = &entries_[i];
  }
  if (entry == nullptr) {
    if (count_ < kHosts) {
      entry = &entries_[count_++];
    } else {
      // The table is full: a linear search finds the entry with the smallest lastAsked, and its
      // host loses any start booked ahead.
      entry = &entries_[0];
      for (int i = 1; i < kHosts; ++i) {
        if (entries_[i].lastAsked < entry->lastAsked) entry = &entries_[i];
      }
    }
    std::memcpy(entry->host, host, std::strlen(host) + 1);
    entry->nextStart = now;
  }
  // With an interval of 1000 and nextStart at 1000, asking at 10 gives 1000 and moves nextStart to
  // 2000; asking at 5000 gives 5000 and moves it to 6000.
  long long start = entry->nextStart > now ? entry->nextStart : now;
  entry->nextStart = start + interval_;
  entry->lastAsked = now;
  return start;
}

bool HostPacing::WaitForTurn(const char* url) {
  if (interval_ <= 0) return !InterruptRequested();
  int64_t now = SteadyMilliseconds();
  return WaitUnlessInterrupted(ReserveStart(url, now) - now);
}
