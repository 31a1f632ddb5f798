#include "crawl/link_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LinkMemo, AnswersOnlyTheExactPairItKept) {
  LinkMemo memo;
  EXPECT_EQ(memo.Find("http://s/a/", "x.html").kind, LinkMemo::Kind::kUnknown);
  memo.RememberLocal("http://s/a/", "x.html", "/t/a/x.html", "x.html");
  memo.RememberDecline("http://s/a/", "http://elsewhere/");

  LinkMemo::Answer kept = memo.Find("http://s/a/", "x.html");
  ASSERT_EQ(kept.kind, LinkMemo::Kind::kLocal);
  EXPECT_STREQ(kept.localPath, "/t/a/x.html");
  EXPECT_STREQ(kept.value, "x.html");
  EXPECT_EQ(memo.Find("http://s/a/", "http://elsewhere/").kind, LinkMemo::Kind::kDeclined);

  // The same text below another base, a longer or shorter text, and the
  // texts split differently between the two parts are other links.
  static const struct {
    const char* base;
    const char* link;
  } kOthers[] = {
      {"http://s/b/", "x.html"}, {"http://s/a/", "x.htm"},  {"http://s/a/", "x.html#"},
      {"http://s/a/x", ".html"}, {"http://s/a", "/x.html"}, {"", "http://s/a/x.html"},
      {"http://s/a/", "X.html"},
  };
  for (const auto& c : kOthers) {
    EXPECT_EQ(memo.Find(c.base, c.link).kind, LinkMemo::Kind::kUnknown) << c.base << c.link;
    // Back to the first base after another one.
    EXPECT_EQ(memo.Find("http://s/a/", "x.html").kind, LinkMemo::Kind::kLocal) << c.base;
  }
}

// "p<i>.html", built by appending: GCC 12 at -O3 warns falsely (-Wrestrict)
// about a literal added to a temporary string.
std::string PageName(int i) { return std::string("p").append(std::to_string(i)).append(".html"); }

TEST(LinkMemo, ANewerEntryReplacesAnOlderOneInItsPlace) {
  LinkMemo memo;
  // Far more pairs than the memory holds: every answer given is still right.
  for (int i = 0; i < 5000; ++i) {
    std::string link = PageName(i);
    memo.RememberLocal("http://s/", link.c_str(), ("/t/" + link).c_str(), link.c_str());
  }
  int remembered = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string link = PageName(i);
    LinkMemo::Answer answer = memo.Find("http://s/", link.c_str());
    if (answer.kind == LinkMemo::Kind::kUnknown) continue;
    ++remembered;
    ASSERT_EQ(answer.kind, LinkMemo::Kind::kLocal) << link;
    EXPECT_EQ(std::string(answer.localPath), "/t/" + link);
    EXPECT_EQ(std::string(answer.value), link);
  }
  EXPECT_GT(remembered, 0);
  EXPECT_LT(remembered, 5000);
  // The newest one is always there.
  EXPECT_EQ(memo.Find("http://s/", "p4999.html").kind, LinkMemo::Kind::kLocal);
}

}  // namespace
