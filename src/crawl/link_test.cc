#include "crawl/link.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crawl/page_residency.h"
#include "crawl/scan.h"
#include "gtest/gtest.h"
#include "support/file_services.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::CountOpenFds;
using testing_support::IsDirectory;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr char kRoot[] = "http://site/path/";

// Every path below `dir` whose name begins with "vdl".
void FindTempFiles(const std::string& dir, std::vector<std::string>* found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    if (name.compare(0, 3, "vdl") == 0) found->push_back(path);
    if (IsDirectory(path)) FindTempFiles(path, found);
  }
  closedir(d);
}

// True on Windows for a local name with a character that Windows file names
// cannot hold (such as "?" or "\""): storing it fails there with a message.
bool WindowsForbids(const char* name) {
  return kDirectorySeparator == '\\' && std::strpbrk(name, "?\"<>|*") != nullptr;
}

// Serves canned pages by URL and records every request.
class FakeSource : public PageSource {
 public:
  FetchResult Fetch(const char* url, FileHandle file, const char* outputPath, char* mediaType,
                    MappedFile* held, FetchedDetails* details) override {
    if (details != nullptr) {
      auto date = modified.find(url);
      details->modified = date != modified.end() ? date->second : -1;
      std::snprintf(details->finalUrl, sizeof details->finalUrl, "%s", url);
    }
    auto type = mediaTypes.find(url);
    std::snprintf(mediaType, kMediaTypeSize, "%s",
                  type != mediaTypes.end() ? type->second.c_str() : "");
    fetched.push_back(url);
    outputPaths.push_back(outputPath);
    if (beforeAnswer) beforeAnswer(url);
    std::string body;
    auto page = pages.find(url);
    if (page != pages.end()) {
      body = page->second;
    } else if (!route || !route(url, &body)) {
      return FetchResult::kFailed;
    }
    if (body.empty()) return FetchResult::kFailed;
    // Short bodies are held in memory when asked, as the network source
    // holds them.
    if (held != nullptr && body.size() <= kHeldPageSize) {
      unsigned char* bytes = new unsigned char[body.size()];
      std::memcpy(bytes, body.data(), body.size());
      HoldBytes(bytes, body.size(), held);
      return FetchResult::kStored;
    }
    return WriteFileBytes(file, body.data(), body.size()) ? FetchResult::kStored
                                                          : FetchResult::kFailed;
  }

  std::map<std::string, std::string> pages;
  // The Content-Type each URL's response names; none for the others.
  std::map<std::string, std::string> mediaTypes;
  // Last-Modified dates by URL, as the network source reports them.
  std::map<std::string, int64_t> modified;
  // Generated pages: fills the body and returns true, or false for none.
  std::function<bool(const std::string& url, std::string* body)> route;
  // Runs inside every fetch, before the answer is written.
  std::function<void(const std::string& url)> beforeAnswer;
  std::vector<std::string> fetched;
  std::vector<std::string> outputPaths;
};

class CrawlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    std::memset(&settings_, 0, sizeof settings_);
    std::snprintf(settings_.RootUrl, sizeof settings_.RootUrl, "%s", kRoot);
    std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s", dir_.c_str());
    std::snprintf(settings_.AbsoluteTarget, sizeof settings_.AbsoluteTarget, "%s", dir_.c_str());
  }

  TargetLayout Layout() const { return {settings_.TargetDirectory, settings_.AbsoluteTarget}; }
  // The local path of `relative` ("/" between its names) below the target.
  std::string Local(const std::string& relative) const {
    std::string path = dir_ + kDirectorySeparator + relative;
    for (char& c : path) {
      if (c == '/') c = kDirectorySeparator;
    }
    return path;
  }
  // The "file:///" value that names a local copy.
  std::string FileUrl(const std::string& relative) const {
    std::string absolute = dir_;
    for (char& c : absolute) {
      if (c == '\\') c = '/';
    }
    if (absolute[0] == '/') absolute.erase(0, 1);
    return "file:///" + absolute + "/" + relative;
  }

  // Processes `page` as the starting page stored as default.html, the way a
  // run does, and returns the stored page. Checks that no temporary file is
  // left afterwards.
  std::string Crawl(const std::string& page, int* result = nullptr) {
    char input[kPathSize];
    EXPECT_TRUE(MakeTempFile(settings_.TargetDirectory, "vdl", input, sizeof input));
    WriteFile(input, page);
    LocalStore store(Layout());
    CrawlLinkHandler handler(settings_, &store, &source_);
    int processed =
        ProcessPage(Local("default.html").c_str(), input, settings_.RootUrl, &handler, &store);
    if (result != nullptr) *result = processed;
    RemoveFile(input);
    std::vector<std::string> left;
    FindTempFiles(dir_, &left);
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left[0]);
    return ReadFile(Local("default.html"));
  }

  testing_support::ScopedTempDir temp_{"vandrel_link_"};
  std::string dir_;
  RunSettings settings_;
  FakeSource source_;
};

