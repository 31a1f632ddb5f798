/*
 * Keeps one process-wide set of figures about a run and turns them into text. The counting
 * functions change single figures in g_counters, and ReadRunTally copies these into a plain
 * RunTally. FormatSummary and FormatStatus work on such a copy alone, so they can be fed made-up
 * figures. Both render sizes and rates through FormatByteCount first, then hand the pieces to
 * FormatReport, which puts them into the message.
 */
#include "support/run_tally.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "support/report.h"

namespace {

struct Counters {
  std::atomic<uint64_t> pagesRead{0};
  std::atomic<uint64_t> filesStored{0};
  std::atomic<uint64_t> bytesReceived{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<int> downloadsRunning{0};
  std::atomic<int> downloadsWaiting{0};
  std::atomic<bool> refreshing{false};
  // Indexed by the value of RefreshFound, from kUnchanged at 0 to kGone at 4. Another enumerator
  // needs the 5 raised here, in RunTally and in the loops below, since no index is checked.
  std::atomic<uint64_t> refreshFound[5] = {};
};

Counters g_counters;

// The counters are independent figures for people to read: no other
// memory is published through them, so relaxed order is enough.
constexpr std::memory_order kOrder = std::memory_order_relaxed;

}  // namespace

void CountPageRead() { g_counters.pagesRead.fetch_add(1, kOrder); }
void CountFileStored() { g_counters.filesStored.fetch_add(1, kOrder); }
void CountBytesReceived(size_t count) { g_counters.bytesReceived.fetch_add(count, kOrder); }
void CountFailedDownload() { g_counters.failures.fetch_add(1, kOrder); }
// Takes back one CountFailedDownload, so it must come after it: the counter is unsigned, and
// subtracting from 0 would wrap to 2^64 - 1. Between the two calls a reading shows one failure
// more.
void CountRetriedTry() { g_counters.failures.fetch_sub(1, kOrder); }

// Replaces both figures instead of adding to them. The two stores are separate, so a reading in
// between pairs the new running count with the old waiting one.
void SetDownloadsInFlight(int running, int waiting) {
  g_counters.downloadsRunning.store(running, kOrder);
  g_counters.downloadsWaiting.store(waiting, kOrder);
}

void StartRefreshTally() { g_counters.refreshing.store(true, kOrder); }

void CountRefreshFound(RefreshFound found) {
  g_counters.refreshFound[static_cast<int>(found)].fetch_add(1, kOrder);
}

// Loads the figures one after another, so counts made meanwhile may show in the later ones only.
// RunTally has no initial values: a field added there is indeterminate until it is loaded here
// too.
RunTally ReadRunTally() {
  RunTally tally;
  tally.pagesRead = g_counters.pagesRead.load(kOrder);
  tally.filesStored = g_counters.filesStored.load(kOrder);
  tally.bytesReceived = g_counters.bytesReceived.load(kOrder);
  tally.failures = g_counters.failures.load(kOrder);
  tally.downloadsRunning = g_counters.downloadsRunning.load(kOrder);
  tally.downloadsWaiting = g_counters.downloadsWaiting.load(kOrder);
  tally.refreshing = g_counters.refreshing.load(kOrder);
  for (int i = 0; i < 5; ++i) tally.refreshFound[i] = g_counters.refreshFound[i].load(kOrder);
  return tally;
}

// Clears the figures one by one, so a thread still counting can leave some of them above 0.
void ResetRunTally() {
  g_counters.pagesRead.store(0, kOrder);
  g_counters.filesStored.store(0, kOrder);
  g_counters.bytesReceived.store(0, kOrder);
  g_counters.failures.store(0, kOrder);
  SetDownloadsInFlight(0, 0);
  g_counters.refreshing.store(false, kOrder);
  for (std::atomic<uint64_t>& found : g_counters.refreshFound) found.store(0, kOrder);
}

void FormatByteCount(uint64_t bytes, char* out, size_t outSize) {
  if (bytes < 1024) {
    std::snprintf(out, outSize, "%llu B", static_cast<unsigned long long>(bytes));
    return;
  }
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // From here the value is in KiB, which is why unit 0 is "KiB": 1536 bytes give 1.5.
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.95 and above would be shown as "1024.0": the next unit then.
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    // 1048575 bytes are 1023.999 KiB, so they take one more step and show as "1.0 MiB". The bound
    // on the unit ends the loop at "EiB", whatever the value.
    value /= 1024;
    ++unit;
  }
  std::snprintf(out, outSize, "%.1f %s", value, kUnits[unit]);
}

