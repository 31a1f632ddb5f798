// The internet layer's behaviour that every platform's implementation
// shares; what depends on the library underneath is tested beside it.
#include "fetch/internet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "fetch/request_url.h"
#include "testing/internet_fixture.h"
#include "testing/loopback_server.h"
#include "testing/test_support.h"

namespace testing_support {
namespace {

// Each path has a session of its own, and the first is closed before the second is opened, so the
// cookie can reach /later only through a store that outlives sessions. The bodies are never read:
// opening the URL must be enough to take in Set-Cookie.
TEST_F(InternetTest, KeepsCookiesForLaterSessions) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/set") return Answer{Response("set", "Set-Cookie: visit=42; Path=/\r\n")};
    return Answer{Response("later")};
  });
  for (const char* path : {"/set", "/later"}) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << path;
  }
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // No cookie on the first request shows that the one on the second came from the answer to /set.
  EXPECT_FALSE(HasHeaderName(requests[0].head, "cookie")) << requests[0].head;
  EXPECT_TRUE(HasHeaderLine(requests[1].head, "Cookie: visit=42")) << requests[1].head;
}

// The names and values of the request's Cookie line, in the order sent.
std::set<std::string> CookiesOf(const std::string& head) {
  // Stays empty when the request has no Cookie line, which lets a case expect that nothing was
  // sent.
  std::set<std::string> cookies;
  size_t at = head.find("\r\nCookie: ");
  if (at == std::string::npos) return cookies;
  // The line break, the name and its blank take 10 characters, and the search for the end starts 2
  // further on to pass the break that `at` points to. With `at` 20 and a value of path=1, the
  // value begins at 30, the next break is at 36, and the length is 36 - 20 - 10 = 6.
  std::string line = head.substr(at + 10, head.find("\r\n", at + 2) - at - 10);
  // For "path=1; lasting=6 7", 19 characters long, the separator at 6 ends the first cookie and
  // the second begins at 8. No separator follows, so the end becomes 19 and `begin` 21, past the
  // size, which ends the loop.
  for (size_t begin = 0; begin <= line.size();) {
    size_t end = line.find("; ", begin);
    if (end == std::string::npos) end = line.size();
    cookies.insert(line.substr(begin, end - begin));
    begin = end + 2;
  }
  return cookies;
}

// Cookies added to the store go only where their domain, path, scheme and
// expiry let them: an address is in no domain but its own, and a secure
// cookie goes over https alone.
TEST_F(InternetTest, AddedCookiesGoWhereTheirRulesLetThem) {
  LoopbackServer server([](const std::string&) { return Answer{Response("ok")}; });
  // Expiry times are set from the clock of this run: ten seconds ago is already expired, and an
  // hour ahead outlasts the test.
  long long now = static_cast<long long>(std::time(nullptr));
  const InternetCookie kCookies[] = {
      {"127.0.0.1", false, "/site", false, 0, "path", "1"},
      // libcurl sends a secure cookie over http to 127.0.0.1 itself, a
      // loopback origin it trusts; 127.0.0.2 it does not.
      {"127.0.0.2", false, "/", true, 0, "secure", "2"},
      {"127.0.0.2", false, "/", false, 0, "second", "3"},
      {"0.0.1", true, "/", false, 0, "suffix", "4"},
      {"127.0.0.1", false, "/", false, now - 10, "expired", "5"},
      {"127.0.0.1", false, "/", false, now + 3600, "lasting", "6 7"},
  };
  // Adding succeeds even for the expired cookie and the one for 0.0.1. The rules show only in what
  // is sent afterwards.
  for (const InternetCookie& cookie : kCookies) EXPECT_TRUE(AddInternetCookie(cookie)) << cookie.name;
  const struct {
    std::string url;
    std::set<std::string> sent;
  } kCases[] = {
      {server.Url("/site/a"), {"path=1", "lasting=6 7"}},
      {server.Url("/site"), {"path=1", "lasting=6 7"}},
      {server.Url("/sitemap"), {"lasting=6 7"}},
      {server.Url("/", "127.0.0.2"), {"second=3"}},
  };
  for (const auto& c : kCases) {
    size_t before = server.requests().size();
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), c.url.c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.url;
    std::vector<LoopbackServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.url;
    // Comparing sets leaves the order of the cookies open but catches any that is missing or
    // extra.
    EXPECT_EQ(CookiesOf(requests.back().head), c.sent) << requests.back().head;
  }
}

