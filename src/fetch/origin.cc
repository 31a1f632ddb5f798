#include "fetch/origin.h"

#include <cstddef>
#include <cstring>

#include "support/fold.h"

namespace {

struct Origin {
  const char* scheme;
  size_t schemeLength;
  const char* host;
  size_t hostLength;
  long port;  // -1: the scheme's default is unknown and none was given
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

long DefaultPort(const char* scheme, size_t length) {
  static const struct {
    const char* scheme;
    long port;
  } kDefaults[] = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"ftps", 990}};
  for (const auto& d : kDefaults) {
    if (EqualFolded(scheme, length, d.scheme, std::strlen(d.scheme))) return d.port;
  }
  return -1;
}

bool ParseOrigin(const char* url, Origin* origin) {
  // scheme = letter *( letter / digit / "+" / "-" / "." ), then "://".
  if (!IsAlpha(url[0])) return false;
  size_t i = 1;
  while (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.') {
    ++i;
  }
  if (std::strncmp(url + i, "://", 3) != 0) return false;
  origin->scheme = url;
  origin->schemeLength = i;

  const char* authority = url + i + 3;
  const size_t end = std::strcspn(authority, "/?#");
  // The host begins after the last "@" of the authority.
  size_t host = 0;
  for (size_t k = 0; k < end; ++k) {
    if (authority[k] == '@') host = k + 1;
  }
  size_t hostEnd = host;
  if (host < end && authority[host] == '[') {
    while (hostEnd < end && authority[hostEnd] != ']') ++hostEnd;
    if (hostEnd == end) return false;
    ++hostEnd;
  } else {
    while (hostEnd < end && authority[hostEnd] != ':') ++hostEnd;
  }
  if (hostEnd == host) return false;
  origin->host = authority + host;
  origin->hostLength = hostEnd - host;

  origin->port = DefaultPort(origin->scheme, origin->schemeLength);
  if (hostEnd == end) return true;
  if (authority[hostEnd] != ':') return false;  // something after "]" other than a port
  if (hostEnd + 1 == end) return true;          // "host:" is the default port
  long port = 0;
  for (size_t k = hostEnd + 1; k < end; ++k) {
    if (!IsDigit(authority[k])) return false;
    port = port * 10 + (authority[k] - '0');
    if (port > 65535) return false;
  }
  origin->port = port;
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
