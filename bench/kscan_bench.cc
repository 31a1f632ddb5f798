// Throughput of the browser-like link finder over a generated documentation
// page held in memory, and over the pages of an installed manual.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "readers/html_links.h"

namespace {

// 32 MiB. This is the size at which MakeDocumentationPage stops adding sections, not the exact
// page size: the section that crosses it is finished and the footer follows.
constexpr size_t kPageBytes = size_t{32} << 20;

// Markup in the shape of a generated reference manual: a head with its
// stylesheets and scripts, then sections of running text dense with inline
// markup, cross-references with fragments, definition lists and highlighted
// code: about one link per 275 bytes and one "<" per 27, where the Python
// 3.11 manual has one per 289 and one per 24.
std::string MakeDocumentationPage() {
  static const char* const kWords[] = {
      "the",    "of",     "and",       "to",     "in",    "is",       "a",       "that",
      "for",    "it",     "with",      "as",     "value", "on",       "be",      "at",
      "by",     "this",   "returns",   "not",    "are",   "but",      "from",    "or",
      "object", "an",     "function",  "which",  "one",   "you",      "module",  "if",
      "all",    "file",   "there",     "string", "their", "argument", "type",    "been",
      "has",    "when",   "exception", "will",   "more",  "no",       "default", "out",
      "so",     "method", "what",      "up",     "its",   "about",    "into",    "than",
      "class",  "can",    "only",      "other",  "new",   "some",     "could",   "time",
  };
  // The table holds 64 words, and the count follows it when words are added or removed.
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  std::string page;
  // The extra 8 KiB holds the section that crosses kPageBytes and the closing markup, so the
  // appends never have to move a 32 MiB string.
  page.reserve(kPageBytes + 8192);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "<title>os \xE2\x80\x94 Miscellaneous operating system interfaces</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../_static/pygments.css\" />\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"../_static/pydoctheme.css?2022.1\" />\n"
      "<script data-url_root=\"../\" id=\"documentation_options\" "
      "src=\"../_static/documentation_options.js\"></script>\n"
      "<script src=\"../_static/jquery.js\"></script>\n"
      "<script src=\"../_static/doctools.js\"></script>\n"
      "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"Search\" "
      "href=\"../_static/opensearch.xml\"/>\n"
      "<link rel=\"shortcut icon\" type=\"image/png\" href=\"../_static/py.svg\" />\n"
      "<style>\n@media only screen {\n  table.full-width-table {\n    width: 100%;\n  }\n}\n"
      "</style>\n</head>\n<body>\n<div class=\"related\" role=\"navigation\">\n";
  // The seed is a constant, so each run builds the same bytes and timings of different builds can
  // be compared.
  unsigned seed = 12345;
  unsigned counter = 0;
  // Appends whole words until at least `bytes` are added, measured from the size at the call. The
  // last word may run over: with "exception" and ".\n" as the longest step, words(60) adds 60 to
  // 70 bytes.
  const auto words = [&](size_t bytes) {
    const size_t start = page.size();
    while (page.size() - start < bytes) {
      // A linear congruential step; unsigned overflow wraps, which is well defined. The low bits
      // of such a generator repeat after short periods, so the word is picked from bit 16 up and
      // the separator from bits 8 to 11, which end a sentence about once in 16 words.
      seed = seed * 1103515245u + 12345u;
      page += kWords[(seed >> 16) % kWordCount];
      page += ((seed >> 8) & 15) == 0 ? ".\n" : " ";
    }
  };
  char buffer[512];
  // The size is tested only between sections, so no section is cut off and its tags stay balanced.
  while (page.size() < kPageBytes) {
    ++counter;
    std::snprintf(buffer, sizeof buffer,
                  "<section id=\"sec-%u\">\n<h2>Section %u<a class=\"headerlink\" "
                  "href=\"#sec-%u\" title=\"Permalink to this headline\">\xC2\xB6</a></h2>\n<p>",
                  counter, counter, counter);
    page += buffer;
    for (int sentence = 0; sentence < 4; ++sentence) {
      words(60);
      // Four numbers per section keep the targets distinct across the page: section 1 links to
      // func4 to func7, section 2 to func8 to func11.
      std::snprintf(buffer, sizeof buffer,
                    "<a class=\"reference internal\" href=\"functions.html#func%u\" "
                    "title=\"func%u\"><code class=\"xref py py-func docutils literal "
                    "notranslate\"><span class=\"pre\">func%u()</span></code></a> ",
                    counter * 4 + sentence, counter * 4 + sentence, counter * 4 + sentence);
      page += buffer;
      words(40);
      page += "<em>";
      words(12);
      page += "</em> ";
    }
    page += "</p>\n<dl class=\"py function\">\n<dt class=\"sig sig-object py\">";
    std::snprintf(buffer, sizeof buffer,
                  "<span class=\"sig-prename descclassname\"><span class=\"pre\">os.</span>"
                  "</span><span class=\"sig-name descname\"><span class=\"pre\">call%u</span>"
                  "</span><a class=\"headerlink\" href=\"#os.call%u\" title=\"Permalink\">"
                  "\xC2\xB6</a></dt>\n<dd><p>",
                  counter, counter);
    page += buffer;
    words(90);
    // One double-quoted, one unquoted and one single-quoted attribute value, so the finder meets
    // all three ways HTML writes them.
    std::snprintf(buffer, sizeof buffer,
                  "See <a class=\"reference external\" href=\"https://example.org/doc/%u\">"
                  "the reference</a> and <a class=reference href='../library/io.html'>io</a>.",
                  counter);
    page += buffer;
    page +=
        "</p>\n<div class=\"highlight-python3 notranslate\"><div class=\"highlight\"><pre>"
        "<span></span><span class=\"gp\">&gt;&gt;&gt; </span><span class=\"kn\">import</span> "
        "<span class=\"nn\">os</span>\n<span class=\"gp\">&gt;&gt;&gt; </span><span "
        "class=\"n\">os</span><span class=\"o\">.</span><span class=\"n\">getcwd</span><span "
        "class=\"p\">()</span>\n</pre></div>\n</div>\n</dd></dl>\n";
    // Sections 8, 16, 24 and so on add the rarer cases: an anchor inside a comment, which is no
    // link, and a srcset, which holds several URLs in one attribute.
    if (counter % 8 == 0) {
      page +=
          "<!-- a comment with <a href=\"not-a-link.html\"> in it -->\n"
          "<img alt=\"diagram\" src=\"../_images/diagram.png\" srcset=\"../_images/d2.png 2x, "
          "../_images/d3.png 3x\" style=\"width: 40%\" />\n";
    }
    page += "</section>\n";
  }
  // The script holds an anchor inside a string literal, markup that a browser does not read as a
  // tag. The two footer links after it are found only if the finder leaves the script at its end
  // tag.
  page +=
      "<script>\nvar s = '<a href=\"#_footnote_' + n + '\">';\n</script>\n"
      "<div class=\"footer\">&copy; <a href=\"/copyright.html\">Copyright</a> 2001-2023. "
      "<a href=\"/license.html\">History and License</a></div>\n</body>\n</html>\n";
  return page;
}

// Built at the first call and kept, since the library may run a benchmark function several times
// while it settles the iteration count.
const std::string& Page() {
  static const std::string page = MakeDocumentationPage();
  return page;
}

// The pages of the Python 3.11 manual as Debian installs it (python3.11-doc,
// which bench/compare.sh mirrors too), one after another; empty when they
// are not there.
const std::string& ManualPages() {
  static const std::string pages = [] {
    std::string all;
    std::error_code error;
    const std::filesystem::path root = "/usr/share/doc/python3.11/html";
    // The error_code overloads do not throw: a missing directory ends the loop before its first
    // step, and a failed increment ends the walk with the pages read so far.
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() != ".html") continue;
      std::ifstream in(it->path(), std::ios::binary);
      // Stream buffer iterators copy the raw bytes, blanks included. A file that cannot be opened
      // adds nothing.
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }();
  return pages;
}

