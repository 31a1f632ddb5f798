/*
 * Drives the fetch layer against in-process loopback servers and checks both ends of each
 * exchange: what the caller gets back, and the request heads the server recorded. Each test
 * scripts its answers in a handler, opens a session, opens a URL on it, and then compares the
 * result or the last error number and text. Where a fetch is meant to fail, LibcurlReports fetches
 * the same URL through bare libcurl, so the expected code comes from the library that runs and not
 * only from a table. IsLibraryReportOfABrokenBody has external linkage and offers the same
 * comparison for bodies that break off.
 */
#include "fetch/internet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/request_url.h"
#include "testing/internet_fixture.h"
#include "testing/loopback_server.h"
#include "testing/test_support.h"

namespace {

using testing_support::Answer;
using testing_support::HasHeaderLine;
using testing_support::HasHeaderName;
using testing_support::InternetTest;
using testing_support::LoopbackServer;
using testing_support::Pattern;
using testing_support::ReadAll;
using testing_support::Response;

// What libcurl itself reports for `url` through a plain easy handle set up
// only with the limits internet.h promises: no proxy, the schemes it names,
// at most 10 redirects and those only to http or https.
CURLcode LibcurlReports(const std::string& url) {
  CURL* easy = curl_easy_init();
  // This code matches none of the faults the callers expect, so a missing handle shows up as a
  // mismatch and not as a pass.
  if (easy == nullptr) return CURLE_FAILED_INIT;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An empty string turns proxies off. Leaving the option unset would let libcurl take one from
  // variables such as http_proxy, and the reference would then depend on the machine.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  // Narrower than the list above: ftp may be opened directly but not reached by a redirect, which
  // then ends in CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Discards the body, which libcurl would otherwise write to stdout. Returning fewer bytes than
  // were offered would abort the transfer with a write error. The unary plus turns the lambda into
  // a plain function pointer, which a variadic call such as curl_easy_setopt needs.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return code;
}

TEST_F(InternetTest, KeepsCookiesForLaterSessions) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/set") return Answer{Response("set", "Set-Cookie: visit=42; Path=/\r\n")};
    return Answer{Response("later")};
  });
  // Session and URL are scoped to one pass, so the first session is closed before the second
  // opens. The cookie therefore has to be kept somewhere that outlives a session.
  for (const char* path : {"/set", "/later"}) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << path;
  }
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // No cookie may go out before /set has answered, so the one in the second request must come from
  // that answer.
  EXPECT_FALSE(HasHeaderName(requests[0].head, "cookie")) << requests[0].head;
  EXPECT_TRUE(HasHeaderLine(requests[1].head, "Cookie: visit=42")) << requests[1].head;
}