TEST_F(InternetTest, SendsTheBytesAUrlCannotHoldPercentEncoded) {
  LoopbackServer server([](const std::string&) { return Answer{Response("ok")}; });
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  // The blank, the byte E9, the control byte 01, the bar and the quotes each become a percent sign
  // and two hex digits. The %41 given by the caller must stay as it is, neither decoded to A nor
  // encoded again as %2541.
  ScopedInternetUrl url(
      OpenInternetUrl(session.get(), server.Url("/a b/\xe9\x01|x?q=\"1\"&r=%41").c_str(), ""));
  ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  std::string received;
  size_t largest = 0;
  ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest));
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.rfind("GET /a%20b/%E9%01%7Cx?q=%221%22&r=%41 HTTP/1.1\r\n", 0), 0u)
      << requests[0].head;

  // A URL whose request form would not fit is refused before anything is sent.
  std::string huge = server.Url("/") + std::string(kRequestUrlSize / 3, ' ');
  // Each blank takes three characters in the request form, so the blanks alone come to within two
  // of kRequestUrlSize, and the scheme, host and port carry the URL past it. As given, the URL is
  // only about a third of that length, so a check made before encoding would let it through.
  EXPECT_EQ(OpenInternetUrl(session.get(), huge.c_str(), ""), nullptr);
  int number = LastInternetErrorNumber();
  std::string text = LastInternetErrorText();
  EXPECT_TRUE(IsReportOfAUrlTooLongToSend(number, text)) << number << " " << text;
  // Still the one request of the first URL: the refusal came before any was made.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InternetTest, FailuresOfTheOpenCarryTheLibrarysNumberAndText) {
  // The handler needs the server's port, which is known only once the server has been constructed.
  // It captures this variable by reference, and the variable is set before the first URL is
  // opened.
  int port = 0;
  LoopbackServer server([&port](const std::string& target) {
    if (target == "/to-ftp") {
      return Answer{Response("", "Location: ftp://127.0.0.1:1/x\r\n", "302 Found")};
    }
    // /loop/N redirects to /loop/N+1 without end.
    int next = std::atoi(target.c_str() + 6) + 1;
    // Skipping the six characters of "/loop/" leaves the number, so /loop/3 is answered with a
    // redirect to /loop/4.
    std::string location =
        "http://127.0.0.1:" + std::to_string(port) + "/loop/" + std::to_string(next);
    return Answer{Response("", "Location: " + location + "\r\n", "302 Found")};
  });
  port = server.port();
  // A port with no listener: bound, never listened on.
  LoopbackListener closed(0, /*listening=*/false);
  std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";

  // Built per run: the URLs name this run's ports.
  const struct {
    std::string url;
    OpenFault fault;
  } kCases[] = {
      {refused, OpenFault::kRefused},
      {"gopher://127.0.0.1:70/", OpenFault::kUnknownScheme},
      {"not a url at all", OpenFault::kMalformed},
      {server.Url("/to-ftp"), OpenFault::kRedirectToFtp},
      {server.Url("/loop/0"), OpenFault::kEndlessRedirects},
      {"http://host.invalid./x", OpenFault::kUnresolvable},
  };
  // One session serves the cases in turn, so from the second case on each open follows one that
  // failed in the same session.
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const auto& c : kCases) {
    size_t before = server.requests().size();
    ScopedInternetUrl url(OpenInternetUrl(session.get(), c.url.c_str(), ""));
    EXPECT_EQ(url.get(), nullptr) << c.url;
    // Only a refused connection may be tried again with a better outcome.
    EXPECT_EQ(LastInternetErrorIsTransient(), c.fault == OpenFault::kRefused) << c.url;
    // Takes the number and text at once, before the judgement below can run another transfer for
    // the same URL.
    FailedOpen failed{c.fault, c.url, closed.port(), LastInternetErrorNumber(),
                      LastInternetErrorText()};
    // Must come before the judgement: the libcurl version fetches the URL again, and its requests
    // for /loop/ would be counted with the layer's own.
    size_t after = server.requests().size();

    EXPECT_TRUE(IsLibraryReportOfAFailedOpen(failed))
        << c.url << ": " << failed.number << " " << failed.text;
    EXPECT_EQ(failed.text.find_first_of("\r\n"), std::string::npos) << c.url;
    // The layer asks for /loop/0 to /loop/10. The answer to /loop/10 names /loop/11, which is one
    // redirect too many and is never requested.
    if (c.fault == OpenFault::kEndlessRedirects) {
      // 1 request plus 10 followed redirects, then the failure.
      EXPECT_EQ(CountRequests(server, before, after, "GET /loop/"), 11);
    }
  }
}

