#include "support/status_line.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/console.h"
#include "support/run_tally.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the figures change.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// The current rate is taken over the last this many redraws (2 s).
constexpr int kRateSamples = 8;
// A line of standard output held until it is whole; beyond this it goes
// out as it is, and the status line waits for the line's end.
constexpr size_t kHeldSize = 16384;
// A status line longer than the terminal is wide would wrap.
constexpr size_t kLongestStatus = 200;
constexpr int kAssumedColumns = 80;

struct StatusState {
  std::mutex mutex;  // guards everything below but the atomics
  std::condition_variable wake;
  std::thread thread;
  // Read by the thread that ends an interrupted run too.
  std::atomic<bool> started{false};
  bool finished = false;
  bool stopping = false;
  bool withPool = false;
  Clock::time_point start;
  std::atomic<bool> shares{false};

  // What is on the screen: the status text drawn, 0 when none.
  size_t drawnLength = 0;
  // The status text to draw.
  char text[kLongestStatus + 1] = "";
  // Standard output written out but for its line's end: the status line
  // stays away until that comes.
  bool midLine = false;
  char held[kHeldSize];
  size_t heldLength = 0;

  struct Sample {
    Clock::time_point when;
    uint64_t bytes;
  };
  Sample samples[kRateSamples];
  int sampleCount = 0;
  int nextSample = 0;
};

StatusState g_status;

void WriteStandardError(const char* text, size_t length) {
  std::fwrite(text, 1, length, stderr);
}

void WriteSpaces(size_t count) {
  static const char kSpaces[] = "                                ";
  for (; count > 0;) {
    size_t part = count < sizeof kSpaces - 1 ? count : sizeof kSpaces - 1;
    WriteStandardError(kSpaces, part);
    count -= part;
  }
}

// With the mutex held: takes the status line off the screen, the cursor
// back at the start of its line.
void ClearLocked(StatusState& s) {
  if (s.drawnLength == 0) return;
  WriteStandardError("\r", 1);
  WriteSpaces(s.drawnLength);
  WriteStandardError("\r", 1);
  std::fflush(stderr);
  s.drawnLength = 0;
}

// With the mutex held: draws the status text over what is drawn, unless a
// line of standard output is still open or the run has finished.
void DrawLocked(StatusState& s) {
  if (s.finished || s.midLine || s.text[0] == '\0') return;
  size_t length = std::strlen(s.text);
  WriteStandardError("\r", 1);
  WriteStandardError(s.text, length);
  if (s.drawnLength > length) WriteSpaces(s.drawnLength - length);
  std::fflush(stderr);
  // The cells past the text are blank now.
  if (s.drawnLength < length) s.drawnLength = length;
}

// With the mutex held: the bytes received per second over the last samples.
double CurrentRateLocked(StatusState& s, Clock::time_point now, uint64_t bytes) {
  StatusState::Sample& slot = s.samples[s.nextSample];
  double rate = 0;
  if (s.sampleCount > 0) {
    // The oldest sample kept is the one about to be replaced when all are
    // taken, else the first.
    const StatusState::Sample& oldest = s.sampleCount == kRateSamples ? slot : s.samples[0];
    double seconds = std::chrono::duration<double>(now - oldest.when).count();
    if (seconds > 0) rate = static_cast<double>(bytes - oldest.bytes) / seconds;
  }
  slot = {now, bytes};
  s.nextSample = (s.nextSample + 1) % kRateSamples;
  if (s.sampleCount < kRateSamples) ++s.sampleCount;
  return rate;
}

void RedrawLoop() {
  StatusState& s = g_status;
  std::unique_lock<std::mutex> lock(s.mutex);
  CurrentRateLocked(s, s.start, 0);
  while (!s.stopping) {
    s.wake.wait_for(lock, kRedrawInterval, [&s] { return s.stopping; });
    if (s.stopping) break;
    RunTally tally = ReadRunTally();
    double rate = CurrentRateLocked(s, Clock::now(), tally.bytesReceived);
    int columns = StandardErrorColumns();
    if (columns <= 0) columns = kAssumedColumns;
    // The last column is left free: writing there wraps on some terminals.
    size_t width = static_cast<size_t>(columns - 1);
    if (width > kLongestStatus) width = kLongestStatus;
    FormatStatus(tally, rate, s.withPool, width, s.text, sizeof s.text);
    DrawLocked(s);
  }
}

// With the mutex held: writes out the held line of standard output and
// `length` bytes of `text` after it, the status line cleared first.
void WriteOutLocked(StatusState& s, const char* text, size_t length) {
  ClearLocked(s);
  if (s.heldLength > 0) std::fwrite(s.held, 1, s.heldLength, stdout);
  s.heldLength = 0;
  if (length > 0) std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

}  // namespace

void StartRunProgress(bool withPool) {
  StatusState& s = g_status;
  if (s.started.load()) return;
  s.withPool = withPool;
  s.start = Clock::now();
  s.started.store(true);
  if (!StandardErrorIsTerminal()) return;
  std::fflush(stdout);
  s.shares.store(StandardOutputIsTerminal());
  s.thread = std::thread(RedrawLoop);
}

bool StatusLineSharesTerminal() { return g_status.shares.load(); }

void WriteBesideStatusLine(const char* text, size_t length) {
  StatusState& s = g_status;
  std::lock_guard<std::mutex> lock(s.mutex);
  bool endsLine = length > 0 && text[length - 1] == '\n';
  if (!endsLine && length <= kHeldSize - s.heldLength) {
    // Part of a line: held while it fits, the status line left in place.
    std::memcpy(s.held + s.heldLength, text, length);
    s.heldLength += length;
    return;
  }
  WriteOutLocked(s, text, length);
  s.midLine = !endsLine;
  DrawLocked(s);
}

void FlushBesideStatusLine() {
  StatusState& s = g_status;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.heldLength > 0) s.midLine = true;
  WriteOutLocked(s, nullptr, 0);
}

void FinishRunProgress() {
  StatusState& s = g_status;
  if (!s.started.load()) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.finished) return;
    s.finished = true;
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id()) s.thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    WriteOutLocked(s, nullptr, 0);
    s.shares.store(false);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - s.start).count();
  char summary[512];
  FormatSummary(ReadRunTally(), seconds, summary, sizeof summary);
  WriteStandardError(summary, std::strlen(summary));
  std::fflush(stderr);
}
