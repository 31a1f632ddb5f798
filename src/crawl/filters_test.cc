/*
 * Checks the scope and suffix tests against tables of URLs, each row holding the results expected
 * under two settings. MakeSettings builds those settings, and ScopeOf or ExcludedSuffixesOf turns
 * them into the views the tested functions take. The settings stay in named locals because the
 * views point into them.
 */
#include "crawl/filters.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The zeroed struct starts both counts at 0, and each text added raises its count by one. snprintf
// cuts a text that is too long for its slot and still terminates it. The lists are not checked
// against the arrays' capacity, so a caller must pass no more entries than fit.
RunSettings MakeSettings(const char* root, std::initializer_list<const char*> includes,
                         std::initializer_list<const char*> excluded) {
  RunSettings s{};
  std::snprintf(s.RootUrl, sizeof s.RootUrl, "%s", root);
  for (const char* p : includes) {
    std::snprintf(s.IncludePrefixes[s.IncludePrefixCount++], kIncludePrefixSize, "%s", p);
  }
  for (const char* x : excluded) {
    std::snprintf(s.ExcludedSuffixes[s.ExcludedSuffixCount++], kExcludedSuffixSize, "%s", x);
  }
  return s;
}

TEST(IsInScope, RootAndIncludePrefixes) {
  const RunSettings plain = MakeSettings("http://site/path/", {}, {});
  // The second prefix is in capitals so that folding is tested on the settings' side as well as
  // the URL's.
  const RunSettings withIncludes =
      MakeSettings("http://site/path/", {"http://cdn/", "HTTP://SITE/OTHER/"}, {});
  static const struct {
    const char* url;
    bool plain;
    bool withIncludes;
  } kCases[] = {
      {"http://site/path/a.html", true, true},
      {"HTTP://SITE/PATH/a.html", true, true},
      {"http://site/path/", true, true},
      {"http://site/path", false, false},  // shorter than the root
      {"http://site/other/a.html", false, true},
      {"http://cdn/x.gif", false, true},
      {"http://CDN/x.gif", false, true},
      {"http://cdnx/x.gif", false, false},
      {"https://site/path/a.html", false, false},
      {"http://a/", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsInScope(ScopeOf(plain), c.url), c.plain) << c.url;
    EXPECT_EQ(IsInScope(ScopeOf(withIncludes), c.url), c.withIncludes) << c.url;
  }
}

TEST(Suffixes, CopyOnlyAndExcluded) {
  const RunSettings none = MakeSettings("http://site/", {}, {});
  const RunSettings zipAndHtm = MakeSettings("http://site/", {}, {"zip", "HTM"});
  // The two results are independent: "zip" is both copy-only and excluded, "gif" only copy-only,
  // "htm" only excluded. Near misses such as "xzip", "zi" and "jpe" show that neither a longer nor
  // a shorter suffix matches.
  static const struct {
    const char* url;
    bool copyOnly;
    bool excluded;  // with "zip" and "HTM" excluded
  } kCases[] = {
      {"http://site/a.GIF", true, false},
      {"http://site/a.gif", true, false},
      {"http://site/a.gif?x=1", false, false},  // the query is part of the suffix
      {"http://site/a.gifs", false, false},
      {"http://site/a.jpg", true, false},
      {"http://site/a.jpeg", true, false},
      {"http://site/a.exe", true, false},
      {"http://site/a.ExE", true, false},
      {"http://site/a.JpEg", true, false},
      {"http://site/a.jp", false, false},
      {"http://site/a.jpegs", false, false},
      {"http://site/a.xzip", false, false},
      {"http://site/a.zi", false, false},
      {"http://site/gif", false, false},
      {"http://site/a.ex", false, false},
      {"http://site/a.jpe", false, false},
      {"http://site/a.ZIP", true, true},
      {"http://site/a.zip", true, true},
      {"http://site/a.htm", false, true},
      {"http://site/a.html", false, false},
      {"http://site/a.b/c", false, false},    // suffix "b/c"
      {"http://site.gif/a/b", false, false},  // suffix starts in the host
      {"http://site.com/zip", false, false},  // "com/zip"
      {"http://site/a.", false, false},       // empty suffix
      {"http://site/a.tar.gz", false, false},
      {"http://site/a.gz.zip", true, true},
      {"http://localhost/readme", false, false},  // no "." at all
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsCopyOnlySuffix(c.url), c.copyOnly) << c.url;
    // An empty list must exclude nothing, whatever the suffix.
    EXPECT_FALSE(IsExcludedSuffix(ExcludedSuffixesOf(none), c.url)) << c.url;
    EXPECT_EQ(IsExcludedSuffix(ExcludedSuffixesOf(zipAndHtm), c.url), c.excluded) << c.url;
  }
}

}  // namespace