TEST_F(InternetTest, ProxyIsUsedOnlyWhenNamedAndEnvironmentIsIgnored) {
  LoopbackServer server([](const std::string&) { return Answer{Response("answer")}; });
  // The environment variables name this server as proxy, so a single request arriving here would
  // show that the environment was obeyed.
  LoopbackServer elsewhere([](const std::string&) { return Answer{Response("wrong")}; });
  std::string proxyName = "127.0.0.1:" + std::to_string(server.port());
  std::string environmentProxy = elsewhere.Url("");
  static const char* const kVariables[] = {"http_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : kVariables) {
    SetEnvironment(name, environmentProxy.c_str());
  }
  // If it were obeyed, this would switch the proxy off for every host, and the open of
  // site.invalid below would fail.
  SetEnvironment("no_proxy", "*");

  {
    ScopedInternetSession session(OpenInternetSession("agent", proxyName.c_str()));
    // Names under .invalid never resolve, so the open can succeed only if the proxy was given the
    // whole URL.
    ScopedInternetUrl url(OpenInternetUrl(session.get(), "http://site.invalid/page", ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  // The cast gives both elements one type; a bare nullptr beside a string literal would leave the
  // type of the list undeducible. Null and the empty string must both mean a direct connection.
  for (const char* proxy : {static_cast<const char*>(nullptr), ""}) {
    ScopedInternetSession session(OpenInternetSession("agent", proxy));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/direct").c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  // The environment belongs to the whole process, so variables left set would reach the tests that
  // run after this one.
  for (const char* name : kVariables) UnsetEnvironment(name);
  UnsetEnvironment("no_proxy");

  std::vector<LoopbackServer::Request> requests = server.requests();
  // One request through the proxy and one for each of the two direct sessions.
  ASSERT_EQ(requests.size(), 3u);
  // The absolute form, where the platform allows it with the default port.
  const std::string& viaProxy = requests[0].head;
  EXPECT_TRUE(viaProxy.rfind("GET http://site.invalid/page HTTP/1.1\r\n", 0) == 0 ||
              (ProxiedRequestsMayNameTheDefaultPort() &&
               viaProxy.rfind("GET http://site.invalid:80/page HTTP/1.1\r\n", 0) == 0))
      << viaProxy;
  EXPECT_EQ(requests[1].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[1].head;
  EXPECT_EQ(requests[2].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[2].head;
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(InternetTest, ReadsTheBodyWholeInBlocksOfAtMostTheAskedSize) {
  // The long body is longer than what a layer receives and keeps ahead of
  // the reads, so that a reader of small blocks holds the transfer back and
  // lets it go on. The tiniest blocks read a shorter one: a read a byte at
  // a time costs a call of the layer per byte.
  const std::string longBody = Pattern(700000);
  const std::string shortBody = Pattern(100000);
  LoopbackServer server([&](const std::string& target) {
    return Answer{Response(target == "/short" ? shortBody : longBody)};
  });
  static const struct {
    // Most of the sizes do not divide their body, so the last block is a short one: full blocks of
    // 7 leave 5 of the 100,000 bytes, and full blocks of 16,384 leave 11,872 of the 700,000.
    size_t blockSize;
    bool shortBody;
  } kCases[] = {{1, true}, {7, true}, {1000, false}, {16384, false}, {50000, false}};
  for (const auto& c : kCases) {
    const size_t blockSize = c.blockSize;
    const std::string& body = c.shortBody ? shortBody : longBody;
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ASSERT_NE(session.get(), nullptr);
    ScopedInternetUrl url(
        OpenInternetUrl(session.get(), server.Url(c.shortBody ? "/short" : "/big").c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
    std::string received;
    size_t largest = 0;
    ASSERT_TRUE(ReadAll(url.get(), blockSize, &received, &largest))
        << blockSize << ": " << LastInternetErrorText();
    EXPECT_TRUE(received == body) << "block size " << blockSize << ", got " << received.size();
    // `largest` is the biggest block any read returned. Smaller blocks are allowed, since a read
    // may hand over what has arrived.
    EXPECT_LE(largest, blockSize) << blockSize;
    // Once ended, the body stays ended.
    char extra[16];
    // Starts away from 0, so that the 0 checked below must have been written by the call.
    size_t count = 5;
    // The end of the body is a successful read of 0 bytes, and asking again gives the same answer
    // and not an error.
    EXPECT_TRUE(ReadInternetBlock(url.get(), extra, sizeof extra, &count));
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(InternetTest, EmptyAndErrorBodiesAreReadLikeAnyOther) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/empty") return Answer{Response("")};
    return Answer{Response("no such page", "", "404 Not Found")};
  });
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  // An error status fails neither the open nor the read: the page sent with a 404 is delivered as
  // the body. An empty body is a success with nothing in it, unlike a body that breaks off.
  static const struct {
    const char* path;
    const char* body;
  } kCases[] = {{"/empty", ""}, {"/missing", "no such page"}};
  for (const auto& c : kCases) {
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path;
    std::string received;
    size_t largest = 0;
    EXPECT_TRUE(ReadAll(url.get(), 16384, &received, &largest)) << c.path;
    EXPECT_EQ(received, c.body) << c.path;
  }
}

TEST_F(InternetTest, SendsTheHeaderLinesTheAgentAndNothingElseOfItsOwn) {
  LoopbackServer server([](const std::string&) { return Answer{Response("x")}; });
  ScopedInternetSession session(OpenInternetSession("TestAgent/1", nullptr));
  {
    // The empty line within the text has to be dropped. Sent as it is, it would end the request's
    // head, and X-Two would never count as a header.
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/a").c_str(),
                                          "Accept: */*\nX-One: 1\n\nX-Two: two words\n"));
    ASSERT_NE(url.get(), nullptr);
  }
  {
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/b").c_str(), "X-Only: 1\n"));
    ASSERT_NE(url.get(), nullptr);
  }
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& first = requests[0].head;
  EXPECT_EQ(first.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_TRUE(HasHeaderLine(first, "User-Agent: TestAgent/1")) << first;
  EXPECT_TRUE(HasHeaderLine(first, "Accept: */*")) << first;
  EXPECT_TRUE(HasHeaderLine(first, "X-One: 1")) << first;
  EXPECT_TRUE(HasHeaderLine(first, "X-Two: two words")) << first;
  // An Accept-Encoding line would invite the server to answer with a compressed body.
  EXPECT_FALSE(HasHeaderName(first, "accept-encoding")) << first;
  // Without an Accept line in the text, none is sent at all.
  const std::string& second = requests[1].head;
  EXPECT_TRUE(HasHeaderLine(second, "X-Only: 1")) << second;
  EXPECT_FALSE(HasHeaderName(second, "accept")) << second;
}

TEST_F(InternetTest, ReusesOneConnectionAcrossSessions) {
  LoopbackServer server([](const std::string&) { return Answer{Response(Pattern(3000))}; });
  for (int i = 0; i < 3; ++i) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/p").c_str(), ""));
    ASSERT_NE(url.get(), nullptr);
    std::string received;
    size_t largest = 0;
    // Reading to the end matters for the count below: an HTTP/1.1 connection with part of a body
    // outstanding cannot carry the next request.
    ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest));
  }
  EXPECT_EQ(server.requests().size(), 3u);
  // Each round closed its session, so the connection must be kept somewhere that outlasts
  // sessions.
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(InternetTest, FollowsRedirectsButKeepsAuthorizationOnTheFirstOrigin) {
  // Another port of the same host is another origin.
  LoopbackServer elsewhere([](const std::string&) { return Answer{Response("the end")}; });
  // Set after the server is built and read by the handler through the reference, since the
  // redirect to /end has to name the server's own port.
  int port = 0;
  LoopbackServer server([&port, &elsewhere](const std::string& target) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (target == "/same")
      return Answer{Response("", "Location: " + base + "/end\r\n", "302 Found")};
    if (target == "/port") {
      return Answer{Response("", "Location: " + elsewhere.Url("/end") + "\r\n", "301 Moved")};
    }
    return Answer{Response("the end")};
  });
  port = server.port();
  static const struct {
    const char* path;
    bool elsewhere;  // the redirect leads to the other server
  } kCases[] = {{"/same", false}, {"/port", true}};
  for (const auto& c : kCases) {
    size_t before = server.requests().size();
    size_t beforeElsewhere = elsewhere.requests().size();
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(
        OpenInternetUrl(session.get(), server.Url(c.path).c_str(), "Authorization: Basic dTpw\n"));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    std::string received;
    size_t largest = 0;
    ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest)) << c.path;
    EXPECT_EQ(received, "the end") << c.path;
    std::vector<LoopbackServer::Request> requests = server.requests();
    std::vector<LoopbackServer::Request> other = elsewhere.requests();
    // For /same the server sees the first request and the redirected one. For /port it sees only
    // the first, and the other server sees the second.
    ASSERT_EQ(requests.size(), before + (c.elsewhere ? 1 : 2)) << c.path;
    ASSERT_EQ(other.size(), beforeElsewhere + (c.elsewhere ? 1 : 0)) << c.path;
    // The index `before` is this case's first request, which carries the header line whether or
    // not a redirect follows.
    EXPECT_TRUE(HasHeaderLine(requests[before].head, "Authorization: Basic dTpw")) << c.path;
    const std::string& end = c.elsewhere ? other.back().head : requests.back().head;
    // The two sides must agree: the header is present when the redirect stayed on the origin and
    // absent when it left. Sending it on would hand the credentials to another server.
    EXPECT_EQ(HasHeaderName(end, "authorization"), !c.elsewhere) << c.path << "\n" << end;
  }
}

// A fragment names a place inside the answer and is never sent, neither in
// the URL asked for nor in a redirect's target.
TEST_F(InternetTest, RequestsCarryThePathAndQueryButNoFragment) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/moved") {
      return Answer{Response("", "Location: /there?b=2#part\r\n", "302 Found")};
    }
    return Answer{Response("x")};
  });
  static const struct {
    // The first # starts the fragment, so in /a#top?x=1 the question mark belongs to the fragment
    // and no query is sent. "?q#f" has no path at all, and the request must supply the slash.
    // Double slashes, @ and colons within a path are ordinary characters and stay.
    const char* path;
    const char* requestLines;  // every request line the URL causes
  } kCases[] = {
      {"/a?x=1#top", "GET /a?x=1 HTTP/1.1\n"},
      {"/a#top?x=1", "GET /a HTTP/1.1\n"},
      {"?q#f", "GET /?q HTTP/1.1\n"},
      {"/a//b@c:d/e", "GET /a//b@c:d/e HTTP/1.1\n"},
      {"/moved#top", "GET /moved HTTP/1.1\nGET /there?b=2 HTTP/1.1\n"},
  };
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const auto& c : kCases) {
    // The server's record grows over all the cases, so each case looks only at what was added
    // after this point.
    size_t before = server.requests().size();
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    std::string received;
    size_t largest = 0;
    ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest)) << c.path;
    std::vector<LoopbackServer::Request> requests = server.requests();
    std::string lines;
    for (size_t i = before; i < requests.size(); ++i) {
      lines += requests[i].head.substr(0, requests[i].head.find("\r\n")) + "\n";
    }
    // Joining the request lines checks their number and order along with their text. For /moved
    // the fragment must be gone from both requests, the one asked for and the one in the Location
    // header.
    EXPECT_EQ(lines, c.requestLines) << c.path;
  }
}

