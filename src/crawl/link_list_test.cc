#include "crawl/link_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "crawl/page_residency.h"
#include "crawl/scan.h"
#include "support/mapping.h"
#include "testing/link_kind_name.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::KindName;
using testing_support::WriteFile;

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string ListOf(const std::string& page, PageScanner scanner, const char* url) {
  std::string list;
  EXPECT_TRUE(MakeLinkList(Bytes(page), page.size(), scanner, url, &list));
  return list;
}

// Reads every page for its links only and logs every offer with what the
// crawl sees of it. Declines texts that begin with "keep"; asks for the
// nested page of texts in `pages` (from its body in-<text>, or from its
// list list-<text> when `fromLists`), whose link it then rewrites unless
// the text begins with "pagekeep"; replaces every other text.
class OfferLog : public LinkHandler, public PageStore {
 public:
  LinkDecision HandleLink(PendingLink* link, const char* baseUrl, char* replacement) override {
    const LinkPlace& place = link->place;
    log += std::string(KindName(link->kind)) + " [" + link->linkText + "] @" + baseUrl + " d" +
           std::to_string(link->depth);
    if (link->scanner != PageScanner::kKeywords) {
      log += " q" + std::to_string(static_cast<int>(place.slot.quote)) +
             (place.slot.whole ? " whole" : "") + (place.slot.inAttribute ? " attr" : "") +
             (place.styleText ? " style" : "") + (place.requisite ? " requisite" : "");
    }
    log += "\n";
    if (std::strncmp(link->linkText, "keep", 4) == 0) return LinkDecision::kDecline;
    if (pages.count(link->linkText) != 0) {
      std::string text = link->linkText;
      std::snprintf(link->page.localPath, kPathSize, "%s/out-%s", dir.c_str(), text.c_str());
      std::snprintf(link->page.inputPath, kPathSize, "%s/%s-%s", dir.c_str(),
                    fromLists ? "list" : "in", text.c_str());
      std::snprintf(link->page.baseUrl, kPathSize, "http://site/%s/", text.c_str());
      link->page.scanner = link->scanner;
      link->page.listed = fromLists;
      if (fromLists && holdLists) {
        // Held in memory, as the crawl holds the lists it reads.
        std::string list = testing_support::ReadFile(link->page.inputPath);
        unsigned char* bytes = new unsigned char[list.size()];
        std::memcpy(bytes, list.data(), list.size());
        HoldBytes(bytes, list.size(), &link->page.mapping);
      }
      return LinkDecision::kPage;
    }
    std::snprintf(replacement, kReplacementSize, "HREF=\"x\"");
    return LinkDecision::kReplace;
  }
  bool FinishLink(PendingLink* link, char* replacement) override {
    log += std::string("finish [") + link->linkText + "]\n";
    link->page.Release();
    if (std::strncmp(link->linkText, "pagekeep", 8) == 0) return false;
    std::snprintf(replacement, kReplacementSize, "HREF=\"y\"");
    return true;
  }
  PageOutputStart BeginPageOutput(const char*, PendingOutput*, char* tempPath,
                                  ScopedFile*) override {
    tempPath[0] = '\0';
    return PageOutputStart::kLinksOnly;
  }
  bool EndPageOutput(const char*, const char*, bool complete) override { return complete; }

  std::string dir;
  std::set<std::string> pages;
  bool fromLists = false;
  bool holdLists = false;
  std::string log;
};

class LinkListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // The offers and reports of the page in-top or list-top (and its nested
  // pages `nested`, each named by its link text) read by `scanner`, from
  // their bodies or from their lists.
  std::string Offers(PageScanner scanner, const std::set<std::string>& nested, bool fromLists,
                     bool holdLists = false) {
    OfferLog handler;
    handler.dir = dir_;
    handler.pages = nested;
    handler.fromLists = fromLists;
    handler.holdLists = holdLists;
    testing_support::CapturedReports reports;
    std::string input = Path(fromLists ? "list-top" : "in-top");
    PageResult result = ProcessPage(Path("out-top").c_str(), input.c_str(), "http://site/",
                                    &handler, &handler, scanner, -1, fromLists);
    EXPECT_EQ(result, kPageStored);
    return handler.log + reports.text();
  }

  testing_support::ScopedTempDir temp_{"link_list_test"};
  std::string dir_;
};