TEST_F(CrawlTest, DeclinedLinksKeepTheirText) {
  std::snprintf(settings_.ExcludedSuffixes[0], sizeof settings_.ExcludedSuffixes[0], "zip");
  settings_.ExcludedSuffixCount = 1;
  std::snprintf(settings_.IncludePrefixes[0], sizeof settings_.IncludePrefixes[0],
                "http://site/extra/");
  settings_.IncludePrefixCount = 1;
  const std::string longName(300, 'n');
  const std::string tooLongForUrl(500, 'u');
  const struct {
    const char* what;
    std::string link;
  } kCases[] = {
      {"out of scope", "http://other/x.html"},
      {"above the root", "../x.html"},
      {"in scope only through an include prefix", "http://site/extra/x.html"},
      {"excluded suffix", "archive.ZIP"},
      {"local name too long", longName + ".html"},
      {"joined URL too long", tooLongForUrl + ".html"},
  };
  for (const auto& c : kCases) {
    source_.pages["http://site/path/" + c.link] = "body";
    source_.pages[c.link] = "body";
    std::string page = "<a href=\"" + c.link + "\">x</a>";
    testing_support::CapturedReports reports;
    EXPECT_EQ(Crawl(page), page) << c.what;
    reports.TakeText();
    EXPECT_TRUE(source_.fetched.empty()) << c.what << ": fetched " << source_.fetched[0];
    source_.fetched.clear();
  }
}

TEST_F(CrawlTest, BaseWithoutHostDeclinesSilently) {
  PendingLink link{};
  link.kind = LinkKind::kHref;
  std::snprintf(link.linkText, sizeof link.linkText, "/a.html");
  char replacement[kReplacementSize];
  testing_support::CapturedReports reports;
  LocalStore store(Layout());
  CrawlLinkHandler handler(settings_, &store, &source_);
  EXPECT_EQ(handler.HandleLink(&link, "nohost/", replacement), LinkDecision::kDecline);
  EXPECT_EQ(reports.TakeText(), "");
  EXPECT_TRUE(source_.fetched.empty());
}

TEST_F(CrawlTest, PresentFileIsRewrittenWithoutDownload) {
  WriteFile(Local("a.html"), "old copy");
  ASSERT_EQ(testing_support::MakeDir(Local("img")), true);
  WriteFile(Local("img/p.gif"), "GIF");
  source_.pages["http://site/path/a.html"] = "new copy";
  std::string stored = Crawl(
      "<a href = \"a.html#top\">1</a> <img src=http://site/path/img/p.gif> "
      "<body BACKGROUND=\"http://SITE/path/a.html\">");
  EXPECT_EQ(stored, "<a HREF=\"a.html\">1</a> <img SRC=\"" + FileUrl("img/p.gif") +
                        "\"> <body background=\"" + FileUrl("a.html") + "\">");
  EXPECT_TRUE(source_.fetched.empty());
  EXPECT_EQ(ReadFile(Local("a.html")), "old copy");
}

TEST_F(CrawlTest, ResourcesAreStoredByKindAndSuffix) {
  // Each of these bodies links to a page that exists; only a scanned page
  // follows it.
  const std::string body = "<a href=\"next.html\">n</a>";
  static const struct {
    const char* page;
    const char* link;
    const char* stored;
    bool scanned;
  } kCases[] = {
      {"<frame src=\"f.html\">", "f.html", "<frame SRC=\"f.html\">", false},
      {"<td background=\"bg.html\">", "bg.html", "<td background=\"bg.html\">", false},
      {"<a href=\"pack.zip\">", "pack.zip", "<a HREF=\"pack.zip\">", false},
      {"<a href=\"pic.GIF\">", "pic.GIF", "<a HREF=\"pic.GIF\">", false},
      {"<a href=\"run.exe\">", "run.exe", "<a HREF=\"run.exe\">", false},
      {"<a href=\"photo.jpeg\">", "photo.jpeg", "<a HREF=\"photo.jpeg\">", false},
      {"<a href=\"notes.txt\">", "notes.txt", "<a HREF=\"notes.txt\">", true},
      {"<a href=\"pic.png\">", "pic.png", "<a HREF=\"pic.png\">", true},
      {"<a href=\"q.cgi?x=1.gif\">", "q.cgi?x=1.gif", "<a HREF=\"q.cgi%3Fx=1.gif\">", false},
      {"<a href=\"q.cgi?f=a.gifs\">", "q.cgi?f=a.gifs", "<a HREF=\"q.cgi%3Ff=a.gifs\">", true},
  };
  for (const auto& c : kCases) {
    if (WindowsForbids(c.link)) continue;
    source_.pages.clear();
    source_.fetched.clear();
    source_.pages[std::string(kRoot) + c.link] = body;
    source_.pages[std::string(kRoot) + "next.html"] = "next";
    EXPECT_EQ(Crawl(c.page), c.stored) << c.page;
    std::vector<std::string> expected = {std::string(kRoot) + c.link};
    if (c.scanned) expected.push_back(std::string(kRoot) + "next.html");
    EXPECT_EQ(source_.fetched, expected) << c.page;
    EXPECT_EQ(ReadFile(Local(c.link)), c.scanned ? "<a HREF=\"next.html\">n</a>" : body) << c.page;
    EXPECT_EQ(PathExists(Local("next.html")), c.scanned) << c.page;
    unlink(Local(c.link).c_str());
    unlink(Local("next.html").c_str());
  }
}