// A port that is not a number names no place to connect to: the open fails
// before anything is sent.
TEST_F(InternetTest, AMalformedPortFailsTheOpen) {
  LoopbackServer server([](const std::string&) { return Answer{Response("x")}; });
  // The addresses begin with the port of a running server. A parser that took the leading digits
  // and ignored the rest would connect, and the request would be counted below.
  const std::string port = std::to_string(server.port());
  const std::string kUrls[] = {
      "http://127.0.0.1:" + port + "x/a",
      "http://127.0.0.1:" + port + ":" + port + "/a",
  };
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const std::string& address : kUrls) {
    ScopedInternetUrl url(OpenInternetUrl(session.get(), address.c_str(), ""));
    EXPECT_EQ(url.get(), nullptr) << address;
    EXPECT_NE(LastInternetErrorNumber(), 0) << address;
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(InternetTest, ContentTypeIsTheFinalResponses) {
  int port = 0;
  LoopbackServer server([&port](const std::string& target) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The redirect has a type of its own, text/html, so keeping the first type seen would give the
    // wrong answer for /moved.
    if (target == "/moved") {
      return Answer{
          Response("", "Location: " + base + "/png\r\nContent-Type: text/html\r\n", "302 Found")};
    }
    if (target == "/png") return Answer{Response("\x89PNG", "Content-Type: image/png\r\n")};
    if (target == "/html") {
      return Answer{Response("<p>", "Content-Type: Text/HTML; charset=utf-8\r\n")};
    }
    return Answer{Response("untyped")};
  });
  port = server.port();
  static const struct {
    const char* path;
    // The size told to the query, which may be less than the real buffer. With 5 there is room for
    // four characters and the terminator, so "Text/HTML; charset=utf-8" becomes "Text".
    size_t size;
    const char* contentType;
  } kCases[] = {
      {"/moved", 64, "image/png"},
      {"/html", 64, "Text/HTML; charset=utf-8"},
      {"/html", 5, "Text"},  // cut to the buffer
      {"/none", 64, ""},
  };
  for (const auto& c : kCases) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    char type[64];
    // Filling the buffer makes an omission visible: if the query wrote nothing for /none, or left
    // out the terminator, the comparison would find Zs.
    std::memset(type, 'Z', sizeof type);
    QueryInternetContentType(url.get(), type, c.size);
    EXPECT_STREQ(type, c.contentType) << c.path;
  }
}