// Times full passes over `page`, which the callers build before the timed loop begins, so
// generating or reading it is not measured.
void FindAllLinks(benchmark::State& state, const std::string& page) {
  if (page.empty()) {
    state.SkipWithError("no pages");
    return;
  }
  size_t links = 0;
  for (auto _ : state) {
    // Each iteration starts a new scan at the first byte, so one iteration is one pass over the
    // whole page.
    HtmlLinkScan scan;
    BeginHtmlLinkScan(&scan, page.data(), page.size());
    HtmlLink link;
    // Reset for each pass: after the loop `links` is the count of one pass, not the sum over the
    // iterations.
    links = 0;
    while (FindNextHtmlLink(&scan, &link)) {
      // Keeps the compiler from dropping the work that yields a link nobody reads.
      benchmark::DoNotOptimize(link.valueBegin);
      ++links;
    }
  }
  if (links == 0) state.SkipWithError("no links found");
  // The library divides this total by the measured time to report a rate: 10 iterations over 32
  // MiB count as 320 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  // Counted after the timed loop, so this second walk over the page costs the result nothing. The
  // two ratios show whether the generated page is still as dense in links and tags as the manual.
  size_t tags = 0;
  for (char c : page) tags += c == '<';
  state.counters["bytes_per_link"] = static_cast<double>(page.size()) / static_cast<double>(links);
  state.counters["bytes_per_lt"] = static_cast<double>(page.size()) / static_cast<double>(tags);
}

void BM_FindHtmlLinks(benchmark::State& state) { FindAllLinks(state, Page()); }
BENCHMARK(BM_FindHtmlLinks)->Unit(benchmark::kMillisecond);

// Reports an error instead of a time where the manual is not installed, and the other benchmark
// still runs.
void BM_FindHtmlLinksPythonManual(benchmark::State& state) { FindAllLinks(state, ManualPages()); }
BENCHMARK(BM_FindHtmlLinksPythonManual)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
