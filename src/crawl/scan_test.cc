#include "crawl/scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "crawl/page_residency.h"
#include "support/interrupt.h"
#include "testing/link_kind_name.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace {

using testing_support::CountMappings;
using testing_support::CountOpenFds;
using testing_support::KindName;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

// On Windows the enclosing page's input (mapped without sharing) and its
// output (open without delete sharing) can be neither removed nor rewritten
// while a nested page is processed; elsewhere they can.
#if defined(_WIN32)
constexpr bool kFilesHeldOpenAreLocked = true;
#else
constexpr bool kFilesHeldOpenAreLocked = false;
#endif

void CopyText(char (&out)[kPathSize], const std::string& text) {
  std::snprintf(out, sizeof out, "%s", text.c_str());
}

// Records every call as one line of `log`. Declines link texts that begin
// with "keep", asks for a nested page for texts listed in `pages` (input
// `dir`/in-<text>, output `dir`/out-<text>), and replaces every other text
// with the written form and the text in angle brackets.
class TestHandler : public LinkHandler, public PageStore {
 public:
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override {
    log += std::string(KindName(link->kind)) + " " + link->linkText + " @" + baseUrl + "\n";
    if (fdsAtOffer != nullptr) fdsAtOffer->push_back(CountOpenFds());
    if (mapsAtOffer != nullptr && ++offers % 100 == 0) mapsAtOffer->push_back(CountMappings());
    if (std::strncmp(link->linkText, "keep", 4) == 0) return LinkDecision::kDecline;
    if (pages.count(link->linkText) != 0) {
      std::string text = link->linkText;
      CopyText(link->page.localPath, dir + "/out-" + text);
      CopyText(link->page.inputPath, dir + "/in-" + text);
      CopyText(link->page.baseUrl, "http://site/" + text + "/");
      if (onPage) onPage(link);
      return LinkDecision::kPage;
    }
    std::snprintf(replacement, kReplacementSize, "%s=\"<%s>\"", WrittenForm(link->kind),
                  link->linkText);
    return LinkDecision::kReplace;
  }
  bool FinishLink(PendingLink* link, char* replacement) override {
    // A nested page that could not be stored leaves no output behind.
    struct stat info;
    bool stored = stat(link->page.localPath, &info) == 0 && S_ISREG(info.st_mode);
    log += std::string("finish ") + link->linkText + (stored ? " done" : " failed") + "\n";
    if (!stored) return false;
    std::snprintf(replacement, kReplacementSize, "%s=\"<%s done>\"", WrittenForm(link->kind),
                  link->linkText);
    return true;
  }
  // A page's output is written beside it with ".part" appended and renamed
  // into place when complete.
  PageOutputStart BeginPageOutput(const char* outputPath, PendingOutput*, char* tempPath,
                                  ScopedFile* file) override {
    file->Reset();  // the scan opens it by its path
    std::snprintf(tempPath, kPathSize, "%s.part", outputPath);
    if (!WriteFile(tempPath, "")) return PageOutputStart::kCannotOpen;
    ++inProgress;
    return PageOutputStart::kReady;
  }
  bool EndPageOutput(const char* outputPath, const char* tempPath, bool complete) override {
    --inProgress;
#if defined(_WIN32)
    // Windows' rename does not replace an existing file.
    return complete && MoveFileExA(tempPath, outputPath, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return complete && std::rename(tempPath, outputPath) == 0;
#endif
  }

  std::string dir;
  std::map<std::string, int> pages;
  std::string log;
  std::vector<int>* fdsAtOffer = nullptr;
  // Sampled at every 100th offer.
  std::vector<int>* mapsAtOffer = nullptr;
  int offers = 0;
  void (*onPage)(PendingLink* link) = nullptr;
  // Pages begun and not yet ended.
  int inProgress = 0;
};

class ProcessPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    handler_.dir = dir_;
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  // Writes the input of the nested page `text` and lets the handler ask for it.
  void AddPage(const std::string& text, const std::string& contents) {
    ASSERT_TRUE(WriteFile(Path("in-" + text), contents));
    handler_.pages[text] = 1;
  }
  std::string Stored(const std::string& name) {
    std::string contents;
    EXPECT_TRUE(ReadFile(Path(name), &contents)) << name;
    return contents;
  }