// The URL of the last response, in its request form: a redirect's target
// relative to the URL that redirected, or the URL asked for.
TEST_F(InternetTest, FinalUrlIsTheLastResponses) {
  int port = 0;
  LoopbackServer server([&port](const std::string& target) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (target == "/dir") return Answer{Response("", "Location: " + base + "/dir/\r\n", "301 Moved")};
    // A relative target replaces the last segment of /two, which gives /sub/x%20y. The %20 is
    // already in request form and must not become %2520.
    if (target == "/two") return Answer{Response("", "Location: sub/x%20y\r\n", "302 Found")};
    return Answer{Response("body")};
  });
  port = server.port();
  static const struct {
    const char* path;
    size_t size;
    // A URL that does not fit gives an empty string, unlike the content type, which is cut: part
    // of a URL would name some other place.
    const char* finalPath;  // nullptr: empty
  } kCases[] = {
      {"/dir", 128, "/dir/"},
      {"/two", 128, "/sub/x%20y"},
      {"/a b.html", 128, "/a%20b.html"},
      {"/plain", 128, "/plain"},
      {"/plain", 10, nullptr},  // does not fit
  };
  for (const auto& c : kCases) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    char last[128];
    std::memset(last, 'Z', sizeof last);
    // Asked before any of the body is read, so the URL must be known as soon as the open returns.
    QueryInternetFinalUrl(url.get(), last, c.size);
    EXPECT_EQ(last, c.finalPath != nullptr ? server.Url(c.finalPath) : "") << c.path;
  }
}

