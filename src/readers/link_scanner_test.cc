#include "readers/link_scanner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <random>
#include <string>

#include "readers/references.h"
#include "testing/link_kind_name.h"

using namespace std::string_literals;

namespace {

using testing_support::KindName;

// Every occurrence of `page`, scanning on after each one as after a declined
// link, one line each: the kind, the text in brackets and the stretch in
// braces, or "too long" and the text's first bytes.
std::string Occurrences(const std::string& page) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(page.data());
  std::string listed;
  LinkOccurrence link;
  for (uint64_t from = 0; FindNextLink(bytes, from, page.size(), &link); from = link.begin + 1) {
    EXPECT_LE(link.begin, link.textBegin);
    EXPECT_LE(link.textEnd, link.stretchEnd);
    EXPECT_LE(link.stretchEnd, page.size());
    listed += KindName(link.kind);
    if (link.tooLong) {
      listed += " too long " + page.substr(link.textBegin, 4) + "\n";
      continue;
    }
    listed += " [" + page.substr(link.textBegin, link.textEnd - link.textBegin) + "] {" +
              page.substr(link.begin, link.stretchEnd - link.begin) + "}\n";
  }
  return listed;
}

TEST(FindNextLink, Cases) {
  const std::string a512(512, 'a');
  const std::string a513(513, 'a');
  const struct {
    const char* name;
    std::string page;
    std::string found;
  } kCases[] = {
      {"no keywords", "<p>plain text, she has it</p>\n", ""},
      {"case, blanks around = and a fragment", "<a href = \"sub/a.html#top\">x</a>",
       "href [sub/a.html] {href = \"sub/a.html#top\"}\n"},
      {"every kind", "<body BACKGROUND=\"bg.gif\"><IMG Src=\"i.gif\"><A HREF=x>",
       "background [bg.gif] {BACKGROUND=\"bg.gif\"}\nsrc [i.gif] {Src=\"i.gif\"}\n"
       "href [x] {HREF=x}\n"},
      {"blanks and = mixed before the value", "HREF= = \"  x\"", "href [x] {HREF= = \"  x\"}\n"},
      {"keyword followed by a letter or a colon", "hrefs=\"a\" src:x SRC=\"b\"",
       "src [b] {SRC=\"b\"}\n"},
      {"keyword cut by the end of the page", "x backgroun", ""},
      {"keyword at the end of the page", "a href", ""},
      {"value cut by the end of the page", "a href= =", ""},
      {"value of 512 bytes", "src=\"" + a512 + "\">",
       "src [" + a512 + "] {src=\"" + a512 + "\"}\n"},
      {"value of 513 bytes", "src=\"" + a513 + "\">", "src too long aaaa\n"},
      {"fragment-only and empty values", "href=\"#top\" src=\"\" href=\"", ""},
      {"single quotes are part of the text", "<a href='x.html'>",
       "href ['x.html'] {href='x.html'}\n"},
      {"unquoted value ends at > only", "<img src=a.gif width=3>",
       "src [a.gif width=3] {src=a.gif width=3}\n"},
      {"unquoted value with a fragment", "href=a.html#frag rest\"",
       "href [a.html] {href=a.html}\n"},
      {"fragment without a closing quote", "href=\"a#b", "href [a] {href=\"a}\n"},
      {"closing quote after the fragment", "href=\"a#b c\" d\"", "href [a] {href=\"a#b c\"}\n"},
      {"quoted value ended by >", "<a href=\"x.html>y\"", "href [x.html] {href=\"x.html}\n"},
      {"NUL and high bytes", "\0\xe9href=\"b\0c\"\xff\x80"s, "href [b] {href=\"b}\n"},
      {"a value holding another keyword", "href=keepsrc=\"y\"",
       "href [keepsrc=] {href=keepsrc=}\nsrc [y] {src=\"y\"}\n"},
      {"keyword inside a keyword-like word", "hhref=\"x\"", "href [x] {href=\"x\"}\n"},
      {"numeric references belong to the text", "href=\"a&#45;&#x2D;b.html#top\">",
       "href [a&#45;&#x2D;b.html] {href=\"a&#45;&#x2D;b.html#top\"}\n"},
      {"a # that begins no reference", "href=\"a&#b\" src=\"a#45\"",
       "href [a&] {href=\"a&#b\"}\nsrc [a] {src=\"a#45\"}\n"},
      {"reference cut by the end of the page", "href=\"a&#", "href [a&] {href=\"a&}\n"},
  };
  // Each page also comes after fillers of several lengths, so that the
  // keyword is met at different offsets and alignments of the search.
  for (const auto& c : kCases) {
    for (size_t fill : {0, 1, 15, 16, 17, 40, 100}) {
      const std::string filler(fill, fill % 2 ? 'x' : 'B');
      EXPECT_EQ(Occurrences(filler + c.page), c.found) << c.name << " after " << fill;
    }
  }
}