TEST_F(CrawlTest, AnHrefNamedAsNotTextIsCopied) {
  const std::string body = "<a href=\"next.html\">n</a>";
  static const struct {
    const char* page;
    const char* link;
    const char* mediaType;
    bool scanned;
  } kCases[] = {
      {"<a href=\"pic.png\">", "pic.png", "image/png", false},
      {"<a href=\"doc.pdf\">", "doc.pdf", "application/pdf; name=\"x.html\"", false},
      {"<a href=\"page.bin\">", "page.bin", "text/html", true},
      {"<a href=\"page.bin\">", "page.bin", "Text/HTML; charset=utf-8", true},
      {"<a href=\"x.xhtml\">", "x.xhtml", "application/xhtml+xml", true},
      {"<a href=\"f.svg\">", "f.svg", "image/svg+xml", true},
      {"<a href=\"none.bin\">", "none.bin", "", true},       // no type: a page, as before
      {"<a href=\"odd.bin\">", "odd.bin", "garbage", true},  // none that can be read
      // Only an HREF can lead to a page, and a copy-only suffix never does.
      {"<img src=\"t.html\">", "t.html", "text/html", false},
      {"<a href=\"t.gif\">", "t.gif", "text/html", false},
  };
  for (const auto& c : kCases) {
    source_.pages.clear();
    source_.fetched.clear();
    source_.pages[std::string(kRoot) + c.link] = body;
    source_.mediaTypes[std::string(kRoot) + c.link] = c.mediaType;
    source_.pages[std::string(kRoot) + "next.html"] = "next";
    Crawl(c.page);
    std::vector<std::string> expected = {std::string(kRoot) + c.link};
    if (c.scanned) expected.push_back(std::string(kRoot) + "next.html");
    EXPECT_EQ(source_.fetched, expected) << c.page << " " << c.mediaType;
    EXPECT_EQ(ReadFile(Local(c.link)), c.scanned ? "<a HREF=\"next.html\">n</a>" : body)
        << c.page << " " << c.mediaType;
    unlink(Local(c.link).c_str());
    unlink(Local("next.html").c_str());
  }
}

TEST_F(CrawlTest, ReferencesAreDecodedForTheUrlAndKeptInRelativeText) {
  static const struct {
    const char* page;
    const char* url;    // fetched; nullptr for none
    const char* local;  // the stored copy, below the target
    std::string stored;
  } kCases[] = {
      {"<a href=\"a&#45;&#x2D;b.html#top\">", "http://site/path/a--b.html", "a--b.html",
       "<a HREF=\"a&#45;&#x2D;b.html\">"},
      {"<a href=\"q.html?x=1&amp;y=2\">", "http://site/path/q.html?x=1&y=2", "q.html?x=1&y=2",
       "<a HREF=\"q.html%3Fx=1&amp;y=2\">"},
      {"<a href=\"my file.html\">", "http://site/path/my file.html", "my file.html",
       "<a HREF=\"my file.html\">"},
      {"<img src=\"caf&#233;.gif\">", "http://site/path/caf\xc3\xa9.gif", "caf\xc3\xa9.gif",
       "<img SRC=\"caf&#233;.gif\">"},
      // The text as a browser reads it decides whether a link is absolute.
      {"<a href=\"http:&#47;&#47;site/path/abs.html\">", "http://site/path/abs.html", "abs.html",
       ""},
      // A quote in the local name must not end the "file:///" value.
      {"<a href=\"http://site/path/say&quot;hi&#34;.html\">", "http://site/path/say\"hi\".html",
       "say\"hi\".html", "<a HREF=\"FILE:say%22hi%22.html\">"},
      // A fragment that a reference begins is dropped; with nothing before
      // it the link is declined like "#top".
      {"<a href=\"frag.html&#35;top\">", "http://site/path/frag.html", "frag.html",
       "<a HREF=\"frag.html&#35;top\">"},
      {"<a href=\"&#35;top\">", nullptr, nullptr, "<a href=\"&#35;top\">"},
  };
  for (const auto& c : kCases) {
    source_.pages.clear();
    source_.fetched.clear();
    if (c.url != nullptr) source_.pages[c.url] = "body";
    testing_support::CapturedReports reports;
    std::string stored = Crawl(c.page);
    reports.TakeText();
    // A name Windows cannot hold is declined before it is asked for.
    bool declined = c.local != nullptr && WindowsForbids(c.local);
    std::string expected = c.stored.empty() ? "<a HREF=\"" + FileUrl(c.local) + "\">" : c.stored;
    size_t file = expected.find("FILE:");
    if (file != std::string::npos) expected.replace(file, 5, FileUrl(""));
    EXPECT_EQ(stored, declined ? c.page : expected) << c.page;
    EXPECT_EQ(source_.fetched, c.url != nullptr && !declined ? std::vector<std::string>{c.url}
                                                             : std::vector<std::string>{})
        << c.page;
    if (c.local != nullptr && !declined) {
      EXPECT_EQ(ReadFile(Local(c.local)), "body") << c.page;
      unlink(Local(c.local).c_str());
    }
  }
}