// Details of some hundred characters, longer than most, arrive whole in a
// buffer that holds them, read before the body and after it.
TEST_F(InternetTest, LongResponseDetailsArriveWhole) {
  // 316 characters; the tag has 302 with its quotes, and the path 301 with its slash.
  const std::string type = "text/html; note=" + std::string(300, 'n');
  const std::string tag = "\"" + std::string(300, 't') + "\"";
  const std::string path = "/" + std::string(300, 'p');
  LoopbackServer server([&](const std::string&) {
    return Answer{Response("body", "Content-Type: " + type + "\r\nETag: " + tag + "\r\n")};
  });
  // The second pass asks after the body has been read to its end, so the details have to outlast
  // the transfer and not just its headers.
  for (bool readFirst : {false, true}) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
    if (readFirst) {
      std::string received;
      size_t largest = 0;
      ASSERT_TRUE(ReadAll(url.get(), 16384, &received, &largest)) << LastInternetErrorText();
    }
    char out[1024];
    QueryInternetContentType(url.get(), out, sizeof out);
    EXPECT_EQ(out, type) << readFirst;
    // The buffer is used again for each detail, so each comparison also needs the query before it
    // to have replaced and terminated the earlier text.
    QueryInternetValidator(url.get(), InternetValidator::kEntityTag, out, sizeof out);
    EXPECT_EQ(out, tag) << readFirst;
    QueryInternetFinalUrl(url.get(), out, sizeof out);
    EXPECT_EQ(out, server.Url(path)) << readFirst;
  }
}

TEST_F(InternetTest, ContentLengthIsTheAnnouncedOneOrNone) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/sized") return Answer{Response(std::string(70000, 's'))};
    if (target == "/empty") return Answer{Response("")};
    // Chunked, and ended by closing: neither announces a length.
    if (target == "/chunked") {
      return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"};
    }
    return Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", /*close=*/true};
  });
  static const struct {
    const char* path;
    // Keeps 0 and -1 apart: /empty announces a length of 0, while -1 says that no length was given
    // and the size is unknown until the body ends.
    int64_t length;
  } kCases[] = {{"/sized", 70000}, {"/empty", 0}, {"/chunked", -1}, {"/closed", -1}};
  for (const auto& c : kCases) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    // No body has been read at this point, so the length can come only from the headers.
    EXPECT_EQ(QueryInternetContentLength(url.get()), c.length) << c.path;
  }
}

