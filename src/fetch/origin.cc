#include "fetch/origin.h"

#include <cstddef>
#include <cstring>

#include "support/fold.h"
#include "support/url_parts.h"

namespace {

struct Origin {
  const char* scheme;
  size_t schemeLength;
  const char* host;
  size_t hostLength;
  long port;  // -1: the scheme's default is unknown and none was given
};

bool EqualFolded(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (FoldTable[static_cast<unsigned char>(a[i])] !=
        FoldTable[static_cast<unsigned char>(b[i])]) {
      return false;
    }
  }
  return true;
}

bool ParseOrigin(const char* url, Origin* origin) {
  UrlParts parts;
  if (!SplitUrl(url, std::strlen(url), &parts) || !parts.scheme.present || parts.host.length == 0) {
    return false;
  }
  origin->scheme = url + parts.scheme.begin;
  origin->schemeLength = parts.scheme.length;
  origin->host = url + parts.host.begin;
  origin->hostLength = parts.host.length;
  origin->port = UrlPort(url, parts);
  return true;
}

}  // namespace

bool SameOrigin(const char* a, const char* b) {
  Origin first;
  Origin second;
  if (!ParseOrigin(a, &first) || !ParseOrigin(b, &second)) return false;
  return EqualFolded(first.scheme, first.schemeLength, second.scheme, second.schemeLength) &&
         EqualFolded(first.host, first.hostLength, second.host, second.hostLength) &&
         first.port == second.port;
}