  testing_support::ScopedTempDir temp_{"scan_test"};
  std::string dir_;
  TestHandler handler_;
};

TEST_F(ProcessPageTest, StoresPagesByteExact) {
  const std::string a512(512, 'a');
  const std::string a513(513, 'a');
  const struct {
    const char* name;
    std::string page;
    std::string stored;
    std::string offers;  // kind and text of each offer, one per line
    bool tooLong;        // the overlong message is printed
  } kCases[] = {
      {"no keywords", "<p>plain text, she has it</p>\n", "<p>plain text, she has it</p>\n", "",
       false},
      {"case, blanks around = and a fragment", "<a href = \"sub/a.html#top\">x</a>",
       "<a HREF=\"<sub/a.html>\">x</a>", "href sub/a.html\n", false},
      {"written forms", "<body BACKGROUND=\"bg.gif\"><IMG Src=\"i.gif\">",
       "<body background=\"<bg.gif>\"><IMG SRC=\"<i.gif>\">", "background bg.gif\nsrc i.gif\n",
       false},
      {"blanks and = mixed before the value", "HREF= = \"  x\"", "HREF=\"<x>\"", "href x\n", false},
      {"keyword followed by a letter or a colon", "hrefs=\"a\" src:x SRC=\"b\"",
       "hrefs=\"a\" src:x SRC=\"<b>\"", "src b\n", false},
      {"keyword cut by the end of the page", "x backgroun", "x backgroun", "", false},
      {"keyword at the end of the page", "a href", "a href", "", false},
      {"value cut by the end of the page", "a href= =", "a href= =", "", false},
      {"value of 512 bytes", "src=\"" + a512 + "\">", "SRC=\"<" + a512 + ">\">",
       "src " + a512 + "\n", false},
      {"value of 513 bytes", "src=\"" + a513 + "\">", "src=\"" + a513 + "\">", "", true},
      {"fragment-only and empty values", "href=\"#top\" src=\"\" href=\"",
       "href=\"#top\" src=\"\" href=\"", "", false},
      {"single quotes are part of the text", "<a href='x.html'>", "<a HREF=\"<'x.html'>\">",
       "href 'x.html'\n", false},
      {"background in running text", "the background is blue\">", "the background=\"<is blue>\"\">",
       "background is blue\n", false},
      {"blank before the closing quote", "src=\" a.gif \">", "SRC=\"<a.gif >\">", "src a.gif \n",
       false},
      {"unquoted value", "<img src=a.gif width=3>", "<img SRC=\"<a.gif width=3>\">",
       "src a.gif width=3\n", false},
      {"unquoted value with a fragment", "href=a.html#frag rest\"", "HREF=\"<a.html>\"#frag rest\"",
       "href a.html\n", false},
      {"fragment without a closing quote", "href=\"a#b", "HREF=\"<a>\"#b", "href a\n", false},
      {"closing quote after the fragment", "href=\"a#b c\" d\"", "HREF=\"<a>\" d\"", "href a\n",
       false},
      {"quoted value ended by >", "<a href=\"x.html>y\"", "<a HREF=\"<x.html>\">y\"",
       "href x.html\n", false},
      {"NUL and high bytes", "\0\xe9href=\"b\0c\"\xff\x80"s, "\0\xe9HREF=\"<b>\"\0c\"\xff\x80"s,
       "href b\n", false},
      {"declined value is scanned again", "href=keepsrc=\"y\"", "href=keepSRC=\"<y>\"",
       "href keepsrc=\n"
       "src y\n",
       false},
      {"keyword inside a keyword-like word", "hhref=\"x\"", "hHREF=\"<x>\"", "href x\n", false},
      // A "#" that begins a numeric character reference belongs to the text.
      {"numeric references", "href=\"a&#45;&#x2D;&#X2d;b.html#top\">",
       "HREF=\"<a&#45;&#x2D;&#X2d;b.html>\">", "href a&#45;&#x2D;&#X2d;b.html\n", false},
      {"reference at the start of the text", "src=\"&#47;x\"", "SRC=\"<&#47;x>\"", "src &#47;x\n",
       false},
      {"a # that begins no reference", "href=\"a&#b\" href=\"a&#xg\" href=\"a#45\"",
       "HREF=\"<a&>\" HREF=\"<a&>\" HREF=\"<a>\"", "href a&\nhref a&\nhref a\n", false},
      {"reference cut by the end of the page", "href=\"a&#", "HREF=\"<a&>\"#", "href a&\n", false},
      {"hexadecimal reference cut by the end of the page", "href=a&#x", "HREF=\"<a&>\"#x",
       "href a&\n", false},
      {"reference in an unquoted value", "href=a&#35;b#c>", "HREF=\"<a&#35;b>\"#c>",
       "href a&#35;b\n", false},
  };
  // Each page also goes in after fillers of several lengths, so the keyword
  // is met at different offsets and alignments.
  for (const auto& c : kCases) {
    for (size_t fill : {0, 1, 15, 16, 17, 40, 100}) {
      std::string filler(fill, fill % 2 ? 'x' : 'B');
      std::string input = Path("in");
      std::string output = Path("out");
      ASSERT_TRUE(WriteFile(input, filler + c.page));
      handler_.log.clear();
      testing_support::CapturedReports reports;
      int result =
          ProcessPage(output.c_str(), input.c_str(), "http://site/path/", &handler_, &handler_);
      std::string printed = reports.TakeText();
      EXPECT_EQ(result, 1) << c.name << " after " << fill;
      EXPECT_EQ(Stored("out"), filler + c.stored) << c.name << " after " << fill;
      std::string offers;
      for (size_t at = 0; at < handler_.log.size();) {
        size_t end = handler_.log.find('\n', at);
        std::string line = handler_.log.substr(at, end - at);
        EXPECT_EQ(line.substr(line.rfind(" @")), " @http://site/path/") << c.name;
        offers += line.substr(0, line.rfind(" @")) + "\n";
        at = end + 1;
      }
      EXPECT_EQ(offers, c.offers) << c.name << " after " << fill;
      std::string message =
          c.tooLong ? "URL too long in file " + output + ": " + a512 + "\n" : std::string();
      EXPECT_EQ(printed, message) << c.name << " after " << fill;
    }
  }
}