TEST_F(InternetTest, SendsTheBytesAUrlCannotHoldPercentEncoded) {
  LoopbackServer server([](const std::string&) { return Answer{Response("ok")}; });
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  // Covers a space, a byte above 0x7f, a control byte, a bar and quotes, which become %20, %E9,
  // %01, %7C and %22. The existing escape %41 must stay as it is, neither decoded to A nor encoded
  // again to %2541.
  ScopedInternetUrl url(
      OpenInternetUrl(session.get(), server.Url("/a b/\xe9\x01|x?q=\"1\"&r=%41").c_str(), ""));
  ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  std::string received;
  size_t largest = 0;
  ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest));
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // "starts with".
  EXPECT_EQ(requests[0].head.rfind("GET /a%20b/%E9%01%7Cx?q=%221%22&r=%41 HTTP/1.1\r\n", 0), 0u)
      << requests[0].head;

  // A URL whose request form would not fit is refused before anything is sent.
  std::string huge = server.Url("/") + std::string(kRequestUrlSize / 3, ' ');
  // Each space grows to the three bytes of %20, so the spaces alone fill the limit but for the two
  // bytes at most that the division drops. The server's scheme, host and port push it over.
  EXPECT_EQ(OpenInternetUrl(session.get(), huge.c_str(), ""), nullptr);
  EXPECT_STREQ(LastInternetErrorText(), "The URL is too long to be sent");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InternetTest, FailuresOfTheOpenCarryLibcurlsNumberAndText) {
  int port = 0;
  // Any target other than /to-ftp is read as /loop/N: skipping the six characters of "/loop/"
  // leaves N, so /loop/0 redirects to /loop/1. The port is captured by reference because it is
  // known only once the server exists.
  LoopbackServer server([&port](const std::string& target) {
    if (target == "/to-ftp") {
      return Answer{Response("", "Location: ftp://127.0.0.1:1/x\r\n", "302 Found")};
    }
    // /loop/N redirects to /loop/N+1 without end.
    int next = std::atoi(target.c_str() + 6) + 1;
    std::string location =
        "http://127.0.0.1:" + std::to_string(port) + "/loop/" + std::to_string(next);
    return Answer{Response("", "Location: " + location + "\r\n", "302 Found")};
  });
  // Must be set before the first request, or the redirects would name port 0.
  port = server.port();
  // A port with no listener: bound, never listened on.
  testing_support::LoopbackListener closed(0, /*listening=*/false);
  // The listener object has to live to the end of the test: holding the port bound keeps another
  // process from taking it and answering.
  std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";

  // Built per run: the URLs name this run's ports. `situation` is libcurl's
  // name for what goes wrong; it checks that the case sets up that fault.
  const struct {
    std::string url;
    CURLcode situation;
  } kCases[] = {
      {refused, CURLE_COULDNT_CONNECT},
      {"gopher://127.0.0.1:70/", CURLE_UNSUPPORTED_PROTOCOL},
      {"not a url at all", CURLE_URL_MALFORMAT},
      {server.Url("/to-ftp"), CURLE_UNSUPPORTED_PROTOCOL},  // redirect to a scheme not allowed
      {server.Url("/loop/0"), CURLE_TOO_MANY_REDIRECTS},
      {"http://host.invalid./x", CURLE_COULDNT_RESOLVE_HOST},
  };
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const auto& c : kCases) {
    size_t before = server.requests().size();
    ScopedInternetUrl url(OpenInternetUrl(session.get(), c.url.c_str(), ""));
    EXPECT_EQ(url.get(), nullptr) << c.url;
    int number = LastInternetErrorNumber();
    std::string text = LastInternetErrorText();
    // Counted before LibcurlReports runs, since that sends the same URL to the same server and
    // would add its own requests to the loop count.
    size_t after = server.requests().size();

    CURLcode reference = LibcurlReports(c.url);
    // Checks the setup first: if libcurl itself meets another fault, the case is wrong and
    // comparing the layer with it would prove nothing.
    ASSERT_EQ(reference, c.situation) << c.url << ": " << curl_easy_strerror(reference);
    EXPECT_EQ(number, static_cast<int>(reference)) << c.url << ": " << text;
    // A substring match leaves room for further detail around libcurl's standard text.
    EXPECT_NE(text.find(curl_easy_strerror(reference)), std::string::npos) << c.url << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.url;

    if (c.url == refused) {
      // libcurl's own detail names the host and the port that refused.
      EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(closed.port())), std::string::npos) << text;
    }
    if (c.situation == CURLE_TOO_MANY_REDIRECTS) {
      // 1 request plus 10 followed redirects, then the failure.
      EXPECT_EQ(testing_support::CountRequests(server, before, after, "GET /loop/"), 11);
    }
  }
}