TEST_F(InternetTest, StatusIsTheFinalResponses) {
  int port = 0;
  LoopbackServer server([&port](const std::string& target) {
    if (target == "/moved") {
      std::string base = "http://127.0.0.1:" + std::to_string(port);
      return Answer{Response("", "Location: " + base + "/busy\r\n", "302 Found")};
    }
    if (target == "/busy") return Answer{Response("try later", "", "503 Service Unavailable")};
    if (target == "/login") return Answer{Response("who?", "", "401 Unauthorized")};
    if (target == "/missing") return Answer{Response("none", "", "404 Not Found")};
    return Answer{Response("fine")};
  });
  port = server.port();
  static const struct {
    const char* path;
    // /moved expects the 503 of its target and not the 302 that led there. The error statuses
    // still open: the layer hands them over and leaves it to the caller to decide what they mean.
    int status;
  } kCases[] = {{"/ok", 200}, {"/moved", 503}, {"/login", 401}, {"/missing", 404}};
  for (const auto& c : kCases) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    EXPECT_EQ(QueryInternetStatus(url.get()), c.status) << c.path;
  }
  // A URL that failed to open can be asked as well; 0 is no HTTP status, so it cannot be mistaken
  // for an answer.
  EXPECT_EQ(QueryInternetStatus(nullptr), 0);
}

// Conditional header lines go out as given and the server's 304 comes back
// as it is, with nothing to read; the validators are the final response's,
// whole or not at all.
TEST_F(InternetTest, ConditionalRequestsAndTheValidatorsOfTheResponse) {
  // 10,002 characters with the quotes, far beyond the 128-byte buffer used below. The expected
  // result is an empty string, since a shortened tag would match nothing if it were sent back.
  const std::string longTag = "\"" + std::string(10000, 't') + "\"";
  const char kDate[] = "Wed, 21 Oct 2026 07:28:00 GMT";
  int port = 0;
  LoopbackServer server([&](const std::string& target) {
    if (target == "/same") {
      // A 304 has no body even without a Content-Length, so the read has to end at once and not
      // wait for the connection to close.
      return Answer{"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"};
    }
    if (target == "/both") {
      // The extra blanks around the tag test the trimming. The W/ that marks a weak tag is part of
      // the value and is kept.
      return Answer{Response("b", "ETag:  W/\"v2\" \r\nLast-Modified: " + std::string(kDate) + "\r\n")};
    }
    if (target == "/tag") return Answer{Response("t", "ETag: \"only\"\r\n")};
    if (target == "/date") return Answer{Response("d", "Last-Modified: " + std::string(kDate) + "\r\n")};
    if (target == "/long") return Answer{Response("l", "ETag: " + longTag + "\r\n")};
    if (target == "/moved") {
      std::string to = "http://127.0.0.1:" + std::to_string(port) + "/none";
      // The redirect's tag must not show up for /moved, whose final response, /none, has neither
      // validator.
      return Answer{Response("", "ETag: \"redirect\"\r\nLocation: " + to + "\r\n", "302 Found")};
    }
    return Answer{Response("n")};
  });
  port = server.port();
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  {
    const char kHeaders[] =
        "Accept: */*\nIf-None-Match: \"v1\"\nIf-Modified-Since: Tue, 20 Oct 2026 07:28:00 GMT\n";
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/same").c_str(), kHeaders));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
    EXPECT_EQ(QueryInternetStatus(url.get()), 304);
    char tag[64];
    QueryInternetValidator(url.get(), InternetValidator::kEntityTag, tag, sizeof tag);
    EXPECT_STREQ(tag, "\"v1\"");
    std::string received;
    size_t largest = 0;
    EXPECT_TRUE(ReadAll(url.get(), 16384, &received, &largest));
    EXPECT_EQ(received, "");
    std::vector<LoopbackServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(HasHeaderLine(requests[0].head, "If-None-Match: \"v1\"")) << requests[0].head;
    EXPECT_TRUE(HasHeaderLine(requests[0].head, "If-Modified-Since: Tue, 20 Oct 2026 07:28:00 GMT"))
        << requests[0].head;
  }
  static const struct {
    const char* path;
    const char* tag;
    const char* date;
  } kCases[] = {
      {"/both", "W/\"v2\"", kDate}, {"/tag", "\"only\"", ""}, {"/date", "", kDate},
      {"/none", "", ""},            {"/long", "", ""},        {"/moved", "", ""},
  };
  for (const auto& c : kCases) {
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path << ": " << LastInternetErrorText();
    EXPECT_EQ(QueryInternetStatus(url.get()), 200) << c.path;
    // Both buffers start with text in them, so a validator the response lacks must be written as
    // an empty string and not merely skipped.
    char tag[128] = "x";
    char date[64] = "x";
    QueryInternetValidator(url.get(), InternetValidator::kEntityTag, tag, sizeof tag);
    QueryInternetValidator(url.get(), InternetValidator::kLastModified, date, sizeof date);
    EXPECT_STREQ(tag, c.tag) << c.path;
    EXPECT_STREQ(date, c.date) << c.path;
    // Nothing of the conditional lines is sent unless the caller gives them.
    std::string head = server.requests().back().head;
    // The session is the one that sent the conditional lines for /same, so this also shows that
    // they do not linger for later URLs.
    EXPECT_FALSE(HasHeaderName(head, "if-none-match")) << head;
    EXPECT_FALSE(HasHeaderName(head, "if-modified-since")) << head;
  }
  char none[8] = "x";
  // Even without a URL the buffer is emptied, so a caller never reads what was in it before.
  QueryInternetValidator(nullptr, InternetValidator::kEntityTag, none, sizeof none);
  EXPECT_STREQ(none, "");
}