TEST_F(CrawlTest, RewrittenValuesReadBackToTheStoredName) {
  // A target directory whose own name a "file:///" value must encode.
  const std::string base = FileUrl("a%20dir%231/");
  dir_ = Local("a dir#1");
  ASSERT_TRUE(testing_support::MakeDir(dir_));
  std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s", dir_.c_str());
  std::snprintf(settings_.AbsoluteTarget, sizeof settings_.AbsoluteTarget, "%s", dir_.c_str());
  static const struct {
    const char* name;      // as linked and stored
    const char* relative;  // the rewritten relative value
    const char* absolute;  // the rewritten "file:///" value, after the target
  } kCases[] = {
      {"s.css?2022.1", "s.css%3F2022.1", "s.css%3F2022.1"},
      {"a%20b.rst", "a%2520b.rst", "a%2520b.rst"},
      {"c%2Bd.html", "c%252Bd.html", "c%252Bd.html"},
      {"e+f.html", "e+f.html", "e+f.html"},
      {"my file.html", "my file.html", "my%20file.html"},
      {"caf\xe9.gif", "caf\xe9.gif", "caf%E9.gif"},
      {"100%.txt", "100%25.txt", "100%25.txt"},
  };
  for (const auto& c : kCases) {
    const std::string url = std::string(kRoot) + c.name;
    source_.pages.clear();
    source_.fetched.clear();
    source_.pages[url] = "body";
    // Each twice: the second answer comes from what was remembered.
    const std::string relative = "<img src=\"" + std::string(c.name) + "\">";
    const std::string absolute = "<img src=\"" + url + "\">";
    std::string page = relative + relative + absolute + absolute;
    testing_support::CapturedReports reports;
    std::string stored = Crawl(page);
    reports.TakeText();
    if (WindowsForbids(c.name)) {
      EXPECT_EQ(stored, page) << c.name;
      EXPECT_TRUE(source_.fetched.empty()) << c.name;
      continue;
    }
    const std::string relativeStored = "<img SRC=\"" + std::string(c.relative) + "\">";
    const std::string absoluteStored = "<img SRC=\"" + base + c.absolute + "\">";
    EXPECT_EQ(stored, relativeStored + relativeStored + absoluteStored + absoluteStored) << c.name;
    EXPECT_EQ(source_.fetched, std::vector<std::string>{url}) << c.name;
    EXPECT_EQ(ReadFile(Local(c.name)), "body") << c.name;
  }
}

TEST_F(CrawlTest, DirectoryLinksMakeADirectoryWithoutDownload) {
  source_.pages["http://site/path/sub/"] = "listing";
  source_.pages["http://site/path/plain/"] = "listing";
  std::string stored =
      Crawl("<a href=\"sub/\">s</a><a href=\"plain\">p</a><a href=\"http://site/path/deep/er/\">");
  EXPECT_EQ(stored, "<a HREF=\"sub/\">s</a><a HREF=\"plain\">p</a><a HREF=\"" +
                        FileUrl("deep/er/") + "\">");
  EXPECT_TRUE(source_.fetched.empty());
  EXPECT_TRUE(IsDirectory(Local("sub")));
  EXPECT_TRUE(IsDirectory(Local("plain")));
  EXPECT_TRUE(IsDirectory(Local("deep/er")));
}