// The layer keeps a finished URL's easy handle for the next one, so a URL
// must not see anything of those before it: their header lines, agent or
// proxy, the details of their responses, or the state of one that failed or
// was closed mid-body.
TEST_F(InternetTest, EachUrlStartsAfreshWhateverCameBefore) {
  // One MiB, far more than the 1000-byte block read below, so closing after that block leaves
  // nearly all of the body unread. It is declared before the server because the handler holds a
  // reference to it.
  const std::string big = Pattern(1 << 20);
  LoopbackServer server([&big](const std::string& target) {
    // Through the proxy the target is the whole URL; its path decides.
    std::string path = target.substr(target.rfind('/'));
    if (path == "/big") return Answer{Response(big, "Content-Type: application/data\r\n")};
    if (path == "/typed") {
      return Answer{
          Response("typed", "Content-Type: text/html\r\nSet-Cookie: visit=42; Path=/\r\n")};
    }
    if (path == "/moved") return Answer{Response("", "Location: /untyped\r\n", "302 Found")};
    // Promises 100 bytes, sends the 5 of "short" and closes. The close is what ends the transfer
    // with CURLE_PARTIAL_FILE; on an open connection the client would go on waiting for the other
    // 95.
    if (path == "/short") {
      Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"};
      answer.close = true;
      return answer;
    }
    return Answer{Response("untyped")};
  });
  testing_support::LoopbackListener closed(0, /*listening=*/false);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  const std::string proxyName = "127.0.0.1:" + std::to_string(server.port());
  const char* const proxy = proxyName.c_str();

  // How a step ends: the body read to its end, one block read and then closed, a read that breaks
  // off with an error, or an open that fails.
  enum Read { kWhole, kOneBlock, kFails, kNoOpen };
  // `sent` is a header line the request carries and `notSent` a header name
  // it must not; `requestLine` is that of the last request the URL made.
  const struct {
    std::string url;
    const char* headers;
    const char* agent;
    const char* proxy;
    Read read;
    // Compared only for kWhole. The comparison treats it as a C string, so the big pattern must
    // hold no zero byte.
    const char* body;
    // Empty when the final response names no type. After /moved that is the response of /untyped.
    const char* contentType;
    const char* requestLine;
    const char* sent;
    const char* notSent;
  } kSteps[] = {
      {server.Url("/typed"), "Accept: */*\nAuthorization: Basic dTpw\n", "A/1", nullptr, kWhole,
       "typed", "text/html", "GET /typed", "Authorization: Basic dTpw", "x-big"},
      {server.Url("/untyped"), "Accept: */*\n", "A/1", nullptr, kWhole, "untyped", "",
       "GET /untyped", "Cookie: visit=42", "authorization"},
      {server.Url("/big"), "X-Big: 1\n", "B/2", nullptr, kOneBlock, "", "application/data",
       "GET /big", "X-Big: 1", "accept"},
      {server.Url("/typed"), "Accept: */*\n", "A/1", nullptr, kWhole, "typed", "text/html",
       "GET /typed", "User-Agent: A/1", "x-big"},
      {server.Url("/short"), "Accept: */*\n", "A/1", nullptr, kFails, "", "", "GET /short",
       "Accept: */*", "x-big"},
      {server.Url("/moved"), "Accept: */*\n", "A/1", nullptr, kWhole, "untyped", "", "GET /untyped",
       "Accept: */*", "x-big"},
      {refused, "Accept: */*\n", "A/1", nullptr, kNoOpen, "", "", "", "", ""},
      {"http://site.invalid/typed", "Accept: */*\n", "A/1", proxy, kWhole, "typed", "text/html",
       "GET http://site.invalid/typed", "User-Agent: A/1", "x-big"},
      {server.Url("/untyped"), "Accept: */*\n", "A/1", "", kWhole, "untyped", "", "GET /untyped",
       "User-Agent: A/1", "proxy-connection"},
      {server.Url("/big"), "", "", nullptr, kWhole, big.c_str(), "application/data", "GET /big",
       "Host: 127.0.0.1", "user-agent"},
  };
  // The order of the steps matters, as each looks for traces of earlier ones. The second must not
  // repeat the first's Authorization, yet must send its cookie, because cookies are meant to be
  // shared. The proxy step is followed by direct ones with "" and then null.
  for (const auto& step : kSteps) {
    const std::string& url = step.url;
    size_t before = server.requests().size();
    ScopedInternetSession session(OpenInternetSession(step.agent, step.proxy));
    ASSERT_NE(session.get(), nullptr) << url;
    ScopedInternetUrl opened(OpenInternetUrl(session.get(), url.c_str(), step.headers));
    if (step.read == kNoOpen) {
      EXPECT_EQ(opened.get(), nullptr) << url;
      EXPECT_EQ(LastInternetErrorNumber(), static_cast<int>(CURLE_COULDNT_CONNECT)) << url;
      // The detail is this transfer's own.
      std::string text = LastInternetErrorText();
      EXPECT_NE(text.find(" port " + std::to_string(closed.port())), std::string::npos) << text;
      // A refused connection leaves no request on the server, so the checks on the request head
      // below cannot apply.
      continue;
    }
    ASSERT_NE(opened.get(), nullptr) << url << ": " << LastInternetErrorText();
    char type[64];
    QueryInternetContentType(opened.get(), type, sizeof type);
    EXPECT_STREQ(type, step.contentType) << url;
    std::string received;
    size_t largest = 0;
    if (step.read == kOneBlock) {
      char block[1000];
      size_t count = 0;
      EXPECT_TRUE(ReadInternetBlock(opened.get(), block, sizeof block, &count)) << url;
      // The block may hold fewer bytes than asked for, so only the first count bytes of the
      // pattern are compared.
      EXPECT_EQ(std::string(block, count), big.substr(0, count)) << url;
    } else {
      bool whole = ReadAll(opened.get(), 16384, &received, &largest);
      EXPECT_EQ(whole, step.read == kWhole) << url << ": " << LastInternetErrorText();
      if (step.read == kFails) {
        EXPECT_EQ(LastInternetErrorNumber(), static_cast<int>(CURLE_PARTIAL_FILE)) << url;
        std::string text = LastInternetErrorText();
        EXPECT_EQ(text.find(curl_easy_strerror(CURLE_PARTIAL_FILE)), 0u) << text;
      }
      if (step.read == kWhole) {
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not up to a MiB of
        // body.
        EXPECT_TRUE(received == step.body) << url << ": " << received.size();
      }
    }
    opened.Close();

    std::vector<LoopbackServer::Request> requests = server.requests();
    // Greater than, not one more: /moved makes two requests. It also ensures that the last
    // recorded request belongs to this step.
    ASSERT_GT(requests.size(), before) << url;
    const std::string& head = requests.back().head;
    EXPECT_EQ(head.rfind(std::string(step.requestLine) + " HTTP/1.1\r\n", 0), 0u) << url << "\n"
                                                                                  << head;
    EXPECT_NE(head.find("\r\n" + std::string(step.sent)), std::string::npos) << url << "\n" << head;
    EXPECT_FALSE(HasHeaderName(head, step.notSent)) << url << "\n" << head;
  }
}

