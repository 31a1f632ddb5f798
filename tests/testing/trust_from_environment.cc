// Linked into the copy of the program that the end-to-end tests run over
// HTTPS (never into the program itself): before main, the libcurl layer is
// pointed at the certificate authority a test made, named by the
// environment variable VANDREL_TEST_TRUST_FILE, in place of the system's
// trust store.
#include <cstdio>
#include <cstdlib>

#include "fetch/internet_curl_testing.h"

namespace {

const bool kTrustSet = [] {
  const char* file = std::getenv("VANDREL_TEST_TRUST_FILE");
  if (file == nullptr || file[0] == '\0') return false;
  if (!SetInternetTrustFileForTesting(file)) {
    std::fprintf(stderr, "VANDREL_TEST_TRUST_FILE is too long\n");
    std::exit(2);
  }
  return true;
}();

}  // namespace
