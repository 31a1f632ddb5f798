/*
 * Tests the libcurl layer where its own bookkeeping matters, and supplies the judgements that the
 * shared internet tests ask of whichever library is underneath. One test runs a chain of unlike
 * URLs through the layer and compares what the loopback server received with what each step asked
 * for; the other lets several threads transfer at once and counts the connections. The judging
 * functions take a URL that failed, repeat it on a bare libcurl handle, check that libcurl's code
 * is the one the fault should cause, and then hold the layer's number and text against that code.
 * They therefore need the test's server to be still running when they are called.
 */
#include "fetch/internet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fetch/request_url.h"
#include "testing/internet_fixture.h"
#include "testing/loopback_server.h"
#include "testing/test_support.h"

namespace testing_support {
namespace {

// What libcurl itself reports for `url` through a plain easy handle set up
// only with the limits internet.h promises: no proxy, the schemes it names,
// at most 10 redirects and those only to http or https.
CURLcode LibcurlReports(const std::string& url) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return CURLE_FAILED_INIT;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsound in a process that
  // also runs server and reader threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An empty string turns proxies off. With the option left unset, libcurl would take a proxy from
  // environment variables such as http_proxy.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  // Narrower than the list above: ftp may be asked for directly, but a redirect to it ends with
  // CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Without a callback libcurl would write the body to stdout. Returning the full byte count says
  // the data was taken; any other count would fail the transfer with CURLE_WRITE_ERROR and hide
  // the code wanted here. The plus sign turns the lambda into a plain function pointer, which the
  // variadic curl_easy_setopt needs.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return code;
}

// The layer keeps a finished URL's easy handle for the next one, so a URL
// must not see anything of those before it: their header lines, agent or
// proxy, the details of their responses, or the state of one that failed or
// was closed mid-body.
TEST_F(InternetTest, EachUrlStartsAfreshWhateverCameBefore) {
  // 1,048,576 bytes, so that a step which reads one block of at most 1,000 bytes closes its URL
  // with nearly the whole body outstanding.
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
    if (path == "/short") {
      // Announces 100 bytes, sends 5 and closes: the open succeeds and the read fails with
      // CURLE_PARTIAL_FILE.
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

  // kOneBlock closes the URL mid-body, kFails expects the read to break off, and kNoOpen ends the
  // step before the request is looked at, which is why the last columns of that step are empty.
  enum Read { kWhole, kOneBlock, kFails, kNoOpen };
  // `sent` is a header line the request carries and `notSent` a header name
  // it must not; `requestLine` is that of the last request the URL made.
  const struct {
    std::string url;
    const char* headers;
    const char* agent;
    const char* proxy;
    Read read;
    const char* body;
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
  // The order of the steps matters, since each one looks for leftovers of those before it.
  // /untyped follows /typed, so its type must be empty and not text/html, and its request must
  // lack the Authorization line, while the cookie is meant to persist. Likewise /typed follows the
  // abandoned /big, /moved follows the broken /short, and a direct request follows the proxied
  // one.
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
      // The first read may bring fewer than 1,000 bytes, so only as much of the body as arrived is
      // compared.
      EXPECT_EQ(std::string(block, count), big.substr(0, count)) << url;
    } else {
      bool whole = ReadAll(opened.get(), 16384, &received, &largest);
      EXPECT_EQ(whole, step.read == kWhole) << url << ": " << LastInternetErrorText();
      if (step.read == kFails) {
        EXPECT_EQ(LastInternetErrorNumber(), static_cast<int>(CURLE_PARTIAL_FILE)) << url;
        std::string text = LastInternetErrorText();
        // Position 0: the text has to begin with libcurl's phrase for the code, with any detail
        // after it.
        EXPECT_EQ(text.find(curl_easy_strerror(CURLE_PARTIAL_FILE)), 0u) << text;
      }
      if (step.read == kWhole) {
        EXPECT_TRUE(received == step.body) << url << ": " << received.size();
      }
    }
    // Ends the transfer before the next step begins; for the kOneBlock step this is the close
    // mid-body.
    opened.Close();

    std::vector<LoopbackServer::Request> requests = server.requests();
    // Proves that the last request recorded belongs to this step. The count may grow by more than
    // one, as /moved makes two requests, and then the last is the redirect's target.
    ASSERT_GT(requests.size(), before) << url;
    const std::string& head = requests.back().head;
    EXPECT_EQ(head.rfind(std::string(step.requestLine) + " HTTP/1.1\r\n", 0), 0u) << url << "\n"
                                                                                  << head;
    EXPECT_NE(head.find("\r\n" + std::string(step.sent)), std::string::npos) << url << "\n" << head;
    EXPECT_FALSE(HasHeaderName(head, step.notSent)) << url << "\n" << head;
  }
}

// Plain HTTP transfers of several threads run at once, each on a multi
// handle of its own: every body arrives whole however the readers' paces
// differ, no more connections are made than transfers ran at once, and a
// connection one thread's transfers made carries another thread's later.
TEST_F(InternetTest, PlainHttpTransfersOfThreadsAtOnceKeepTheirConnectionsForAnyThread) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 3;
  std::vector<std::string> bodies;
  for (int i = 0; i < kThreads; ++i) {
    // Bodies differ in length and first byte, so data handed to the wrong reader shows: number 2
    // has 301,954 bytes and begins with C.
    bodies.push_back(Pattern(300000 + static_cast<size_t>(i) * 977));
    bodies.back()[0] = static_cast<char>('A' + i);
  }
  LoopbackServer server([&bodies](const std::string& target) {
    size_t i = static_cast<size_t>(std::stoi(target.substr(target.rfind('f') + 1)));
    return Answer{Response(i < bodies.size() ? bodies[i] : "")};
  });
  std::vector<std::string> received(kThreads * kRounds);
  // An empty entry means success. The threads only record; the checks run on the main thread once
  // they are joined.
  std::vector<std::string> failures(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        // Each transfer has an element of its own, thread 2's round 1 taking slot 7, so the
        // threads write without a lock. This holds only while the vectors keep their size.
        int slot = i * kRounds + round;
        ScopedInternetSession session(OpenInternetSession("agent", nullptr));
        // Shifts by one file each round: thread 5 asks for f5, f0 and f1.
        std::string url = server.Url("/f" + std::to_string((i + round) % kThreads));
        ScopedInternetUrl opened(OpenInternetUrl(session.get(), url.c_str(), ""));
        if (opened.get() == nullptr) {
          failures[slot] = LastInternetErrorText();
          continue;
        }
        // Every other thread reads slowly, in small blocks.
        char block[16384];
        size_t size = i % 2 == 1 ? 1000 : sizeof block;
        size_t count = 0;
        while (ReadInternetBlock(opened.get(), block, size, &count) && count > 0) {
          received[slot].append(block, count);
          if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        // The length check catches a loop that stopped early, whatever a failed read leaves in
        // `count`.
        if (count != 0 || received[slot].size() != bodies[(i + round) % kThreads].size()) {
          failures[slot] = LastInternetErrorText();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    for (int round = 0; round < kRounds; ++round) {
      int slot = i * kRounds + round;
      EXPECT_EQ(failures[slot], "") << i << " " << round;
      EXPECT_TRUE(received[slot] == bodies[(i + round) % kThreads])
          << i << " " << round << ": " << received[slot].size();
    }
  }
  int connections = server.connectionCount();
  EXPECT_GE(connections, 1);
  // 18 transfers over at most 6 connections means that connections were reused.
  EXPECT_LE(connections, kThreads);
  // The threads have ended; this one's transfers take their connections.
  for (int i = 0; i < 2; ++i) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl opened(OpenInternetUrl(session.get(), server.Url("/f1").c_str(), ""));
    ASSERT_NE(opened.get(), nullptr) << LastInternetErrorText();
    std::string body;
    size_t largest = 0;
    EXPECT_TRUE(ReadAll(opened.get(), 16384, &body, &largest));
    EXPECT_TRUE(body == bodies[1]);
  }
  // An unchanged count shows that neither of the two transfers above needed a new connection,
  // though another thread made those they ran on.
  EXPECT_EQ(server.connectionCount(), connections);
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kRounds + 2));
}

}  // namespace

