#include "fetch/origin.h"

#include <cstring>

#include "support/fold.h"
#include "support/url_parts.h"

namespace {

// The parts of `url`; false when it has no origin.
bool SplitOrigin(const char* url, UrlParts* parts) {
  return SplitUrl(url, std::strlen(url), parts) && parts->scheme.present && parts->host.length > 0;
}

bool EqualFolded(const char* a, const UrlSpan& aSpan, const char* b, const UrlSpan& bSpan) {
  return aSpan.length == bSpan.length &&
         CompareFoldedPrefix(a + aSpan.begin, b + bSpan.begin, static_cast<int>(aSpan.length)) == 0;
}

}  // namespace

bool SameOrigin(const char* a, const char* b) {
  UrlParts first;
  UrlParts second;
  if (!SplitOrigin(a, &first) || !SplitOrigin(b, &second)) return false;
  return EqualFolded(a, first.scheme, b, second.scheme) &&
         EqualFolded(a, first.host, b, second.host) && UrlPort(a, first) == UrlPort(b, second);
}
