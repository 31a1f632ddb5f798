/*
 * Checks the robots.txt code from its small parts up to whole decisions: the token taken from an
 * agent string, the normalised form of paths, then files read and asked about URLs. Most checks
 * are tables whose rows are independent, so a row can be added without touching the others. The
 * last test builds its inputs by size, to place lines exactly before, across and after the read
 * limit.
 */
#include "crawl/robots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Passes the size along with the bytes, so a NUL inside `text` does not end the file. A plain
// literal given as `text` is still cut at its first NUL when it becomes a string, so a test with
// NULs has to build the string itself.
RobotsRules Read(const std::string& text, const char* token = "KivInternet") {
  RobotsRules rules;
  ReadRobotsRules(text.data(), text.size(), token, &rules);
  return rules;
}

// The rows cover an agent that is all token, one that stops at a digit, one that stops at "/", and
// two without a token, which must give length 0 and an empty string.
TEST(RobotsProductToken, IsTheLeadingTokenOfTheAgent) {
  static const struct {
    const char* agent;
    const char* token;
  } kCases[] = {
      {"KivInternet", "KivInternet"},
      {"My_Bot-2/1.0 (+http://x/)", "My_Bot-"},
      {"Mozilla/5.0 (X11)", "Mozilla"},
      {"/1.0", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    // Larger than any token in the table, so no row is cut by the buffer.
    char token[257];
    EXPECT_EQ(RobotsProductToken(c.agent, token, sizeof token), std::strlen(c.token)) << c.agent;
    // Also proves that the terminator is written, even when the token is empty.
    EXPECT_STREQ(token, c.token) << c.agent;
  }
  // Room for three letters and the terminator: the token is cut and the length returned is that of
  // the cut token, not of the full one.
  char small[4];
  EXPECT_EQ(RobotsProductToken("KivInternet", small, sizeof small), 3u);
  EXPECT_STREQ(small, "Kiv");
}

// Both spellings of one path have to end up the same: the raw UTF-8 bytes and their lower-case
// escapes in the second and third rows share one result.
TEST(NormaliseRobotsPath, EncodesWhatRequestsEncodeAndDecodesUnreservedEscapes) {
  static const struct {
    const char* path;
    const char* normalised;
  } kCases[] = {
      {"/foo/bar?baz=quz", "/foo/bar?baz=quz"},
      {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%62%61%7A", "/foo/bar/baz"},
      {"/a%2Fb%2fc", "/a%2Fb%2Fc"},  // a reserved character stays escaped
      {"/a b|c", "/a%20b%7Cc"},
      {"/100%", "/100%"},  // an incomplete escape is a byte like any
      {"/%zz", "/%zz"},
      {"/*.php$", "/*.php$"},
  };
  for (const auto& c : kCases) {
    std::string out;
    // The length comes from strlen, so a row cannot hold a NUL byte.
    NormaliseRobotsPath(c.path, std::strlen(c.path), &out);
    EXPECT_EQ(out, c.normalised) << c.path;
  }
}

// Each file is matched against URLs; `allowed` lists for each URL whether
// the crawler KivInternet may ask for it.
TEST(RobotsAllow, LongestMatchDecidesWithWildcardsAndAnchors) {
  static const struct {
    // Printed on failure, as many rows share a file or a URL.
    const char* name;
    const char* file;
    const char* url;
    bool allowed;
  } kCases[] = {
      {"no rule matches", "User-agent: *\nDisallow: /private/\n", "http://h/public/a.html", true},
      {"a prefix matches", "User-agent: *\nDisallow: /private/\n", "http://h/private/a", false},
      {"case matters in paths", "User-agent: *\nDisallow: /Private/\n", "http://h/private/a",
       true},
      {"longer allow wins", "User-agent: *\nDisallow: /a/\nAllow: /a/b/\n", "http://h/a/b/c", true},
      {"longer disallow wins", "User-agent: *\nAllow: /a/\nDisallow: /a/b/\n", "http://h/a/b/c",
       false},
      {"order does not matter", "User-agent: *\nDisallow: /a/b/\nAllow: /a/\n", "http://h/a/b/c",
       false},
      {"allow on a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "http://h/page", true},
      {"allow on a tie of wildcards", "User-agent: *\nDisallow: /*.x\nAllow: /a*x\n",
       "http://h/a.x", true},
      {"star inside", "User-agent: *\nDisallow: /*/secret\n", "http://h/a/b/secret/c", false},
      {"star at the end is a prefix", "User-agent: *\nDisallow: /x*\n", "http://h/xyz", false},
      {"dollar anchors", "User-agent: *\nDisallow: /*.php$\n", "http://h/a/index.php", false},
      {"dollar with text after", "User-agent: *\nDisallow: /*.php$\n", "http://h/index.php5",
       true},
      {"dollar and a query", "User-agent: *\nDisallow: /*.php$\n", "http://h/index.php?x=1", true},
      {"the query counts", "User-agent: *\nDisallow: /*?sort=\n", "http://h/list?sort=up", false},
      {"the fragment does not", "User-agent: *\nDisallow: /a$\n", "http://h/a#top", false},
      {"a dollar inside is a byte", "User-agent: *\nDisallow: /a$b\n", "http://h/a$b/c", false},
      {"backtracking stars", "User-agent: *\nDisallow: /*a*b$\n", "http://h/xaybab", false},
      {"backtracking stars miss", "User-agent: *\nDisallow: /*a*b$\n", "http://h/xaybac", true},
      {"an empty disallow allows", "User-agent: *\nDisallow:\n", "http://h/anything", true},
      {"everything", "User-agent: *\nDisallow: /\n", "http://h/", false},
      {"no path is the root", "User-agent: *\nDisallow: /$\n", "http://h", false},
      {"robots.txt itself", "User-agent: *\nDisallow: /\n", "http://h/robots.txt", true},
      {"escapes compare decoded", "User-agent: *\nDisallow: /%62ar\n", "http://h/bar", false},
      {"reserved escapes do not", "User-agent: *\nDisallow: /a%2Fb\n", "http://h/a/b", true},
      {"raw bytes compare escaped", "User-agent: *\nDisallow: /caf\xC3\xA9\n",
       "http://h/caf%c3%a9/menu", false},
      {"blanks compare escaped", "User-agent: *\nDisallow: /my%20file\n", "http://h/my file.html",
       false},
      // Groups.
      {"own group over star", "User-agent: *\nDisallow: /\n\nUser-agent: KivInternet\nAllow: /\n",
       "http://h/a", true},
      {"own group alone counts",
       "User-agent: KivInternet\nDisallow: /b\n\nUser-agent: *\nDisallow: /a\n", "http://h/a",
       true},
      {"token without regard to case", "User-agent: kivinternet\nDisallow: /\n", "http://h/a",
       false},
      {"token with a version", "User-agent: KivInternet/2.0\nDisallow: /\n", "http://h/a", false},
      {"another token", "User-agent: KivInternetX\nDisallow: /\n", "http://h/a", true},
      {"a prefix of the token", "User-agent: Kiv\nDisallow: /\n", "http://h/a", true},
      {"several agents share a group",
       "User-agent: other\nUser-agent: KivInternet\nDisallow: /a\n", "http://h/a", false},
      {"groups of the token combine",
       "User-agent: KivInternet\nDisallow: /a\n\nUser-agent: x\nDisallow: /\n\n"
       "User-agent: KivInternet\nDisallow: /b\n",
       "http://h/b", false},
      {"a rule ends the agent lines",
       "User-agent: KivInternet\nDisallow: /a\nUser-agent: x\nDisallow: /b\n", "http://h/b", true},
      {"other keys do not end a group",
       "User-agent: KivInternet\nCrawl-delay: 5\nSitemap: http://h/s.xml\nDisallow: /a\n",
       "http://h/a", false},
      {"rules before any group", "Disallow: /\nUser-agent: *\nDisallow: /b\n", "http://h/a", true},
      {"no group for the crawler", "User-agent: other\nDisallow: /\n", "http://h/a", true},
      // Lines as they come.
      {"keys without regard to case", "USER-AGENT: *\nDISALLOW: /a\n", "http://h/a", false},
      {"blanks and comments", "# rules\n  User-agent :  *   # all\n\tDisallow :\t/a  # no\n",
       "http://h/a", false},
      {"a comment ends the path", "User-agent: *\nDisallow: /a#b\n", "http://h/ac", false},
      {"carriage returns", "User-agent: *\r\nDisallow: /a\r\n", "http://h/a", false},
      {"old mac line ends", "User-agent: *\rDisallow: /a\r", "http://h/a", false},
      {"a byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "http://h/a", false},
      {"no final line end", "User-agent: *\nDisallow: /a", "http://h/a", false},
      {"lines without a colon", "User-agent *\nDisallow /a\nUser-agent: *\nDisallow: /b\n",
       "http://h/a", true},
  };
  for (const auto& c : kCases) {
    // Each row is read afresh with the default token, so no rules carry over from one row to the
    // next.
    EXPECT_EQ(RobotsAllow(Read(c.file), c.url), c.allowed) << c.name << ": " << c.url;
  }
}

// The first kind is set by hand because reading a file never yields it; it has to come from
// whoever fetches the file.
TEST(RobotsAllow, KindsWithoutRules) {
  RobotsRules rules;
  rules.kind = RobotsRules::Kind::kDisallowAll;
  EXPECT_FALSE(RobotsAllow(rules, "http://h/a"));
  EXPECT_FALSE(RobotsAllow(rules, "http://h/"));
  rules.kind = RobotsRules::Kind::kAllowAll;
  EXPECT_TRUE(RobotsAllow(rules, "http://h/a"));
  // An empty file and a file with groups only for others give the same kind.
  EXPECT_EQ(Read("").kind, RobotsRules::Kind::kAllowAll);
  EXPECT_EQ(Read("User-agent: other\nDisallow: /\n").kind, RobotsRules::Kind::kAllowAll);
  // A "*" group without rules still counts as a group, so the kind is kRules with an empty list,
  // and the next check shows that such a list allows.
  EXPECT_EQ(Read("User-agent: *\n").kind, RobotsRules::Kind::kRules);
  EXPECT_TRUE(RobotsAllow(Read("User-agent: *\n"), "http://h/a"));
}

TEST(ReadRobotsRules, ToleratesBinaryBytesAndReadsOnlyTheFirst500KiB) {
  // NUL and other bytes in and between the lines.
  static const char kBinary[] = "\0\x01\xFF\xFE garbage\nUser-agent: *\nDisallow: /a\0b\nDisallow: /c\n";
  // The explicit length keeps the NULs, the very first byte among them; the 1 taken off is the
  // literal's own terminator.
  std::string binary(kBinary, sizeof kBinary - 1);
  RobotsRules rules = Read(binary);
  // The rule is the whole "/a%00b" once normalised. Had the NUL ended it, the pattern would be
  // "/a" and this URL refused.
  EXPECT_TRUE(RobotsAllow(rules, "http://h/a"));
  EXPECT_FALSE(RobotsAllow(rules, "http://h/a%00b"));
  // Shows that reading went on to the line after the NUL.
  EXPECT_FALSE(RobotsAllow(rules, "http://h/c"));

  // A rule that lies past the limit, and one that the limit cuts, are not
  // read; one that ends right at it is.
  const std::string head = "User-agent: *\nDisallow: /first\n";
  // The 14 is the length of "\nDisallow: /b\n", line ends included, so the file fills the limit to
  // the byte. The padding is one long comment line.
  std::string padding(kRobotsReadLimit - head.size() - 14, '#');
  std::string file = head + padding + "\nDisallow: /b\n";  // ends at the limit
  ASSERT_EQ(file.size(), kRobotsReadLimit);
  // Only now is the file larger than the limit, which turns on the handling of cut lines; "/b"
  // must survive it because its line end is the last byte read.
  file += "Disallow: /c\n";
  rules = Read(file);
  EXPECT_FALSE(RobotsAllow(rules, "http://h/first"));
  EXPECT_FALSE(RobotsAllow(rules, "http://h/b"));
  EXPECT_TRUE(RobotsAllow(rules, "http://h/c"));
  // The same 14 bytes now reach only as far as "\nDisallow: /bc", so the limit falls inside the
  // path.
  std::string cutFile = head + padding + "\nDisallow: /bcdef\n";
  rules = Read(cutFile);
  // "/bc", what is left of it, would disallow more than the file says.
  EXPECT_TRUE(RobotsAllow(rules, "http://h/bcx"));
  // The full rule would refuse this URL, so the line must have been dropped whole rather than read
  // past the limit.
  EXPECT_TRUE(RobotsAllow(rules, "http://h/bcdef"));

  // Ten megabytes of one endless line: read, nothing found, quickly.
  std::string endless(10 << 20, 'x');
  // The scan stops at the limit without finding a line end, so the only line is dropped and no
  // group is ever seen.
  EXPECT_EQ(Read(endless).kind, RobotsRules::Kind::kAllowAll);
}

}  // namespace
