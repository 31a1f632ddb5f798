#include "support/report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/report_capture.h"

namespace {

using testing_support::CapturedReports;

std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(Report, ShowsEachArgumentByItsKind) {
  const std::string longUrl = "http://u:p@h/" + std::string(600, '\x01');
  static const struct {
    const char* name;
    Message message;
    std::vector<ReportArg> args;
    std::string shown;
  } kCases[] = {
      {"url: password hidden, control bytes escaped",
       Message::kReadingFrom,
       {ReportArg::Url("http://me:s\x01cret@host/a\x1b.html")},
       "Reading from http://me:***@host/a\\x1B.html "},
      {"path: escaped, never redacted",
       Message::kCannotOpenFile,
       {ReportArg::Path("/t/http://me:pw@host/\x07x")},
       "Cannot open file /t/http://me:pw@host/\\x07x\n"},
      {"bare proxy",
       Message::kUsingProxy,
       {ReportArg::Proxy("me:pw@proxy:3128")},
       "using proxy me:***@proxy:3128 "},
      {"proxy URL",
       Message::kUsingProxy,
       {ReportArg::Proxy("http://me:pw@proxy:3128/")},
       "using proxy http://me:***@proxy:3128/ "},
      {"numbers and texts in order",
       Message::kInternetError,
       {ReportArg::Text("InternetOpenUrl", 64), ReportArg::Number(-12029),
        ReportArg::Text("no\ttab", 64)},
       "InternetOpenUrl\n-12029 - no\\x09tab\n"},
      {"two arguments",
       Message::kCannotCopy,
       {ReportArg::Url("ftp://a:b@c/d"), ReportArg::Path("/t/c/d")},
       "Cannot copy ftp://a:***@c/d to /t/c/d\n"},
      {"a text cut within its room",
       Message::kNotADirectory,
       {ReportArg::Text("abc\x01z", 6)},
       "abc is not a directory\n"},
      {"a URL cut before the escape that does not fit",
       Message::kFullUrlTooLong,
       {ReportArg::Url(longUrl.c_str())},
       "BuildUrl: Full URL too long for relative URL http://u:***@h/" +
           Repeat("\\x01", (ShownSize(kUrlSize) - 1 - std::strlen("http://u:***@h/")) / 4) + "\n"},
      {"missing and mismatched arguments leave their place empty",
       Message::kIncludeTooLong,
       {ReportArg::Number(3)},
       "The included path  exceeds the maximum length of \n"},
  };
  for (const auto& c : kCases) {
    CapturedReports reports;
    ReportWith(c.message, c.args.data(), c.args.size());
    EXPECT_EQ(reports.text(), c.shown) << c.name;
    EXPECT_EQ(reports.messages(), std::vector<Message>{c.message}) << c.name;
  }
}

TEST(Report, ShowsACommandLineArgumentWholeUpToItsRoom) {
  // A whole argument of 20,000 escaped bytes is cut at its room, not at a
  // shorter buffer of the report's own.
  const std::string argument(20000, '\x1b');
  CapturedReports reports;
  Report(Message::kUnknownFlag, ReportArg::Text(argument.c_str(), ShownSize(kWorkBufferSize)));
  EXPECT_TRUE(reports.text() == "Unknown flag \"" + Repeat("\\x1B", kWorkBufferSize) + "\"\n")
      << reports.text().size();
}

TEST(Report, GoesToTheSinkInPlaceAndBackToStandardOutput) {
  testing::internal::CaptureStdout();
  {
    CapturedReports outer;
    {
      CapturedReports inner;
      Report(Message::kProgressDot);
      FlushReports();
      EXPECT_EQ(inner.text(), ".");
      EXPECT_EQ(inner.flushes(), 1);
    }
    Report(Message::kInterrupted);
    EXPECT_EQ(outer.text(), "Interrupted\n");
    EXPECT_EQ(outer.flushes(), 0);
  }
  Report(Message::kCannotWriteTheFile, ReportArg::Path("/t/a\x01"));
  Report(Message::kProgressEnd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot write the file \"/t/a\\x01\"\n\n");
}

TEST(Report, EveryTextHasOnlyTextAndNumberConversions) {
  for (size_t i = 0; i < static_cast<size_t>(Message::kCount); ++i) {
    const char* text = MessageText(static_cast<Message>(i));
    EXPECT_NE(text[0], '\0') << i;
    for (const char* p = std::strchr(text, '%'); p != nullptr; p = std::strchr(p + 2, '%')) {
      EXPECT_TRUE(p[1] == 's' || p[1] == 'i') << i << ": " << text;
    }
  }
}

}  // namespace
