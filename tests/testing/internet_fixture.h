// What the internet layer's tests share on every platform: a fixture that
// sets the library up, canned responses and helpers to read a body whole.
#ifndef VANDREL_TESTS_TESTING_INTERNET_FIXTURE_H_
#define VANDREL_TESTS_TESTING_INTERNET_FIXTURE_H_

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fetch/internet.h"
#include "testing/loopback_server.h"

namespace testing_support {

inline std::string Response(const std::string& body, const std::string& extraHeaders = "",
                            const char* status = "200 OK") {
  return HttpResponse(body, extraHeaders, status);
}

inline std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

inline bool HasHeaderLine(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

inline bool HasHeaderName(const std::string& head, const char* name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(std::string("\r\n") + name + ":") != std::string::npos;
}

// Reads the whole body with blocks of `blockSize`; false on a failed read.
inline bool ReadAll(InternetUrl* url, size_t blockSize, std::string* body, size_t* largestBlock) {
  std::vector<char> block(blockSize);
  *largestBlock = 0;
  for (;;) {
    size_t count = 99999;
    if (!ReadInternetBlock(url, block.data(), block.size(), &count)) return false;
    if (count == 0) return true;
    if (count > *largestBlock) *largestBlock = count;
    body->append(block.data(), count);
  }
}

// How many of the requests `server` received from the `from`th to the
// `to`th begin with `prefix`.
inline int CountRequests(LoopbackServer& server, size_t from, size_t to, const char* prefix) {
  std::vector<LoopbackServer::Request> requests = server.requests();
  int count = 0;
  for (size_t i = from; i < to && i < requests.size(); ++i) {
    count += requests[i].head.rfind(prefix, 0) == 0;
  }
  return count;
}

// A platform fact that each platform's test file states: whether `number`
// and `text` are what the library underneath reports when the body at `url`
// breaks off, its connection closed early (`reset` false) or reset.
::testing::AssertionResult IsLibraryReportOfABrokenBody(const std::string& url, bool reset,
                                                        int number, const std::string& text);

class InternetTest : public ::testing::Test {
 protected:
  ScopedInternetLibrary library_;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_INTERNET_FIXTURE_H_