// The scan's rules read one byte at a time, as a reference for the fast
// search: a keyword anywhere, in any case, then blanks or "=", an optional
// double quote and blanks, and the text up to a quote, ">", NUL or a "#" that
// begins no reference; 512 bytes at most.
bool ReferenceFindNextLink(const std::string& page, uint64_t from, LinkOccurrence* occurrence) {
  static const struct {
    const char* text;
    LinkKind kind;
  } kKeywords[] = {{"href", LinkKind::kHref}, {"src", LinkKind::kSrc},
                   {"background", LinkKind::kBackground}};
  const auto* bytes = reinterpret_cast<const unsigned char*>(page.data());
  const uint64_t size = page.size();
  for (uint64_t i = from; i < size; ++i) {
    for (const auto& keyword : kKeywords) {
      const uint64_t length = std::string(keyword.text).size();
      bool match = size - i >= length;
      for (uint64_t k = 0; match && k < length; ++k) {
        match = std::tolower(bytes[i + k]) == keyword.text[k];
      }
      if (!match) continue;
      uint64_t j = i + length;
      if (j >= size || (page[j] != ' ' && page[j] != '=')) continue;
      while (j < size && (page[j] == ' ' || page[j] == '=')) ++j;
      if (j >= size) continue;
      const bool quoted = page[j] == '"';
      if (quoted) {
        for (++j; j < size && page[j] == ' '; ++j) {
        }
      }
      const uint64_t begin = j;
      auto ends = [&](uint64_t at) {
        if (page[at] == '#') return !HashBeginsReference(bytes + begin, bytes + at, bytes + size);
        return page[at] == '"' || page[at] == '>' || page[at] == '\0';
      };
      occurrence->kind = keyword.kind;
      occurrence->begin = i;
      occurrence->textBegin = begin;
      occurrence->tooLong = false;
      for (; j < size && !ends(j); ++j) {
        if (j - begin == 512) {
          occurrence->tooLong = true;
          occurrence->textEnd = occurrence->stretchEnd = j;
          return true;
        }
      }
      if (j == begin) continue;
      occurrence->textEnd = occurrence->stretchEnd = j;
      if (quoted && j < size && (page[j] == '"' || page[j] == '#')) {
        const size_t quote = page.find('"', j);
        if (quote != std::string::npos) occurrence->stretchEnd = quote + 1;
      }
      return true;
    }
  }
  return false;
}

// Random pages of the pieces that matter, at every length and offset the
// search steps through: the scan finds what the byte-wise rules find.
TEST(FindNextLink, AgreesWithTheByteWiseRules) {
  static const char* const kPieces[] = {
      "href", "HrEf", "src", "SRC", "background", "BackGround", "bac", "hr", "sr", "ba", "b",
      "=",    " ",    "\"", "#",   "&#45;",      "&#x",        ">",   "a",  "/",  "x.html"};
  std::mt19937 random(20270101);
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    const size_t pieces = random() % 40;
    for (size_t k = 0; k < pieces; ++k) page += kPieces[random() % std::size(kPieces)];
    if (random() % 8 == 0) page.insert(random() % (page.size() + 1), 1, '\0');
    if (random() % 8 == 0) page.insert(random() % (page.size() + 1), 600, 'a');
    const auto* bytes = reinterpret_cast<const unsigned char*>(page.data());
    LinkOccurrence expected;
    LinkOccurrence found;
    for (uint64_t from = 0; from <= page.size(); ++from) {
      const bool want = ReferenceFindNextLink(page, from, &expected);
      ASSERT_EQ(FindNextLink(bytes, from, page.size(), &found), want) << page << " from " << from;
      if (!want) break;
      ASSERT_EQ(found.begin, expected.begin) << page << " from " << from;
      ASSERT_EQ(found.kind, expected.kind) << page << " from " << from;
      ASSERT_EQ(found.tooLong, expected.tooLong) << page << " from " << from;
      ASSERT_EQ(found.textBegin, expected.textBegin) << page << " from " << from;
      ASSERT_EQ(found.textEnd, expected.textEnd) << page << " from " << from;
      ASSERT_EQ(found.stretchEnd, expected.stretchEnd) << page << " from " << from;
    }
  }
}

TEST(FindNextLink, ListsAheadAndResumesAnywhere) {
  const std::string page = "<a href=\"1\"> <img src=\"2\"> <td background=\"3\">";
  const auto* bytes = reinterpret_cast<const unsigned char*>(page.data());
  LinkOccurrence first;
  ASSERT_TRUE(FindNextLink(bytes, 0, page.size(), &first));
  // Going on after a replaced stretch finds the next link, as does going on
  // from any place before it.
  LinkOccurrence next;
  ASSERT_TRUE(FindNextLink(bytes, first.stretchEnd, page.size(), &next));
  EXPECT_EQ(next.kind, LinkKind::kSrc);
  LinkOccurrence same;
  ASSERT_TRUE(FindNextLink(bytes, first.begin + 1, page.size(), &same));
  EXPECT_EQ(same.begin, next.begin);
  EXPECT_EQ(same.stretchEnd, next.stretchEnd);
  // A page cut before a link's value has none there, nor anything past its
  // end.
  EXPECT_FALSE(FindNextLink(bytes, next.stretchEnd, page.size() - 4, &same));
  EXPECT_FALSE(FindNextLink(bytes, page.size(), page.size(), &same));
  EXPECT_FALSE(FindNextLink(bytes, page.size() + 1, page.size(), &same));
}

TEST(WrittenForm, Kinds) {
  EXPECT_STREQ(WrittenForm(LinkKind::kHref), "HREF");
  EXPECT_STREQ(WrittenForm(LinkKind::kSrc), "SRC");
  EXPECT_STREQ(WrittenForm(LinkKind::kBackground), "background");
}

}  // namespace