void FormatRunTime(double seconds, char* out, size_t outSize) {
  // Written as a negation so that a NaN, for which every comparison is false, becomes 0 as well.
  if (!(seconds > 0)) seconds = 0;
  // The limits lie where rounding would add a digit: 9.996 with two decimals would read "10.00",
  // so it is shown as "10.0 s", and 99.96 likewise as "100 s".
  if (seconds < 9.995) {
    std::snprintf(out, outSize, "%.2f s", seconds);
  } else if (seconds < 99.95) {
    std::snprintf(out, outSize, "%.1f s", seconds);
  } else {
    std::snprintf(out, outSize, "%.0f s", seconds);
  }
}

namespace {

// A rate of `bytesPerSecond` in bytes, its "/s" left to the message; none
// or a negative one is 0.
void FormatRate(double bytesPerSecond, char* out, size_t outSize) {
  // The test comes before the cast because converting a negative double to an unsigned type is
  // undefined. Fractions of a byte are dropped.
  uint64_t rate = bytesPerSecond > 0 ? static_cast<uint64_t>(bytesPerSecond) : 0;
  FormatByteCount(rate, out, outSize);
}

}  // namespace

void FormatSummary(const RunTally& tally, double seconds, char* out, size_t outSize) {
  char bytes[32];
  char time[32];
  char rate[32];
  FormatByteCount(tally.bytesReceived, bytes, sizeof bytes);
  FormatRunTime(seconds, time, sizeof time);
  // The rate over the whole run; a run too short to time has none.
  FormatRate(seconds > 0 ? static_cast<double>(tally.bytesReceived) / seconds : 0, rate,
             sizeof rate);
  // Stays empty outside a refresh, so the summary can take it as an argument in either case and
  // show nothing for it.
  char refresh[160] = "";
  if (tally.refreshing) {
    ReportArg found[5];
    for (int i = 0; i < 5; ++i) {
      found[i] = ReportArg::Number(static_cast<long long>(tally.refreshFound[i]));
    }
    FormatReport(Message::kSummaryRefresh, found, 5, refresh, sizeof refresh);
  }
  const ReportArg args[] = {ReportArg::Number(static_cast<long long>(tally.filesStored)),
                            ReportArg::Text(bytes, sizeof bytes),
                            ReportArg::Number(static_cast<long long>(tally.failures)),
                            ReportArg::Text(time, sizeof time),
                            ReportArg::Text(rate, sizeof rate),
                            ReportArg::Text(refresh, sizeof refresh)};
  FormatReport(Message::kSummary, args, sizeof args / sizeof args[0], out, outSize);
}

void FormatStatus(const RunTally& tally, double bytesPerSecond, bool withPool, size_t width,
                  char* out, size_t outSize) {
  // Without room for even the terminator there is nothing to write.
  if (outSize == 0) return;
  char bytes[32];
  char rate[32];
  FormatByteCount(tally.bytesReceived, bytes, sizeof bytes);
  FormatRate(bytesPerSecond, rate, sizeof rate);
  char pool[64] = "";
  if (withPool) {
    const ReportArg counts[] = {ReportArg::Number(tally.downloadsRunning),
                                ReportArg::Number(tally.downloadsWaiting)};
    FormatReport(Message::kStatusPool, counts, 2, pool, sizeof pool);
  }
  const ReportArg args[] = {ReportArg::Number(static_cast<long long>(tally.pagesRead)),
                            ReportArg::Number(static_cast<long long>(tally.filesStored)),
                            ReportArg::Text(bytes, sizeof bytes),
                            ReportArg::Text(rate, sizeof rate),
                            ReportArg::Text(pool, sizeof pool),
                            ReportArg::Number(static_cast<long long>(tally.failures))};
  size_t length =
      FormatReport(Message::kStatusLine, args, sizeof args / sizeof args[0], out, outSize);
  // With a width of 12, "3 pages read, 9 files stored" ends after "read".
  if (length > width) out[width] = '\0';
}
