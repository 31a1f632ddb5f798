/*
 * Checks the tally in three steps: the size and time formats at their rounding limits, the summary
 * and status texts built from a hand-made RunTally, and the shared counters under several writing
 * threads. The first two tests never touch the counters. The last one does, and as they are shared
 * by the whole process it resets them before it starts and again at its end.
 */
#include "support/run_tally.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RunTally, SizesAndTimesAreShownInTheirLargestUnit) {
  static const struct {
    uint64_t bytes;
    const char* shown;
  } kSizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // Just below a unit would round up to 1024.0 of the smaller one.
      {1024 * 1024 - 1, "1.0 MiB"},
      {20 * 1024 * 1024 + 1024 * 1024 / 2, "20.5 MiB"},
      {3ull << 30, "3.0 GiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& c : kSizes) {
    char out[32];
    FormatByteCount(c.bytes, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.bytes;
  }
  static const struct {
    double seconds;
    const char* shown;
  } kTimes[] = {
      {-1, "0.00 s"},    {0, "0.00 s"},     {0.254, "0.25 s"}, {9.994, "9.99 s"},
      {9.996, "10.0 s"}, {99.94, "99.9 s"}, {99.96, "100 s"},  {734.4, "734 s"},
  };
  // The pairs 9.994 and 9.996, and 99.94 and 99.96, lie on either side of the points where a
  // decimal is dropped.
  for (const auto& c : kTimes) {
    char out[32];
    FormatRunTime(c.seconds, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.seconds;
  }
}

TEST(RunTally, SummaryAndStatusLineShowTheCounts) {
  // In field order: 3 pages, 9 files, 12390 bytes, 1 failure, 2 running, 5 waiting, no refresh.
  RunTally tally = {3, 9, 12390, 1, 2, 5, false, {}};
  char out[256];
  // 12390 bytes in 0.21 s are 59000 bytes a second, or 57.6 KiB.
  FormatSummary(tally, 0.21, out, sizeof out);
  EXPECT_STREQ(out,
               "Files stored: 9, bytes: 12.1 KiB, failures: 1, time: 0.21 s, average rate: 57.6 "
               "KiB/s\n");
  // A run too short to time has no rate.
  FormatSummary(tally, 0, out, sizeof out);
  EXPECT_STREQ(
      out, "Files stored: 9, bytes: 12.1 KiB, failures: 1, time: 0.00 s, average rate: 0 B/s\n");
  // A refresh adds what it found, on the same line; its largest counts fit.
  RunTally refresh = tally;
  refresh.refreshing = true;
  // In the order of RefreshFound. The last is the largest value that a long long holds, the type
  // the summary casts its counts to.
  const uint64_t found[] = {4, 1, 0, 2, ~0ull >> 1};
  std::memcpy(refresh.refreshFound, found, sizeof found);
  FormatSummary(refresh, 0.21, out, sizeof out);
  EXPECT_STREQ(out,
               "Files stored: 9, bytes: 12.1 KiB, failures: 1, time: 0.21 s, average rate: 57.6 "
               "KiB/s, refreshed: 4 unchanged, 1 changed, 0 new, 2 failed, 9223372036854775807 "
               "gone\n");

  // Without the pool the 2 running and 5 waiting must not appear, though the tally has them.
  FormatStatus(tally, 2048, false, 200, out, sizeof out);
  EXPECT_STREQ(out, "3 pages read, 9 files stored, 12.1 KiB, 2.0 KiB/s, 1 failed");
  FormatStatus(tally, 2048, true, 200, out, sizeof out);
  EXPECT_STREQ(out,
               "3 pages read, 9 files stored, 12.1 KiB, 2.0 KiB/s, 2 running, 5 waiting, 1 failed");
  // Cut to the terminal's width.
  FormatStatus(tally, 2048, true, 12, out, sizeof out);
  EXPECT_STREQ(out, "3 pages read");
}

TEST(RunTally, CountsFromManyThreadsAddUp) {
  ResetRunTally();
  constexpr int kThreads = 4;
  // Divisible by both 2 and 5, so the page and refresh counts come out exact: 4 threads count 4000
  // pages and 1600 of each refresh result.
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        CountBytesReceived(3);
        CountFailedDownload();
        CountFileStored();
        if (i % 2 == 0) CountPageRead();
        CountRefreshFound(static_cast<RefreshFound>(i % 5));
        SetDownloadsInFlight(t, i);
        // Read while others write.
        (void)ReadRunTally();
      }
    });
  }
  // Joining makes all the threads' relaxed counts visible to the reading that follows.
  for (std::thread& thread : threads) thread.join();
  RunTally tally = ReadRunTally();
  EXPECT_EQ(tally.bytesReceived, 3u * kThreads * kEach);
  EXPECT_EQ(tally.failures, static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(tally.filesStored, static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(tally.pagesRead, static_cast<uint64_t>(kThreads * kEach / 2));
  // Whichever thread stored last, its last value was 1999. The running count depends on which
  // thread that was, so it is not checked.
  EXPECT_EQ(tally.downloadsWaiting, kEach - 1);
  for (uint64_t found : tally.refreshFound)
    EXPECT_EQ(found, static_cast<uint64_t>(kThreads * kEach / 5));
  // Counting refresh results does not by itself mark the run as a refresh; only StartRefreshTally
  // does.
  EXPECT_FALSE(tally.refreshing);
  StartRefreshTally();
  EXPECT_TRUE(ReadRunTally().refreshing);
  ResetRunTally();
  tally = ReadRunTally();
  EXPECT_EQ(tally.bytesReceived + tally.failures + tally.filesStored + tally.pagesRead, 0u);
  EXPECT_FALSE(tally.refreshing);
  for (uint64_t found : tally.refreshFound) EXPECT_EQ(found, 0u);
}

}  // namespace