// A page several times kHeldPageSize long, scanned through its view while
// what lies behind the scan is written out and let go: replaced, declined
// and nested links far apart, and a long stretch without any, come out as
// in a short page.
TEST_F(ProcessPageTest, LongPagesAreStoredByteExact) {
  AddPage("nested.html", "inner src=\"i.gif\"");
  std::string page;
  std::string stored;
  for (int n = 0; n < 40; ++n) {
    std::string filler(static_cast<size_t>(7919 * (n % 13) + 1), static_cast<char>('a' + n % 7));
    // Built by appending: g++ 12 at -O3 reports a false -Wrestrict inside
    // std::string for "literal" + std::string.
    std::string link;
    if (n == 20) {
      link = "nested.html";
    } else {
      link = n % 3 ? "p" : "keep";
      link += std::to_string(n);
      if (n % 3) link += ".html";
    }
    page.append(filler).append("<a href=\"").append(link).append("\">");
    stored += filler;
    if (link.rfind("keep", 0) == 0) {
      stored.append("<a href=\"").append(link).append("\">");
    } else if (link == "nested.html") {
      stored += "<a HREF=\"<nested.html done>\">";
    } else {
      stored.append("<a HREF=\"<").append(link).append(">\">");
    }
  }
  const std::string tail(3 * kHeldPageSize + 5, 'z');
  page += tail;
  stored += tail;
  ASSERT_TRUE(WriteFile(Path("in"), page));
  EXPECT_EQ(
      ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_),
      1);
  EXPECT_TRUE(Stored("out") == stored);
  EXPECT_EQ(Stored("out-nested.html"), "inner SRC=\"<i.gif>\"");
}

TEST_F(ProcessPageTest, OverlongLinkIsShownWithoutItsPassword) {
  std::string text = "http://user:secret@site/" + std::string(600, 'p');
  ASSERT_TRUE(WriteFile(Path("in"), "href=\"" + text + "\""));
  testing_support::CapturedReports reports;
  EXPECT_EQ(
      ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_),
      1);
  std::string printed = reports.TakeText();
  EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
  EXPECT_EQ(printed.rfind("URL too long in file " + Path("out") + ": http://user:***@site/", 0), 0u)
      << printed;
}

