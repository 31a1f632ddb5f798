// What the run has done so far: counters that the status line and the
// summary at the end read. Any thread may count; each counter is an atomic
// of its own, so a reading may be a moment behind but never torn.
#pragma once

#include <cstddef>
#include <cstdint>

// One reading of the counters.
struct RunTally {
  uint64_t pagesRead;      // pages downloaded and being scanned or scanned (the starting page too)
  uint64_t filesStored;    // every file moved into place, pages included
  uint64_t bytesReceived;  // body bytes received, whether stored or not
  uint64_t failures;       // downloads that failed
  int downloadsRunning;    // transfers in progress (with -j)
  int downloadsWaiting;    // downloads queued or finished, not yet taken (with -j)
  bool refreshing;         // the run refreshes a copy (-u)
  // What the refresh found of each file, in the order of RefreshFound.
  uint64_t refreshFound[5];
};

// What a refresh finds of a file, in the order of its report.
enum class RefreshFound { kUnchanged, kChanged, kNew, kFailed, kGone };

// A page whose scan begins.
void CountPageRead();
void CountFileStored();
void CountBytesReceived(size_t count);
void CountFailedDownload();
// A failed try that another try of the same download follows: the fetch
// counted it as a failed download, which it is not.
void CountRetriedTry();
// The download pool's counts, as they stand now.
void SetDownloadsInFlight(int running, int waiting);
// The run refreshes a copy: the summary shows what it found.
void StartRefreshTally();
void CountRefreshFound(RefreshFound found);

RunTally ReadRunTally();
// Sets every counter to 0 (tests).
void ResetRunTally();

// "12 B", "1023 B", "1.5 KiB", "20.0 MiB", "3.2 GiB": `bytes` in the largest
// binary unit it reaches, with one decimal from KiB on; cut to `outSize`.
void FormatByteCount(uint64_t bytes, char* out, size_t outSize);

// Seconds with two decimals below 10 s, one below 100 s, none above
// ("0.25 s", "12.5 s", "734 s"); negative times count as 0.
void FormatRunTime(double seconds, char* out, size_t outSize);

// The summary that ends a run, its line feed included: files stored, bytes,
// failures, the time taken and the average rate, as in
// "Files stored: 9, bytes: 12.1 KiB, failures: 0, time: 0.21 s, average rate: 57.6 KiB/s";
// in a refresh, then what it found, as in ", refreshed: 4 unchanged,
// 1 changed, 0 new, 0 failed, 0 gone".
void FormatSummary(const RunTally& tally, double seconds, char* out, size_t outSize);

// The status line's text: pages read and files stored, bytes, the current
// rate, the downloads running and waiting (when `withPool`) and the
// failures so far, as in "12 pages read, 40 files stored, 1.2 MiB,
// 350.0 KiB/s, 3 running, 5 waiting, 0 failed" (one line); cut to at most
// `width` characters (and to `outSize`).
void FormatStatus(const RunTally& tally, double bytesPerSecond, bool withPool, size_t width,
                  char* out, size_t outSize);