TEST_F(CrawlTest, LinkedPagesAreFetchedOnceEach) {
  source_.pages["http://site/path/a.html"] =
      "<a href=\"a.html\">self</a><a href=\"b.html\">b</a><a href=\"http://site/path/a.html\">";
  source_.pages["http://site/path/b.html"] = "<a href=\"a.html\">back</a><a href=\"b.html\">";
  std::string stored = Crawl("<a href=\"a.html\"><a href=\"b.html\"><a href=\"./a.html\">");
  EXPECT_EQ(stored, "<a HREF=\"a.html\"><a HREF=\"b.html\"><a HREF=\"./a.html\">");
  EXPECT_EQ(source_.fetched,
            (std::vector<std::string>{"http://site/path/a.html", "http://site/path/b.html"}));
  EXPECT_EQ(
      ReadFile(Local("a.html")),
      "<a HREF=\"a.html\">self</a><a HREF=\"b.html\">b</a><a HREF=\"" + FileUrl("a.html") + "\">");
  EXPECT_EQ(ReadFile(Local("b.html")), "<a HREF=\"a.html\">back</a><a HREF=\"b.html\">");
}

TEST_F(CrawlTest, PagesAreFetchedDepthFirst) {
  source_.pages["http://site/path/a.html"] = "<a href=\"sub/b.html\"><img src=\"c.gif\">";
  source_.pages["http://site/path/sub/b.html"] = "<a href=\"x.html\"><a href=\"../y.html\">";
  source_.pages["http://site/path/sub/x.html"] = "x";
  source_.pages["http://site/path/y.html"] = "y";
  source_.pages["http://site/path/c.gif"] = "GIF89a";
  source_.pages["http://site/path/d.html"] = "d";
  Crawl("<a href=\"a.html\"><a href=\"d.html\">");
  EXPECT_EQ(source_.fetched,
            (std::vector<std::string>{"http://site/path/a.html", "http://site/path/sub/b.html",
                                      "http://site/path/sub/x.html", "http://site/path/y.html",
                                      "http://site/path/c.gif", "http://site/path/d.html"}));
  // A nested page resolves its links against its own directory.
  EXPECT_EQ(ReadFile(Local("sub/b.html")), "<a HREF=\"x.html\"><a HREF=\"../y.html\">");
  EXPECT_EQ(ReadFile(Local("c.gif")), "GIF89a");
}

TEST_F(CrawlTest, DownloadsGoThroughTempFilesInTheTarget) {
  source_.pages["http://site/path/a.gif"] = "a";
  std::vector<std::string> during;
  source_.beforeAnswer = [&](const std::string&) {
    FindTempFiles(dir_, &during);
    EXPECT_FALSE(PathExists(Local("a.gif")));
  };
  Crawl("<img src=\"a.gif\">");
  // The starting page's input and output, and the download.
  EXPECT_EQ(during.size(), 3u);
  // What the fetch reports names the local path the download is for.
  EXPECT_EQ(source_.outputPaths, std::vector<std::string>{Local("a.gif")});
  EXPECT_EQ(ReadFile(Local("a.gif")), "a");
}

TEST_F(CrawlTest, FailedDownloadKeepsTheTextAndIsTriedAgain) {
  source_.pages["http://site/path/empty.html"] = "";
  std::string page =
      "<a href=\"sub/missing.html\"><a href=\"sub/missing.html\"><img src=\"empty.html\">";
  EXPECT_EQ(Crawl(page), page);
  EXPECT_EQ(source_.fetched, (std::vector<std::string>{"http://site/path/sub/missing.html",
                                                       "http://site/path/sub/missing.html",
                                                       "http://site/path/empty.html"}));
  EXPECT_FALSE(PathExists(Local("sub/missing.html")));
  EXPECT_FALSE(PathExists(Local("empty.html")));
  // The directory was made while the name was built.
  EXPECT_TRUE(IsDirectory(Local("sub")));
}

TEST_F(CrawlTest, FailedCopyIsReportedAndTheLinkRewritten) {
  // A plain file where the copy's directory should be.
  WriteFile(Local("blocked"), "not a directory");
  source_.pages["http://site/path/blocked/x.gif"] = "GIF";
  // Something makes a directory at the local path while the download runs.
  source_.pages["http://site/path/raced.gif"] = "GIF";
  source_.beforeAnswer = [this](const std::string& url) {
    if (url == "http://site/path/raced.gif") testing_support::MakeDir(Local("raced.gif"));
  };
  testing_support::CapturedReports reports;
  std::string stored = Crawl("<img src=\"blocked/x.gif\"><img src=\"http://site/path/raced.gif\">");
  std::string output = reports.TakeText();
  EXPECT_EQ(stored, "<img SRC=\"blocked/x.gif\"><img SRC=\"" + FileUrl("raced.gif") + "\">");
  EXPECT_EQ(output, "Cannot copy http://site/path/blocked/x.gif to " + Local("blocked/x.gif") +
                        "\nCannot copy http://site/path/raced.gif to " + Local("raced.gif") + "\n");
  EXPECT_EQ(ReadFile(Local("blocked")), "not a directory");
  EXPECT_TRUE(IsDirectory(Local("raced.gif")));
}

