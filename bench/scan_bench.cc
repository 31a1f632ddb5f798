// Throughput of the page scan over a large page held in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawl/scan.h"

namespace {

// 64 MiB as a lower bound: MakePage finishes the paragraph and link that cross it, then closes the
// document.
constexpr size_t kPageBytes = size_t{64} << 20;

// The page's output goes straight to its output path: the scan is measured,
// not the move of a finished page into place.
class DirectOutputHandler : public LinkHandler, public PageStore {
 public:
  // Hands out the output path itself as the temporary path. For "/dev/null" this means that the
  // device is written directly, and no finished file has to be renamed over it.
  PageOutputStart BeginPageOutput(const char* outputPath, PendingOutput*, char* tempPath,
                                  ScopedFile* file) override {
    file->Reset();
    std::snprintf(tempPath, kPathSize, "%s", outputPath);
    return PageOutputStart::kReady;
  }
  // The data is already where it belongs, so there is nothing to move, and the caller's `complete`
  // is passed back as the result.
  bool EndPageOutput(const char*, const char*, bool complete) override { return complete; }
};

// Turns down every link without touching the replacement buffer, which leaves the cost of finding
// links and copying the page.
class DecliningHandler : public DirectOutputHandler {
 public:
  LinkDecision HandleLink(PendingLink*, const char*, char*) override {
    return LinkDecision::kDecline;
  }
  bool FinishLink(PendingLink*, char*) override { return false; }
};

// Replaces every link by its attribute and its own link text in double quotes. This adds the cost
// of formatting and writing a replacement for each link, and the targets in the page stay the
// same.
class ReplacingHandler : public DirectOutputHandler {
 public:
  LinkDecision HandleLink(PendingLink* link, const char*, char* replacement) override {
    std::snprintf(replacement, kReplacementSize, "%s=\"%s\"", WrittenForm(link->kind),
                  link->linkText);
    return LinkDecision::kReplace;
  }
  bool FinishLink(PendingLink*, char*) override { return false; }
};

// Running text and markup of a typical page, with about one link value per
// 500 bytes and common words, a few of which begin like a keyword ("she",
// "has", "back", "base", "script").
std::string MakePage() {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "to",      "in",    "is",     "was",     "that",
      "for",     "it",      "with",    "as",      "his",   "on",     "be",      "at",
      "by",      "this",    "had",     "not",     "are",   "but",    "from",    "or",
      "have",    "an",      "they",    "which",   "one",   "you",    "were",    "her",
      "all",     "she",     "there",   "would",   "their", "we",     "him",     "been",
      "has",     "when",    "who",     "will",    "more",  "no",     "if",      "out",
      "so",      "said",    "what",    "up",      "its",   "about",  "into",    "than",
      "them",    "can",     "only",    "other",   "new",   "some",   "could",   "time",
      "these",   "two",     "may",     "then",    "do",    "first",  "any",     "my",
      "now",     "such",    "like",    "our",     "over",  "man",    "me",      "even",
      "most",    "made",    "after",   "also",    "did",   "many",   "before",  "must",
      "through", "back",    "years",   "where",   "much",  "your",   "way",     "well",
      "down",    "should",  "because", "each",    "just",  "those",  "people",  "how",
      "too",     "little",  "state",   "good",    "very",  "make",   "world",   "still",
      "search",  "server",  "browser", "site",    "page",  "shared", "history", "section",
      "base",    "balance", "border",  "between", "shows", "script", "heard",   "backed"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  // The forms vary what a scanner has to cope with: upper and lower case, blanks around "=", a
  // fragment, an absolute URL. Each string must hold exactly one %u, since the snprintf below
  // passes exactly one argument.
  static const char* const kLinks[] = {
      "<a href=\"sub/page%u.html#top\">next</a> ",
      "<IMG SRC=\"images/pic%u.gif\" alt=\"x\"> ",
      "<td background=\"bg/tile%u.jpg\">",
      "<A HREF = \"http://site/path/doc%u.html\">doc</A> ",
      "<script src=\"/js/app%u.js\"></script>\n",
  };
  std::string page;
  // The margin covers the last paragraph, its link and the closing tags, so the string does not
  // have to grow at the end.
  page.reserve(kPageBytes + 4096);
  page += "<html><head><title>Bench</title></head><body bgcolor=\"#ffffff\">\n";
  unsigned seed = 12345;
  unsigned counter = 0;
  while (page.size() < kPageBytes) {
    page += "<p class=\"text\">";
    // Measured from behind the opening tag, so the 480 bytes count text only; the last word may
    // run past them.
    size_t paragraph = page.size();
    while (page.size() - paragraph < 480) {
      // The seed starts from a constant and wraps as unsigned arithmetic does, so every run scans
      // the same bytes.
      seed = seed * 1103515245u + 12345u;
      page += kWords[(seed >> 16) % kWordCount];
      page += ((seed >> 8) & 15) == 0 ? ".\n" : " ";
    }
    page += "</p>\n";
    char link[128];
    // The forms take turns while the number keeps rising: counter 7 picks index 2 and gives
    // "bg/tile7.jpg".
    std::snprintf(link, sizeof link, kLinks[counter % 5], counter);
    page += link;
    ++counter;
  }
  page += "</body></html>\n";
  return page;
}

// Owns the two files on disk: the constructor writes the input page, and the destructor removes
// both. The page string is freed when the constructor ends; only its size is kept, for the
// throughput figure.
struct BenchFiles {
  std::string input;
  std::string output;
  size_t size = 0;
  BenchFiles() {
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the file would land in the root directory.
    input = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
            "/scan_bench_XXXXXX";
    // mkstemp overwrites the six X characters in place, so `input` must be writable and names the
    // real file afterwards.
    int fd = mkstemp(input.data());
    if (fd < 0) std::abort();
    std::string page = MakePage();
    // One write has to take the whole page. A short write aborts as well, since a truncated input
    // would make the reported throughput wrong.
    if (write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) std::abort();
    close(fd);
    output = input + ".out";
    size = page.size();
  }
  ~BenchFiles() {
    unlink(input.c_str());
    // The output need not exist, for example when only the /dev/null benchmarks ran; the failed
    // unlink is then ignored.
    unlink(output.c_str());
  }
};

// The files are made on first use, shared by all benchmarks of the process, and removed when the
// static is destroyed at normal exit.
BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

// Runs ProcessPage over the shared input once per iteration. The handler is passed twice because
// it plays both roles, link handler and page store. A null `output` selects the temporary output
// file.
void RunScan(benchmark::State& state, DirectOutputHandler* handler, const char* output = nullptr,
             PageScanner scanner = PageScanner::kKeywords) {
  // Fetched before the loop, so that the first benchmark does not time the making of the page.
  BenchFiles& files = Files();
  if (output == nullptr) output = files.output.c_str();
  for (auto _ : state) {
    int result =
        ProcessPage(output, files.input.c_str(), "http://site/path/", handler, handler, scanner);
    // Any result but 1 marks the benchmark as failed, so a scan that gave up early is not reported
    // as a fast one.
    if (result != 1) state.SkipWithError("ProcessPage failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(files.size));
}

void BM_ScanDeclining(benchmark::State& state) {
  DecliningHandler handler;
  RunScan(state, &handler);
}
BENCHMARK(BM_ScanDeclining)->Unit(benchmark::kMillisecond);

void BM_ScanReplacing(benchmark::State& state) {
  ReplacingHandler handler;
  RunScan(state, &handler);
}
BENCHMARK(BM_ScanReplacing)->Unit(benchmark::kMillisecond);

// The same scans with the output thrown away: what the scan itself costs,
// without the file system's share of writing the stored page.
void BM_ScanDecliningToDevNull(benchmark::State& state) {
  DecliningHandler handler;
  RunScan(state, &handler, "/dev/null");
}
BENCHMARK(BM_ScanDecliningToDevNull)->Unit(benchmark::kMillisecond);

void BM_ScanReplacingToDevNull(benchmark::State& state) {
  ReplacingHandler handler;
  RunScan(state, &handler, "/dev/null");
}
BENCHMARK(BM_ScanReplacingToDevNull)->Unit(benchmark::kMillisecond);

// The same page read as a browser reads it (-k): the tokenizer finds the
// links, the handler gets the whole value of each.
void BM_MarkupScanDeclining(benchmark::State& state) {
  DecliningHandler handler;
  // The null output stands for the default file; it is written out only because the scanner
  // argument comes after it.
  RunScan(state, &handler, nullptr, PageScanner::kMarkup);
}
BENCHMARK(BM_MarkupScanDeclining)->Unit(benchmark::kMillisecond);

void BM_MarkupScanDecliningToDevNull(benchmark::State& state) {
  DecliningHandler handler;
  // Set against the declining keyword scan to /dev/null, this shows the difference between the two
  // scanners with the same handler and output.
  RunScan(state, &handler, "/dev/null", PageScanner::kMarkup);
}
BENCHMARK(BM_MarkupScanDecliningToDevNull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