// The list gives the scan exactly what the page gives it, in the same order:
// the keyword scan's occurrences inside a stretch it did not replace too,
// and the markup scan's places and <base href>.
TEST_F(LinkListTest, OffersWhatTheScanOfThePageOffers) {
  const std::string longText(600, 'a');
  const std::string nested = "<a href=\"inner.html\">and after it</a> src=\"n.png\"";
  const struct {
    const char* name;
    PageScanner scanner;
    std::string page;
    const char* offered;  // one of the offers
  } kCases[] = {
      {"keywords", PageScanner::kKeywords,
       "<a href=\"a.html#top\">a</a> <img SRC=\"i.png\"> <body background=\"bg.gif\">"
       "<a href=\"keep src=inside.png\">declined: the scan goes into it</a>"
       "<a href=\"x.html src=hidden.png\">replaced: it does not</a>"
       "<a href=\"page\">nested, rewritten</a><a href=\"pagekeep src=after.png\">nested, kept</a>"
       "<a href=\"" + longText + "\">too long</a> href=\"a&#35;b\" href=last.html",
       "src [inside.png]"},
      {"markup", PageScanner::kMarkup,
       "<html><head><base href=\"http://other/dir/page.html\"><base href=\"ignored/\">"
       "<style>@import \"s.css\"; p { background: url(bg.png) }</style></head>"
       "<body><a href='a.html'>a</a><img srcset=\"s1.png 1x, s2.png 2x\" src=i.png>"
       "<a href=\"page\">nested</a><div style=\"background: url(&quot;d.png&quot;)\"></div>"
       "<a href=\"\">empty</a><a href=\"" + longText + "\">long</a>"
       "<a href=\"keep\">kept</a><a href=\"pagekeep\">nested, kept</a></body></html>",
       "[s2.png] @http://other/dir/ d1 q1 attr requisite"},
      {"stylesheet", PageScanner::kStyleSheet,
       "@import url(\"x.css\");\np { background: url(y.png) }\nq { src: url(page) }",
       "[y.png]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> nestedPages = {"page", "pagekeep src=after.png", "pagekeep"};
    ASSERT_TRUE(WriteFile(Path("in-top"), c.page));
    ASSERT_TRUE(WriteFile(Path("list-top"), ListOf(c.page, c.scanner, "http://site/")));
    for (const std::string& name : nestedPages) {
      ASSERT_TRUE(WriteFile(Path("in-" + name), nested));
      ASSERT_TRUE(WriteFile(Path("list-" + name), ListOf(nested, c.scanner, "http://site/n")));
    }
    std::string fromPage = Offers(c.scanner, nestedPages, false);
    EXPECT_NE(fromPage.find("finish ["), std::string::npos) << fromPage;
    EXPECT_NE(fromPage.find(c.offered), std::string::npos) << fromPage;
    EXPECT_EQ(Offers(c.scanner, nestedPages, true), fromPage);
  }
}

// A list that is not exactly what was written for that URL and reader is
// not used, whatever was done to it; one of the other reader says so.
TEST_F(LinkListTest, TellsAWholeListFromAnyOther) {
  const std::string page =
      "<a href=\"a.html\">a</a><a href=\"keep src=b.png\">b</a> background=\"c.gif\"";
  const char* url = "http://site/page.html";
  const std::string list = ListOf(page, PageScanner::kKeywords, url);
  EXPECT_EQ(CheckLinkList(Bytes(list), list.size(), PageScanner::kKeywords, url), ListCheck::kWhole);
  EXPECT_EQ(CheckLinkList(Bytes(list), list.size(), PageScanner::kMarkup, url),
            ListCheck::kOtherReader);
  EXPECT_EQ(CheckLinkList(Bytes(list), list.size(), PageScanner::kKeywords,
                          "http://site/other.html"),
            ListCheck::kDamaged);
  const std::string others[] = {"", "vandrel links 1\n", list + "x", std::string(list.size(), 0),
                                "vandrel validators 1\nend 0\n"};
  for (const std::string& other : others) {
    EXPECT_EQ(CheckLinkList(Bytes(other), other.size(), PageScanner::kKeywords, url),
              ListCheck::kDamaged)
        << other;
  }
  // Every cut and every changed byte; reading what is left stays inside it.
  for (size_t i = 0; i < list.size(); ++i) {
    std::string cut(list, 0, i);
    EXPECT_EQ(CheckLinkList(Bytes(cut), cut.size(), PageScanner::kKeywords, url),
              ListCheck::kDamaged)
        << "cut at " << i;
    std::string changed = list;
    changed[i] = static_cast<char>(changed[i] ^ 0x20);
    EXPECT_EQ(CheckLinkList(Bytes(changed), changed.size(), PageScanner::kKeywords, url),
              ListCheck::kDamaged)
        << "byte " << i;
    ListedLink link;
    ListReading reading;
    if (!BeginListReading(Bytes(cut), cut.size(), &reading)) continue;
    while (NextListedLink(Bytes(cut), cut.size(), &reading, &link)) {
      EXPECT_LE(link.text + link.length, Bytes(cut) + cut.size());
    }
  }
}

// Lists held in memory, as the crawl holds them, come back whole when a
// chain deeper than the pages kept open, and longer than the memory they
// may hold, puts them aside and takes them up again.
TEST_F(LinkListTest, HeldListsOfADeepChainAreTakenUpAgainWhole) {
  const int kDepth = static_cast<int>(kOpenEnclosingPages) + 4;
  std::set<std::string> nested;
  for (int i = 0; i <= kDepth; ++i) {
    // The next page's link late in the page, where its list holds less.
    std::string page;
    for (int k = 0; k < 40; ++k) {
      if (k == 35 && i < kDepth) page += "<a href=\"p" + std::to_string(i + 1) + "\">next</a>";
      page += "<img src=\"" + std::to_string(i) + "/" + std::to_string(k) + std::string(400, 'x') +
              ".png\">";
    }
    std::string name = i == 0 ? "top" : "p" + std::to_string(i);
    if (i > 0) nested.insert(name);
    ASSERT_TRUE(WriteFile(Path("in-" + name), page));
    ASSERT_TRUE(WriteFile(Path("list-" + name), ListOf(page, PageScanner::kKeywords, "http://s/")));
  }
  std::string fromPages = Offers(PageScanner::kKeywords, nested, false);
  EXPECT_EQ(std::count(fromPages.begin(), fromPages.end(), '\n'), 41 * kDepth + 40 + kDepth);
  EXPECT_EQ(Offers(PageScanner::kKeywords, nested, true, true), fromPages);
}

// Occurrences inside one value share its bytes: a page made of them gives
// a list not much longer than the page, and still every offer; one that
// would still be much longer is not made.
TEST_F(LinkListTest, OverlappingTextsAreKeptOnce) {
  std::string page = "<a href=\"keep";
  for (int i = 0; i < 3000; ++i) page += " keepsrc=keep";
  page += "\">";
  std::string list = ListOf(page, PageScanner::kKeywords, "http://site/");
  EXPECT_LT(list.size(), 2 * page.size());
  ASSERT_TRUE(WriteFile(Path("in-top"), page));
  ASSERT_TRUE(WriteFile(Path("list-top"), list));
  std::string fromPage = Offers(PageScanner::kKeywords, {}, false);
  EXPECT_EQ(std::count(fromPage.begin(), fromPage.end(), '\n'), 3001);
  EXPECT_EQ(Offers(PageScanner::kKeywords, {}, true), fromPage);
  // A page of nothing but occurrences, each inside the one before, keeps no
  // list: its entries would be longer than twice the page.
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "src=";
  std::string none;
  EXPECT_FALSE(MakeLinkList(Bytes(nested), nested.size(), PageScanner::kKeywords, "http://s/",
                            &none));
}

// A list that changed after it was checked ends the page where it stops
// making sense; what came before it is offered as before.
TEST_F(LinkListTest, AListCutShortAfterItWasCheckedEndsThePageThere) {
  const std::string page = "href=\"one.html\" href=\"two.html\" href=\"three.html\"";
  std::string list = ListOf(page, PageScanner::kKeywords, "http://site/");
  // Its last entry runs into where the hash would be.
  ASSERT_TRUE(WriteFile(Path("list-top"), list.substr(0, list.size() - 3)));
  EXPECT_EQ(Offers(PageScanner::kKeywords, {}, true),
            "href [one.html] @http://site/ d1\nhref [two.html] @http://site/ d1\n");
}

}  // namespace