bool ProxiedRequestsMayNameTheDefaultPort() { return false; }

::testing::AssertionResult IsLibraryReportOfAFailedOpen(const FailedOpen& failed) {
  // libcurl's name for what goes wrong in each case: that libcurl itself
  // reports it too checks that the case sets up that fault.
  CURLcode situation = CURLE_OK;
  // Two faults share CURLE_UNSUPPORTED_PROTOCOL: a scheme outside the list, and a redirect to ftp,
  // which the list for redirects leaves out.
  switch (failed.fault) {
    case OpenFault::kRefused:
      situation = CURLE_COULDNT_CONNECT;
      break;
    case OpenFault::kUnknownScheme:
      situation = CURLE_UNSUPPORTED_PROTOCOL;
      break;
    case OpenFault::kMalformed:
      situation = CURLE_URL_MALFORMAT;
      break;
    case OpenFault::kRedirectToFtp:
      situation = CURLE_UNSUPPORTED_PROTOCOL;
      break;
    case OpenFault::kEndlessRedirects:
      situation = CURLE_TOO_MANY_REDIRECTS;
      break;
    case OpenFault::kUnresolvable:
      situation = CURLE_COULDNT_RESOLVE_HOST;
      break;
  }
  // Makes the transfer again, so a URL on the test's server causes further requests there. A
  // caller that counts requests must do so before this call.
  CURLcode reference = LibcurlReports(failed.url);
  if (reference != situation) {
    return ::testing::AssertionFailure() << "libcurl itself reports " << reference << " ("
                                         << curl_easy_strerror(reference) << ")";
  }
  // The number must be equal, but the text need only contain libcurl's phrase, leaving room for
  // details of the transfer.
  if (failed.number != static_cast<int>(reference) ||
      failed.text.find(curl_easy_strerror(reference)) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "libcurl reports " << reference << " (" << curl_easy_strerror(reference) << ")";
  }
  // libcurl's own detail names the host and the port that refused.
  if (failed.fault == OpenFault::kRefused &&
      (failed.text.find("127.0.0.1") == std::string::npos ||
       failed.text.find(std::to_string(failed.refusedPort)) == std::string::npos)) {
    return ::testing::AssertionFailure()
           << "the detail does not name 127.0.0.1 and port " << failed.refusedPort;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsReportOfAUrlTooLongToSend(int, const std::string& text) {
  // The whole text is compared because this refusal is the layer's own and libcurl has no phrase
  // for it; the number is left out of the judgement.
  if (text != "The URL is too long to be sent") {
    return ::testing::AssertionFailure() << "the text is not the layer's own";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsLibraryReportOfABrokenBody(const std::string& url, bool reset,
                                                        int number, const std::string& text) {
  CURLcode reference = LibcurlReports(url);
  // A reset connection makes receiving itself fail, whereas an orderly close merely leaves the
  // body shorter than its Content-Length.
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