TEST_F(ProcessPageTest, InputOrOutputFailuresReturnZero) {
  testing_support::CapturedReports reports;
  EXPECT_EQ(ProcessPage(Path("out").c_str(), Path("missing").c_str(), "http://site/", &handler_,
                        &handler_),
            0);
  EXPECT_EQ(reports.TakeText(), "Cannot open file " + Path("missing") + " to map it\n");
  EXPECT_FALSE(PathExists(Path("out")));

  ASSERT_TRUE(WriteFile(Path("in"), "href=\"a\""));
  std::string output = Path("no-such-dir/out");
  int fdsBefore = CountOpenFds();
  EXPECT_EQ(ProcessPage(output.c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_),
            0);
  EXPECT_EQ(reports.TakeText(), "Cannot open file " + output + "\n");
  EXPECT_EQ(CountOpenFds(), fdsBefore);
  EXPECT_EQ(handler_.log, "");
}

TEST_F(ProcessPageTest, NestedPagesAreProcessedDepthFirst) {
  AddPage("p1", "x<img src=\"i.gif\">y href=\"p3\" z");
  AddPage("p2", "two");
  AddPage("p3", "deep src=\"d.gif\" end");
  ASSERT_TRUE(WriteFile(Path("in"), "A<a href=\"p1#f\" id=1>B<a HREF=p2>C src=\"r.gif\"."));
  std::vector<int> fds;
  handler_.fdsAtOffer = &fds;
  int fdsBefore = CountOpenFds();
  EXPECT_EQ(
      ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_),
      1);
  EXPECT_EQ(handler_.log,
            "href p1 @http://site/\n"
            "src i.gif @http://site/p1/\n"
            "href p3 @http://site/p1/\n"
            "src d.gif @http://site/p3/\n"
            "finish p3 done\n"
            "finish p1 done\n"
            "href p2 @http://site/\n"
            "finish p2 done\n"
            "src r.gif @http://site/\n");
  EXPECT_EQ(Stored("out"), "A<a HREF=\"<p1 done>\" id=1>B<a HREF=\"<p2 done>\">C SRC=\"<r.gif>\".");
  EXPECT_EQ(Stored("out-p1"), "x<img SRC=\"<i.gif>\">y HREF=\"<p3 done>\" z");
  EXPECT_EQ(Stored("out-p2"), "two");
  EXPECT_EQ(Stored("out-p3"), "deep SRC=\"<d.gif>\" end");
  // Each page in progress holds its output open (three levels here at
  // most), and nothing else stays open.
  for (int n : fds) EXPECT_LE(n, fdsBefore + 3);
  EXPECT_EQ(CountOpenFds(), fdsBefore);
}