TEST_F(InternetTest, ProxyIsUsedOnlyWhenNamedAndEnvironmentIsIgnored) {
  LoopbackServer server([](const std::string&) { return Answer{Response("answer")}; });
  LoopbackServer elsewhere([](const std::string&) { return Answer{Response("wrong")}; });
  std::string proxyName = "127.0.0.1:" + std::to_string(server.port());
  std::string environmentProxy = elsewhere.Url("");
  static const char* const kVariables[] = {"http_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : kVariables) setenv(name, environmentProxy.c_str(), 1);
  // For libcurl "*" exempts every host from proxying, so the proxy named by the first session
  // below must be used in spite of it.
  setenv("no_proxy", "*", 1);

  {
    ScopedInternetSession session(OpenInternetSession("agent", proxyName.c_str()));
    // Names under .invalid never resolve, so this open can succeed only if the proxy is given the
    // whole URL.
    ScopedInternetUrl url(OpenInternetUrl(session.get(), "http://site.invalid/page", ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  // Null and an empty string must both mean a direct connection, seen below as a request line with
  // only the path.
  for (const char* proxy : {static_cast<const char*>(nullptr), ""}) {
    ScopedInternetSession session(OpenInternetSession("agent", proxy));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/direct").c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  for (const char* name : kVariables) unsetenv(name);
  unsetenv("no_proxy");

  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].head.rfind("GET http://site.invalid/page HTTP/1.1\r\n", 0), 0u)
      << requests[0].head;
  EXPECT_EQ(requests[1].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[1].head;
  EXPECT_EQ(requests[2].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[2].head;
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace

namespace testing_support {

::testing::AssertionResult IsLibraryReportOfABrokenBody(const std::string& url, bool reset,
                                                        int number, const std::string& text) {
  // This fetches the URL again, so the server behind it must break the body the same way on every
  // request. The code is first held against the fault that reset selects, and only then are the
  // caller's number and text held against the code.
  CURLcode reference = LibcurlReports(url);
  CURLcode expected = reset ? CURLE_RECV_ERROR : CURLE_PARTIAL_FILE;
  if (reference != expected) {
    return ::testing::AssertionFailure() << "libcurl itself reports " << reference << " ("
                                         << curl_easy_strerror(reference) << ")";
  }
  if (number != static_cast<int>(reference) ||
      text.find(curl_easy_strerror(reference)) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "libcurl reports " << reference << " (" << curl_easy_strerror(reference) << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