TEST_F(CrawlTest, CopyMessageHidesAUrlPassword) {
  WriteFile(Local("blocked"), "not a directory");
  std::snprintf(settings_.RootUrl, sizeof settings_.RootUrl, "http://u:pw@site/path/");
  source_.pages["http://u:pw@site/path/blocked/x.gif"] = "GIF";
  testing_support::CapturedReports reports;
  Crawl("<img src=\"blocked/x.gif\">");
  std::string output = reports.TakeText();
  EXPECT_EQ(output.find("pw"), std::string::npos) << output;
  EXPECT_NE(output.find("Cannot copy http://u:***@site/path/blocked/x.gif to "), std::string::npos)
      << output;
}

TEST_F(CrawlTest, PageThatCannotBeStoredIsStillRewritten) {
  source_.pages["http://site/path/p.html"] = "<a href=\"q.html\">";
  source_.pages["http://site/path/q.html"] = "q";
  source_.beforeAnswer = [this](const std::string& url) {
    if (url == "http://site/path/p.html") testing_support::MakeDir(Local("p.html"));
  };
  testing_support::CapturedReports reports;
  std::string stored = Crawl("<a href=\"p.html\">");
  reports.TakeText();
  EXPECT_EQ(stored, "<a HREF=\"p.html\">");
  // Its links were never reached.
  EXPECT_EQ(source_.fetched, (std::vector<std::string>{"http://site/path/p.html"}));
}

TEST_F(CrawlTest, FileUrlsNameTheAbsoluteLocalPath) {
  ASSERT_EQ(testing_support::MakeDir(Local("out")), true);
  WriteFile(Local("out/a.html"), "a");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  struct Case {
    const char* target;
    std::string absolute;
    const char* link;
    std::string expected;
  };
  const Case kCases[] = {
      {"out", dir_ + "/out", "http://site/path/a.html", "HREF=\"" + FileUrl("out/a.html") + "\""},
      {"out/", dir_ + "/out", "http://site/path/a.html", "HREF=\"" + FileUrl("out/a.html") + "\""},
      {"./out", dir_ + "/out", "http://site/path/a.html", "HREF=\"" + FileUrl("out/a.html") + "\""},
      {"out", dir_ + "/out", "a.html", "HREF=\"a.html\""},
      {"out", dir_ + "/out", "/path/a.html", "HREF=\"/path/a.html\""},
      // The root directory as the target: its separator is not doubled. (A
      // directory that is there already on each platform.)
      kDirectorySeparator == '\\'
          ? Case{"C:\\", "C:\\", "http://site/path/users/", "HREF=\"file:///C:/users/\""}
          : Case{"/", "/", "http://site/path/tmp/", "HREF=\"file:///tmp/\""},
  };
  for (const auto& c : kCases) {
    std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s", c.target);
    std::snprintf(settings_.AbsoluteTarget, sizeof settings_.AbsoluteTarget, "%s",
                  c.absolute.c_str());
    PendingLink link{};
    link.kind = LinkKind::kHref;
    std::snprintf(link.linkText, sizeof link.linkText, "%s", c.link);
    char replacement[kReplacementSize];
    LocalStore store(Layout());
    CrawlLinkHandler handler(settings_, &store, &source_);
    EXPECT_EQ(handler.HandleLink(&link, kRoot, replacement), LinkDecision::kReplace)
        << c.target << " " << c.link;
    EXPECT_EQ(std::string(replacement), c.expected) << c.target << " " << c.link;
  }
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(source_.fetched.empty());
}

TEST_F(CrawlTest, FinishLinkDeletesTheTempFileAndRewrites) {
  PendingLink link{};
  link.kind = LinkKind::kSrc;
  std::snprintf(link.linkText, sizeof link.linkText, "http://site/path/f.html");
  std::snprintf(link.page.localPath, sizeof link.page.localPath, "%s", Local("f.html").c_str());
  ASSERT_TRUE(MakeTempFile(settings_.TargetDirectory, "vdl", link.page.inputPath,
                           sizeof link.page.inputPath));
  std::string temp = link.page.inputPath;
  ASSERT_TRUE(PathExists(temp));
  link.page.input.Reset(link.page.inputPath);  // as HandleLink hands it on for a page
  char replacement[kReplacementSize];
  LocalStore store(Layout());
  CrawlLinkHandler handler(settings_, &store, &source_);
  EXPECT_TRUE(handler.FinishLink(&link, replacement));
  EXPECT_EQ(std::string(replacement), "SRC=\"" + FileUrl("f.html") + "\"");
  EXPECT_FALSE(PathExists(temp));
  EXPECT_STREQ(link.page.inputPath, "");
}