// An interruption asked for while nested pages are in progress stops the
// scan after the link it came with: every page in progress ends as not
// stored, their temporary outputs are removed, nothing is printed, and the
// interruption comes back to the caller. Run in a child process, where the
// request cannot reach the other tests.
TEST_F(ProcessPageTest, AnInterruptionStopsTheScanAndIsReturned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AddPage("child", "c1 href=\"p\" href=\"stop\" c2");
  AddPage("stop", "never scanned");
  ASSERT_TRUE(WriteFile(Path("in"), "a href=\"child\" b"));
  handler_.onPage = [](PendingLink* link) {
    if (std::strcmp(link->linkText, "stop") != 0) return;
#if defined(_WIN32)
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
#else
    kill(getpid(), SIGINT);
#endif
    // Windows delivers the event on a thread of its own.
    for (int waited = 0; !InterruptRequested() && waited < 10000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto scan = [this] {
#if defined(_WIN32)
    // A console of its own, so that the event reaches this process alone.
    FreeConsole();
    AllocConsole();
#endif
    InstallInterruptHandlers();
    testing_support::CapturedReports reports;
    PageResult result =
        ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_);
    std::string printed = reports.TakeText();
    if (result != kPageInterrupted) std::_Exit(3);
    if (!printed.empty()) std::_Exit(4);
    if (handler_.inProgress != 0) std::_Exit(5);
    if (handler_.log !=
        "href child @http://site/\nhref p @http://site/child/\n"
        "href stop @http://site/child/\n") {
      std::_Exit(6);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(scan(), testing::ExitedWithCode(0), "");
  // Only the inputs are left: no output, under its own name or a temporary
  // one.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in", "in-child", "in-stop"}));
}

TEST_F(ProcessPageTest, NestedPageThatCannotBeProcessedIsDeclined) {
  handler_.pages["gone"] = 1;  // no input written for it
  AddPage("unstorable", "text");
  ASSERT_TRUE(WriteFile(Path("in"), "1 href=\"gone\" 2 href=\"unstorable\" 3"));
  // The nested output of "unstorable" lies in a directory that does not exist.
  handler_.onPage = [](PendingLink* link) {
    if (std::strcmp(link->linkText, "unstorable") == 0) {
      std::strcat(link->page.localPath, "/x");
    }
  };
  testing_support::CapturedReports reports;
  EXPECT_EQ(
      ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_),
      1);
  EXPECT_EQ(reports.TakeText(), "Cannot open file " + Path("in-gone") + " to map it\n" +
                                    "Cannot open file " + Path("out-unstorable") + "/x\n");
  EXPECT_EQ(handler_.log,
            "href gone @http://site/\n"
            "finish gone failed\n"
            "href unstorable @http://site/\n"
            "finish unstorable failed\n");
  EXPECT_EQ(Stored("out"), "1 href=\"gone\" 2 href=\"unstorable\" 3");
}

// The enclosing page's input sits beside the nested one.
std::string EnclosingInput(const PendingLink* link) {
  std::string input = link->page.inputPath;
  return input.substr(0, input.rfind('/')) + "/in";
}

TEST_F(ProcessPageTest, EnclosingOutputRemovedDuringNestedPageIsNotStoredAsItsTail) {
  AddPage("child", "c");
  ASSERT_TRUE(WriteFile(Path("in"), "before href=\"child\" after"));
  // The enclosing page's output, still under its temporary name.
  handler_.onPage = [](PendingLink* link) {
    std::string output = link->page.localPath;
    unlink((output.substr(0, output.rfind('/')) + "/out.part").c_str());
  };
  testing_support::CapturedReports reports;
  int result =
      ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_);
  std::string printed = reports.TakeText();
  EXPECT_EQ(Stored("out-child"), "c");
  if (kFilesHeldOpenAreLocked) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Stored("out"), "before HREF=\"<child done>\" after");
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Cannot write file " + Path("out") + "\n");
  EXPECT_FALSE(PathExists(Path("out")));
}

TEST_F(ProcessPageTest, EnclosingPageWhoseInputChangesIsRemoved) {
  static const struct {
    const char* name;
    void (*change)(PendingLink* link);
    bool unmappable;
  } kCases[] = {
      {"removed", [](PendingLink* link) { unlink(EnclosingInput(link).c_str()); }, true},
      {"shortened", [](PendingLink* link) { WriteFile(EnclosingInput(link), "x"); }, false},
  };
  for (const auto& c : kCases) {
    AddPage("child", "c");
    ASSERT_TRUE(WriteFile(Path("in"), "before href=\"child\" after"));
    handler_.log.clear();
    handler_.onPage = c.change;
    testing_support::CapturedReports reports;
    int result =
        ProcessPage(Path("out").c_str(), Path("in").c_str(), "http://site/", &handler_, &handler_);
    std::string printed = reports.TakeText();
    EXPECT_EQ(handler_.log, "href child @http://site/\nfinish child done\n") << c.name;
    EXPECT_EQ(Stored("out-child"), "c") << c.name;
    if (kFilesHeldOpenAreLocked) {
      EXPECT_EQ(result, 1) << c.name;
      EXPECT_EQ(printed, "") << c.name;
      EXPECT_EQ(Stored("out"), "before HREF=\"<child done>\" after") << c.name;
      EXPECT_EQ(Stored("in"), "before href=\"child\" after") << c.name;
      continue;
    }
    EXPECT_EQ(result, 0) << c.name;
    std::string expected = c.unmappable ? "Cannot open file " + Path("in") + " to map it\n" : "";
    expected += "Cannot write file " + Path("out") + "\n";
    EXPECT_EQ(printed, expected) << c.name;
    EXPECT_FALSE(PathExists(Path("out"))) << c.name;
  }
}