// A plain TEST without the InternetTest fixture, so that the library is open only while the
// ScopedInternetLibrary below exists. Sessions are refused before it and again after it.
TEST(InternetLibrary, SessionsNeedTheLibrary) {
  EXPECT_EQ(OpenInternetSession("agent", nullptr), nullptr);
  EXPECT_NE(LastInternetErrorNumber(), 0);
  EXPECT_STRNE(LastInternetErrorText(), "");
  {
    ScopedInternetLibrary library;
    // Declared after the library and therefore destroyed before it, so the session is closed while
    // the library is still open.
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    EXPECT_NE(session.get(), nullptr);
  }
  EXPECT_EQ(OpenInternetSession("agent", nullptr), nullptr);
}

// The Retry-After of the final answer, as the server sent it but for the
// blanks around it; empty when it names none.
TEST_F(InternetTest, RetryAfterIsTheFinalResponses) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/seconds") return Answer{Response("", "Retry-After:   120 \r\n", "503 Busy")};
    if (target == "/date") {
      return Answer{Response("", "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "429 Slow")};
    }
    // The redirect's own Retry-After of 5 must be left behind: /none names no time, and its answer
    // is the final one.
    if (target == "/moved")
      return Answer{Response("", "Location: /none\r\nRetry-After: 5\r\n", "302 Found")};
    return Answer{Response("none")};
  });
  const struct {
    const char* path;
    // Seconds and dates come back as the text that was sent, with no conversion; interpreting the
    // two forms is left to the caller.
    const char* value;
  } kCases[] = {{"/seconds", "120"},
                {"/date", "Sun, 06 Nov 1994 08:49:37 GMT"},
                {"/moved", ""},
                {"/none", ""}};
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const auto& c : kCases) {
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url(c.path).c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.path;
    // Starts with other text, so the empty results for /moved and /none must have been written by
    // the query.
    char value[64] = "unset";
    QueryInternetRetryAfter(url.get(), value, sizeof value);
    EXPECT_STREQ(value, c.value) << c.path;
  }
}

// A body shorter than announced fails the read, whether its connection is
// closed or reset, after handing on only bytes of the body, with the
// library's own number and text.
TEST_F(InternetTest, ABodyThatBreaksOffFailsTheRead) {
  const std::string body = Pattern(40000);
  LoopbackServer server([&](const std::string& target) {
    // Announces 50,000 bytes but sends 40,000, so the body is 10,000 short however the connection
    // ends.
    Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body};
    answer.reset = target == "/reset";
    // Exactly one of the two endings is set for each answer.
    answer.close = !answer.reset;
    return answer;
  });
  for (bool reset : {false, true}) {
    const std::string address = server.Url(reset ? "/reset" : "/short");
    // Kept outside the inner block because the judgement runs after the URL and session are
    // closed, and may itself fetch the address again.
    int number = 0;
    std::string text;
    {
      ScopedInternetSession session(OpenInternetSession("agent", nullptr));
      ScopedInternetUrl url(OpenInternetUrl(session.get(), address.c_str(), ""));
      ASSERT_NE(url.get(), nullptr) << address << ": " << LastInternetErrorText();
      std::string received;
      size_t largest = 0;
      EXPECT_FALSE(ReadAll(url.get(), 16384, &received, &largest)) << address;
      EXPECT_TRUE(LastInternetErrorIsTransient()) << address;
      number = LastInternetErrorNumber();
      text = LastInternetErrorText();
      // Fewer than the 40,000 bytes sent may arrive, as a reset can discard data not yet read.
      // What did arrive has to be an unbroken beginning of the body.
      EXPECT_LE(received.size(), body.size()) << address;
      EXPECT_EQ(received, body.substr(0, received.size())) << address;
    }
    // The server still answers here, so a judgement that repeats the transfer meets the same
    // break.
    EXPECT_TRUE(IsLibraryReportOfABrokenBody(address, reset, number, text))
        << address << ": " << number << " " << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << address;
  }
}

}  // namespace
}  // namespace testing_support