TEST_F(CrawlTest, LongChainOfNewPagesStaysDepthFirstWithBoundedDescriptors) {
  constexpr int kPages = 2000;
  int baseline = CountOpenFds();
  int most = 0;
  source_.route = [&](const std::string& url, std::string* body) {
    int n = 0;
    if (std::sscanf(url.c_str(), "http://site/path/p%d.html", &n) != 1) return false;
    *body = n < kPages ? "<a href=\"p" + std::to_string(n + 1) + ".html\">next</a>" : "end";
    return true;
  };
  source_.beforeAnswer = [&](const std::string&) {
    int open = CountOpenFds();
    if (open > most) most = open;
  };
  Crawl("<a href=\"p1.html\">");
  ASSERT_EQ(source_.fetched.size(), static_cast<size_t>(kPages));
  for (int n = 1; n <= kPages; ++n) {
    ASSERT_EQ(source_.fetched[n - 1], "http://site/path/p" + std::to_string(n) + ".html");
  }
  EXPECT_EQ(ReadFile(Local("p1.html")), "<a HREF=\"p2.html\">next</a>");
  EXPECT_EQ(ReadFile(Local("p1999.html")), "<a HREF=\"p2000.html\">next</a>");
  EXPECT_EQ(ReadFile(Local("p2000.html")), "end");
  // The outermost pages keep their outputs open; deeper ones hold none.
  EXPECT_LT(most - baseline, 16 + static_cast<int>(kOpenEnclosingPages))
      << "descriptors open at depth: " << most;
}

// Enclosing pages held in memory let their memory go once they hold more
// than kEnclosingHeldBytes in all, and pages beyond the open ones do so
// whatever their size; each comes back whole and its scan goes on after
// the link, with an image linked after the nested page and a padding that
// makes the pages long.
TEST_F(CrawlTest, HeldPagesComeBackWholeAfterLettingTheirMemoryGo) {
  const struct {
    int pages;
    size_t padding;
  } kCases[] = {
      {12, kHeldPageSize / 3},
      {static_cast<int>(kOpenEnclosingPages) + 8, 100},
  };
  for (const auto& c : kCases) {
    const std::string padding(c.padding, '-');
    const std::string prefix = "p" + std::to_string(c.pages) + "_";
    source_.pages.clear();
    source_.route = [&](const std::string& url, std::string* body) {
      int n = 0;
      if (std::sscanf(url.c_str(), ("http://site/path/" + prefix + "%d.html").c_str(), &n) != 1) {
        return url == std::string(kRoot) + "i.gif" && (*body = "GIF", true);
      }
      *body = padding + "<a href=\"" + prefix + std::to_string(n + 1) + ".html\">" + padding +
              "<img src=\"i.gif\">";
      if (n == c.pages) *body = "end";
      return true;
    };
    Crawl("<a href=\"" + prefix + "1.html\">");
    for (int n = 1; n < c.pages; ++n) {
      EXPECT_TRUE(ReadFile(Local(prefix + std::to_string(n) + ".html")) ==
                  padding + "<a HREF=\"" + prefix + std::to_string(n + 1) + ".html\">" + padding +
                      "<img SRC=\"i.gif\">")
          << c.pages << " pages, page " << n;
    }
    EXPECT_EQ(ReadFile(Local(prefix + std::to_string(c.pages) + ".html")), "end");
  }
}

TEST_F(CrawlTest, PagesInProgressStayUnderTemporaryNamesAndCountAsPresent) {
  const std::string bLinks = "<a href=\"a.html\">a</a><a href=\"default.html\"><img src=\"p.gif\">";
  // b.html held in memory, and too long for that, so that it is read from
  // a temporary input file.
  const struct {
    std::string padding;
    const char* temps;
  } kCases[] = {
      {"", "a.html: temps=3 b.html: temps=4 p.gif: temps=5"},
      {std::string(kHeldPageSize, ' '), "a.html: temps=3 b.html: temps=4 p.gif: temps=6"},
  };
  int round = 0;
  for (const auto& c : kCases) {
    // Each case in a target directory of its own.
    dir_ = temp_.path() + kDirectorySeparator + "case" + std::to_string(round++);
    ASSERT_TRUE(testing_support::MakeDir(dir_));
    std::snprintf(settings_.TargetDirectory, sizeof settings_.TargetDirectory, "%s", dir_.c_str());
    std::snprintf(settings_.AbsoluteTarget, sizeof settings_.AbsoluteTarget, "%s", dir_.c_str());
    source_ = FakeSource();
    source_.pages["http://site/path/a.html"] = "<a href=\"b.html\">b</a><a href=\"default.html\">";
    source_.pages["http://site/path/b.html"] = bLinks + c.padding;
    source_.pages["http://site/path/p.gif"] = "GIF";
    std::string seen;
    source_.beforeAnswer = [&](const std::string& url) {
      std::vector<std::string> temps;
      FindTempFiles(dir_, &temps);
      std::string state = url.substr(url.rfind('/') + 1) + ":";
      for (const char* name : {"default.html", "a.html", "b.html"}) {
        if (PathExists(Local(name))) state += std::string(" ") + name;
      }
      // Each page in progress holds its output, which for a page held in
      // memory is the file its download was given; the starting page and a
      // page too long to hold keep their input in a file too; the download
      // itself has one.
      state += " temps=" + std::to_string(temps.size());
      seen += (seen.empty() ? "" : " ") + state;
    };
    Crawl("<a href=\"a.html\">a</a><a href=\"default.html\">self</a>");
    // Nothing under a final name until its page is complete, and no page
    // in progress fetched again.
    EXPECT_EQ(source_.fetched,
              (std::vector<std::string>{"http://site/path/a.html", "http://site/path/b.html",
                                        "http://site/path/p.gif"}));
    EXPECT_EQ(seen, c.temps);
    EXPECT_TRUE(ReadFile(Local("b.html")) ==
                "<a HREF=\"a.html\">a</a><a HREF=\"default.html\"><img SRC=\"p.gif\">" + c.padding);
    EXPECT_EQ(ReadFile(Local("p.gif")), "GIF");
  }
}