TEST_F(ProcessPageTest, LongChainNestsWithBoundedResources) {
#if defined(_WIN32)
  // Counting the mappings walks the address space at every level, which is
  // slow under Wine; a tenth of the depth still shows whether they grow.
  const int kDepth = 2000;
#else
  const int kDepth = 20000;
#endif
  for (int k = 0; k < kDepth; ++k) {
    std::string next = std::to_string(k + 1);
    std::string page = "page " + std::to_string(k);
    if (k + 1 < kDepth) page += " href=\"" + next + "\"";
    page += " end";
    ASSERT_TRUE(WriteFile(Path("in-" + std::to_string(k)), page));
    handler_.pages[next] = 1;
  }
  std::vector<int> fds;
  std::vector<int> maps;
  handler_.fdsAtOffer = &fds;
  handler_.mapsAtOffer = &maps;
  int fdsBefore = CountOpenFds();
  EXPECT_EQ(ProcessPage(Path("out-0").c_str(), Path("in-0").c_str(), "http://site/", &handler_,
                        &handler_),
            1);
  ASSERT_EQ(fds.size(), static_cast<size_t>(kDepth - 1));
  // The outermost pages keep their output open, the deeper ones none. Wine
  // reports no handle count (-1); the descriptors are checked where they can
  // be counted.
  if (fdsBefore >= 0) {
    for (int n : fds) ASSERT_LE(n, fdsBefore + static_cast<int>(kOpenEnclosingPages) + 1);
  }
  // Only the innermost page is mapped: the count may drift with the heap,
  // but one mapping kept per level would add thousands.
  ASSERT_FALSE(maps.empty());
  for (int n : maps) ASSERT_LE(n, maps.front() + 200) << "mappings grow with the depth";
  for (int k = 0; k < kDepth; ++k) {
    std::string expected = "page " + std::to_string(k);
    if (k + 1 < kDepth) expected += " HREF=\"<" + std::to_string(k + 1) + " done>\"";
    expected += " end";
    ASSERT_EQ(Stored("out-" + std::to_string(k)), expected) << k;
  }
}

#if !defined(_WIN32)
// Runs ProcessPage of `in` into `out` in a child process that cannot write
// files larger than 64 KiB. Returns what the child printed; `*childResult`
// is ProcessPage's result and `*childLog` the handler's log.
std::string ProcessWithSizeLimit(const std::string& dir, TestHandler* handler, int* childResult,
                                 std::string* childLog) {
  std::string output = dir + "/out";
  std::string input = dir + "/in";
  std::string logPath = dir + "/child-log";
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 1 << 16;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    int result = ProcessPage(output.c_str(), input.c_str(), "http://site/", handler, handler);
    std::fflush(stdout);
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    _exit(WriteFile(logPath, handler->log) ? 10 + result : 3);
  }
  close(pipeFds[1]);
  std::string printed;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) printed.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  *childResult = WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
  ReadFile(logPath, childLog);
  unlink(logPath.c_str());
  return printed;
}

#else
// Windows has no limit on a process's file size to make a write fail.
std::string ProcessWithSizeLimit(const std::string&, TestHandler*, int*, std::string*) {
  return "";
}
#endif

std::string LargePage() {
  std::string page;
  while (page.size() < (1 << 20)) page += "<p>text <a href=\"keep.html\">link</a></p>\n";
  return page;
}

TEST_F(ProcessPageTest, OutputThatCannotBeWrittenIsReportedAndRemoved) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no per-process file size limit to make the write fail";
#endif
  ASSERT_TRUE(WriteFile(Path("in"), LargePage()));
  int result;
  std::string log;
  std::string printed = ProcessWithSizeLimit(dir_, &handler_, &result, &log);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Cannot write file " + Path("out") + "\n");
  EXPECT_FALSE(PathExists(Path("out")));
}

TEST_F(ProcessPageTest, NestedOutputThatCannotBeWrittenCountsAsNotProcessed) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no per-process file size limit to make the write fail";
#endif
  AddPage("big", LargePage());
  ASSERT_TRUE(WriteFile(Path("in"), "small href=\"big\" page"));
  int result;
  std::string log;
  std::string printed = ProcessWithSizeLimit(dir_, &handler_, &result, &log);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed, "Cannot write file " + Path("out-big") + "\n");
  EXPECT_EQ(log.substr(0, 23), "href big @http://site/\n");
  EXPECT_EQ(log.substr(log.size() - 18), "finish big failed\n");
  EXPECT_FALSE(PathExists(Path("out-big")));
  EXPECT_EQ(Stored("out"), "small href=\"big\" page");
}

}  // namespace
