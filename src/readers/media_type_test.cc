/*
 * Runs ClassifyMediaType over one table of header values and compares the resulting kinds by name,
 * so that a failure prints words rather than enum numbers.
 */
#include "readers/media_type.h"

#include <gtest/gtest.h>

namespace {

// Two kinds without a case here would both give "?" and compare equal, so a new kind needs its own
// case for the test to tell it apart.
const char* KindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::kUnnamed:
      return "unnamed";
    case MediaKind::kText:
      return "text";
    case MediaKind::kOther:
      return "other";
  }
  return "?";
}

// The rows run from text types through near misses to values with no readable type and subtype. A
// near miss pins one rule: "image/+xm" has a subtype of three bytes, too short for the "+xml"
// suffix, and "texts/html" has a type one letter longer than "text".
TEST(ClassifyMediaType, TextTypesAndEverythingElse) {
  static const struct {
    const char* contentType;
    MediaKind kind;
  } kCases[] = {
      {"text/html", MediaKind::kText},
      {"text/plain", MediaKind::kText},
      {"text/css", MediaKind::kText},
      {"TEXT/HTML", MediaKind::kText},
      {"Text/Html; charset=UTF-8", MediaKind::kText},
      {"text/html;charset=iso-8859-1", MediaKind::kText},
      {"  text/html  ", MediaKind::kText},
      {"\ttext/x-anything", MediaKind::kText},
      {"application/xhtml+xml", MediaKind::kText},
      {"application/XHTML+XML; charset=utf-8", MediaKind::kText},
      {"application/xml", MediaKind::kText},
      {"image/svg+xml", MediaKind::kText},
      {"application/atom+xml", MediaKind::kText},
      {"application/rss+XML;q=1", MediaKind::kText},
      {"image/png", MediaKind::kOther},
      {"application/pdf", MediaKind::kOther},
      {"application/octet-stream", MediaKind::kOther},
      {"application/javascript", MediaKind::kOther},
      {"application/json", MediaKind::kOther},
      {"application/xml-dtd", MediaKind::kOther},  // not "xml" itself
      {"application/xmlx", MediaKind::kOther},
      {"image/xml", MediaKind::kOther},  // "xml" alone is text only under application
      {"image/+xm", MediaKind::kOther},
      {"texts/html", MediaKind::kOther},
      {"tex/html", MediaKind::kOther},
      {"video/mp4; codecs=\"text/html\"", MediaKind::kOther},  // parameters never count
      {nullptr, MediaKind::kUnnamed},
      {"", MediaKind::kUnnamed},
      {"   ", MediaKind::kUnnamed},
      {"html", MediaKind::kUnnamed},
      {"text", MediaKind::kUnnamed},
      {"text/", MediaKind::kUnnamed},
      {"text/;charset=x", MediaKind::kUnnamed},
      {"/html", MediaKind::kUnnamed},
      {"text /html", MediaKind::kUnnamed},
      {"; text/html", MediaKind::kUnnamed},
  };
  for (const auto& c : kCases) {
    // The null row has no text to show, so a failure names it "(none)"; the call below still
    // receives the null itself.
    const char* shown = c.contentType != nullptr ? c.contentType : "(none)";
    EXPECT_STREQ(KindName(ClassifyMediaType(c.contentType)), KindName(c.kind)) << shown;
  }
}

}  // namespace