TEST_F(CrawlTest, StartPageThatCannotTakeItsPlaceIsReportedAndRemoved) {
  // Something a rename must not replace appears at the starting page's
  // path while its links are followed.
  source_.pages["http://site/path/a.html"] = "a";
  // (A FIFO; on Windows, which has none, a directory.)
  source_.beforeAnswer = [&](const std::string&) {
#if defined(_WIN32)
    ASSERT_TRUE(testing_support::MakeDir(Local("default.html")));
#else
    ASSERT_EQ(mkfifo(Local("default.html").c_str(), 0600), 0);
#endif
  };
  char input[kPathSize];
  ASSERT_TRUE(MakeTempFile(settings_.TargetDirectory, "vdl", input, sizeof input));
  WriteFile(input, "<a href=\"a.html\">a</a>");
  LocalStore store(Layout());
  CrawlLinkHandler handler(settings_, &store, &source_);
  testing_support::CapturedReports reports;
  int result =
      ProcessPage(Local("default.html").c_str(), input, settings_.RootUrl, &handler, &store);
  RemoveFile(input);
  std::vector<std::string> left;
  FindTempFiles(dir_, &left);
  EXPECT_TRUE(left.empty()) << left.size();
  EXPECT_EQ(reports.TakeText(), "Cannot write file " + Local("default.html") + "\n");
  EXPECT_EQ(result, 0);
#if defined(_WIN32)
  EXPECT_TRUE(IsDirectory(Local("default.html")));
#else
  struct stat info;
  ASSERT_EQ(lstat(Local("default.html").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
#endif
  EXPECT_EQ(ReadFile(Local("a.html")), "a");
}

TEST_F(CrawlTest, LinksBelowTheTargetAreNeverFollowed) {
#if defined(_WIN32)
  GTEST_SKIP() << "the links are made with POSIX calls; on Windows making a symbolic link "
                  "needs a privilege the tests cannot count on";
#else
  testing_support::ScopedTempDir outside("vandrel_outside_");
  ASSERT_FALSE(outside.path().empty());
  ASSERT_EQ(symlink(outside.path().c_str(), Local("docs").c_str()), 0);
  ASSERT_EQ(symlink(outside.Child("victim").c_str(), Local("v.gif").c_str()), 0);
  // A link to a file that exists is not looked through either.
  WriteFile(outside.Child("shown"), "outside");
  ASSERT_EQ(symlink(outside.Child("shown").c_str(), Local("w.html").c_str()), 0);
  source_.pages["http://site/path/docs/x.html"] = "x";
  source_.pages["http://site/path/v.gif"] = "GIF";
  source_.pages["http://site/path/w.html"] = "page";
  testing_support::CapturedReports reports;
  std::string stored = Crawl("<a href=\"docs/x.html\"><img src=\"v.gif\"><a href=\"w.html\">");
  EXPECT_EQ(reports.TakeText(), "Cannot create directory " + Local("docs") + "\n");
  EXPECT_EQ(stored, "<a href=\"docs/x.html\"><img SRC=\"v.gif\"><a HREF=\"w.html\">");
  EXPECT_EQ(source_.fetched,
            (std::vector<std::string>{"http://site/path/v.gif", "http://site/path/w.html"}));
  // Both links were replaced by the copies; nothing changed outside.
  for (const char* name : {"v.gif", "w.html"}) {
    struct stat info;
    ASSERT_EQ(lstat(Local(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
  }
  EXPECT_EQ(ReadFile(Local("w.html")), "page");
  EXPECT_EQ(ReadFile(outside.Child("shown")), "outside");
  EXPECT_FALSE(PathExists(outside.Child("victim")));
  EXPECT_FALSE(PathExists(outside.Child("x.html")));
#endif
}

}  // namespace
