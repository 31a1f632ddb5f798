/*
 * Checks the HTTP date reader and writer against fixed times and against each other. The first
 * test runs a table of texts through ParseHttpDate, then two hostile inputs; the second formats
 * times with FormatHttpDate, reads them back, and checks the exact text and the refusals at both
 * ends of the range.
 */
#include "fetch/http_date.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpDate, ReadsTheThreeFormsAndRefusesEverythingElse) {
  static const struct {
    const char* text;
    bool valid;
    // Compared only in rows marked valid; the 0 in a refused row is a filler.
    int64_t seconds;
  } kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Tue, 29 Feb 2000 12:00:00 GMT", true, 951825600},
      {"Fri, 31 Dec 9999 23:59:59 GMT", true, 253402300799},
      {"Tuesday, 01-Jan-30 00:00:00 GMT", true, 1893456000},  // 2030
      {"Sat, 31 Dec 2016 23:59:60 GMT", true, 1483228799},    // a leap second
      {"", false, 0},
      {"yesterday", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 +0000", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", false, 0},
      {"Sun, 31 Nov 1994 08:49:37 GMT", false, 0},
      {"Mon, 29 Feb 2100 00:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", false, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nox 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49 GMT", false, 0},
      {"1994-11-06T08:49:37Z", false, 0},
  };
  for (const auto& c : kCases) {
    // No row expects -1, so a parser that returns true without storing a result fails even the
    // 1970 row, which expects 0.
    int64_t seconds = -1;
    EXPECT_EQ(ParseHttpDate(c.text, &seconds), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
  // Text longer than any date, and bytes a date never has.
  int64_t seconds = 0;
  EXPECT_FALSE(ParseHttpDate(std::string(10000, 'x').c_str(), &seconds));
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT\x01", &seconds));
}

TEST(HttpDate, WritesThePreferredFormThatReadsBack) {
  // The first and last entries are the limits of the writable range.
  static const int64_t kTimes[] = {0, 784111777, 951825600, 1483228799, 253402300799};
  for (int64_t t : kTimes) {
    char text[kHttpDateSize];
    // Stops the test on failure, since the lines below read `text` as a date.
    ASSERT_TRUE(FormatHttpDate(t, text)) << t;
    int64_t back = -1;
    EXPECT_TRUE(ParseHttpDate(text, &back)) << text;
    EXPECT_EQ(back, t) << text;
  }
  char text[kHttpDateSize];
  ASSERT_TRUE(FormatHttpDate(784111777, text));
  EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
  // `text` still holds the 1994 date here, so the empty string expected next proves that a refusal
  // clears it.
  EXPECT_FALSE(FormatHttpDate(-1, text));
  EXPECT_STREQ(text, "");
  // One second past 31 Dec 9999 23:59:59, which is 253402300799.
  EXPECT_FALSE(FormatHttpDate(253402300800, text));
}

}  // namespace
