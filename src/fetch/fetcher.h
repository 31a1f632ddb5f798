// The page fetcher: downloads one URL into one local file.
#pragma once

#include <cstddef>

// Internet agent name sent as the User-Agent.
constexpr const char kAgentName[] = "KivInternet";
// Size of the work buffer and of every body block.
constexpr size_t kWorkBufferSize = 16384;

// Downloads `url` into `outputPath`, with Basic authorization when both
// `userName` and `password` are given and through `proxy` when it is not
// nullptr (even when empty). Prints the progress line and every failure.
// Returns 1 when a non-empty body was received and stored whole, else 0.
int FetchUrl(const char* url, const char* outputPath, const char* userName, const char* password,
             const char* proxy);

// Standard Base64 of the bytes of `text` into `out`, "=" padded and
// NUL-ended; `out` must hold 4 * ceil(strlen(text) / 3) + 1 bytes.
void EncodeBase64(const char* text, char* out);

// Prints "%s\n%i - %s\n" with `callName`, and the error number and text the
// internet layer recorded for the call that failed last.
void ReportInternetError(const char* callName);

// What the crawl downloads through; the network implementation calls
// FetchUrl, tests substitute canned pages.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual int Fetch(const char* url, const char* outputPath, const char* userName,
                    const char* password, const char* proxy) = 0;
};

class NetworkPageSource : public PageSource {
 public:
  int Fetch(const char* url, const char* outputPath, const char* userName, const char* password,
            const char* proxy) override {
    return FetchUrl(url, outputPath, userName, password, proxy);
  }
};
