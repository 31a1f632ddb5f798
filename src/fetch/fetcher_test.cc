#include "fetch/fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fetch/internet.h"
#include "support/interrupt.h"
#include "support/temp_file.h"
#include "testing/internet_fixture.h"
#include "testing/loopback_server.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

TEST(EncodeBase64, MatchesTheStandardVectors) {
  static const struct {
    const char* text;
    const char* encoded;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {":", "Og=="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // High bytes are taken as unsigned; both ends of the alphabet show.
      {"\xff\xff\xff", "////"},
      {"\xfb\xef\xbe", "++++"},
      {"\xe9t\xe9:\x80", "6XTpOoA="},
      {"\x01", "AQ=="},
  };
  for (const auto& c : kCases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    EncodeBase64(c.text, out);
    EXPECT_STREQ(out, c.encoded) << '"' << c.text << '"';
    // Exactly the stated size is written: the output and its NUL, no more.
    size_t length = std::strlen(c.encoded);
    EXPECT_EQ(out[length + 1], '#') << '"' << c.text << '"';
  }
}

using testing_support::Answer;
using testing_support::LoopbackServer;

// One answer per connection: the server closes after it.
Answer Response(const std::string& body) {
  return Answer{testing_support::HttpResponse(body, "Connection: close\r\n"), /*close=*/true};
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// The last line of a failure report: the number and text the internet layer
// recorded for the failed call (the internet layer's tests check those).
std::string RecordedError() {
  EXPECT_NE(LastInternetErrorNumber(), 0);
  return std::to_string(LastInternetErrorNumber()) + " - " + LastInternetErrorText() + "\n";
}

class FetchUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    output_ = dir_ + "/out";
  }
  FetchResult Fetch(const std::string& url, const char* user, const char* password,
                    const char* proxy, std::string* printed, const std::string& output = "") {
    testing_support::CapturedReports reports;
    FetchResult result =
        FetchUrl(url.c_str(), (output.empty() ? output_ : output).c_str(), user, password, proxy);
    *printed = reports.text();
    return result;
  }

  ScopedInternetLibrary library_;
  testing_support::ScopedTempDir temp_{"fetcher_test_"};
  std::string dir_;
  std::string output_;
};

TEST_F(FetchUrlTest, StoresTheBodyAndPrintsOneDotPerBlock) {
  const std::string body(40000, 'b');
  LoopbackServer server(Response(body));
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/site/page.html"), nullptr, nullptr, nullptr, &printed),
            FetchResult::kStored);
  EXPECT_TRUE(std::regex_match(
      printed, std::regex("Reading from " + server.Url("/site/page.html") + " \\.{3,}\n")))
      << printed;
  EXPECT_TRUE(testing_support::ReadFile(output_) == body);
  EXPECT_EQ(HeaderValue(server.firstHead(), "Accept"), "*/*");
  EXPECT_EQ(HeaderValue(server.firstHead(), "User-Agent"), "KivInternet");
  EXPECT_EQ(HeaderValue(server.firstHead(), "Authorization"), "<none>");
}

TEST_F(FetchUrlTest, SendsBasicAuthorizationOnlyWithBothCredentials) {
  static const struct {
    const char* user;
    const char* password;
    const char* authorization;
  } kCases[] = {
      {"user", "secret", "Basic dXNlcjpzZWNyZXQ="},
      {"", "", "Basic Og=="},
      {"user", nullptr, "<none>"},
      {nullptr, "secret", "<none>"},
  };
  for (const auto& c : kCases) {
    LoopbackServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), c.user, c.password, nullptr, &printed), FetchResult::kStored)
        << printed;
    EXPECT_EQ(HeaderValue(server.firstHead(), "Authorization"), c.authorization)
        << (c.user ? c.user : "(none)") << " / " << (c.password ? c.password : "(none)");
  }
}

TEST_F(FetchUrlTest, TakesTheLongestCredentialsThatFitAndRefusesLonger) {
  // The header text with the encoded credentials must fit the 16,384-byte
  // work buffer: "Accept: */*\nAuthorization: Basic " (33), the Base64 text
  // in whole groups of four, "\n" and the NUL leave 12,261 characters.
  const size_t kLongest = 12261;
  std::string user(kLongest - 1 - 3, 'u');
  {
    LoopbackServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), user.c_str(), "pwd", nullptr, &printed), FetchResult::kStored)
        << printed;
    std::string credentials = user + ":pwd";
    std::string encoded(4 * kLongest / 3 + 1, '\0');
    EncodeBase64(credentials.c_str(), encoded.data());
    EXPECT_EQ(HeaderValue(server.firstHead(), "Authorization"),
              "Basic " + std::string(encoded.c_str()));
  }
  {
    LoopbackServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), (user + "u").c_str(), "pwd", nullptr, &printed),
              FetchResult::kFailed);
    EXPECT_EQ(printed, "The user name and password for " + server.Url("/") + " are too long\n");
  }
}

TEST_F(FetchUrlTest, NamesTheProxyWithItsPasswordHidden) {
  // An empty proxy goes direct, and is still named.
  {
    LoopbackServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/p"), nullptr, nullptr, "", &printed), FetchResult::kStored);
    EXPECT_EQ(printed, "Reading from " + server.Url("/p") + " using proxy  .\n");
  }
  {
    LoopbackServer proxy(Response("page"));
    std::string printed;
    std::string name = "me:hidden@127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(Fetch("http://site.invalid/p", nullptr, nullptr, name.c_str(), &printed),
              FetchResult::kStored);
    EXPECT_EQ(printed, "Reading from http://site.invalid/p using proxy me:***@127.0.0.1:" +
                           std::to_string(proxy.port()) + " .\n");
    // The absolute form, with or without the default port (Wine's copy of
    // the Windows library names it).
    const std::string head = proxy.firstHead();
    EXPECT_TRUE(head.rfind("GET http://site.invalid/p HTTP/1.1\r\n", 0) == 0 ||
                head.rfind("GET http://site.invalid:80/p HTTP/1.1\r\n", 0) == 0)
        << head;
  }
}

TEST_F(FetchUrlTest, EmptyBodyGivesZeroWithoutAMessage) {
  LoopbackServer server(Response(""));
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/e"), nullptr, nullptr, nullptr, &printed), FetchResult::kFailed);
  EXPECT_EQ(printed, "Reading from " + server.Url("/e") + " \n");
}

TEST_F(FetchUrlTest, ABodyThatBreaksOffIsReportedAndFails) {
  LoopbackServer server(Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true});
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/b"), nullptr, nullptr, nullptr, &printed), FetchResult::kFailed);
  std::string url = server.Url("/b");
  // The dots, then the report with what the internet layer recorded.
  size_t report = printed.find("Error reading ");
  ASSERT_NE(report, std::string::npos) << printed;
  EXPECT_TRUE(
      std::regex_match(printed.substr(0, report), std::regex("Reading from " + url + " \\.*\n")))
      << printed;
  EXPECT_EQ(
      printed.substr(report),
      "Error reading " + url + "\nThe call that failed was InternetReadFile\n" + RecordedError())
      << printed;
}

TEST_F(FetchUrlTest, AnAnswerThatDeliversNothingIsAFailedDownload) {
  static const struct {
    const char* status;
    int code;  // the code reported; 0 where the body is stored
  } kCases[] = {
      {"401 Unauthorized", 401},
      {"407 Proxy Authentication Required", 407},
      {"408 Request Timeout", 408},
      {"429 Too Many Requests", 429},
      {"500 Internal Error", 500},
      {"503 Service Unavailable", 503},
      {"599 Whatever", 599},
      {"404 Not Found", 0},
      {"403 Forbidden", 0},
      {"410 Gone", 0},
      {"200 OK", 0},
  };
  for (const auto& c : kCases) {
    const std::string body = std::string("<html>") + c.status + "</html>";
    LoopbackServer server(Answer{
        testing_support::HttpResponse(body, "Connection: close\r\n", c.status), /*close=*/true});
    const std::string url = server.Url("/y.png");
    std::string printed;
    FetchResult fetched = Fetch(url, nullptr, nullptr, nullptr, &printed);
    if (c.code != 0) {
      EXPECT_EQ(fetched, FetchResult::kFailed) << c.status;
      EXPECT_EQ(printed,
                "Error reading " + url + "\nThe server answered " + std::to_string(c.code) + "\n")
          << c.status;
      EXPECT_EQ(testing_support::ReadFile(output_), "") << c.status;
    } else {
      EXPECT_EQ(fetched, FetchResult::kStored) << c.status;
      EXPECT_EQ(printed, "Reading from " + url + " .\n") << c.status;
      EXPECT_EQ(testing_support::ReadFile(output_), body) << c.status;
    }
  }
}

// With `anyFailure`, as a browsable mirror fetches, every answer of 400 or
// above is a failed download, those stored above too.
TEST_F(FetchUrlTest, WithAnyFailureEveryAnswerOf400OrAboveIsAFailedDownload) {
  for (const char* status : {"400 Bad Request", "403 Forbidden", "404 Not Found", "499 Whatever"}) {
    LoopbackServer server(Answer{
        testing_support::HttpResponse("<html>no</html>", "Connection: close\r\n", status),
        /*close=*/true});
    const std::string url = server.Url("/y.png");
    FileHandle file = OpenOutputFile(output_.c_str(), false);
    ASSERT_NE(file, kNoFile);
    testing_support::CapturedReports reports;
    EXPECT_EQ(FetchUrlInto(url.c_str(), file, output_.c_str(), nullptr, nullptr, nullptr, nullptr,
                           nullptr, /*anyFailure=*/true),
              FetchResult::kFailed)
        << status;
    EXPECT_TRUE(CloseOutputFile(file));
    EXPECT_EQ(reports.text(),
              "Error reading " + url + "\nThe server answered " + std::string(status, 3) + "\n");
    EXPECT_EQ(testing_support::ReadFile(output_), "") << status;
  }
}

// Asked to hold the body, the fetcher keeps one of up to kHeldPageSize bytes
// in memory and leaves the file empty; a longer one goes to the file whole,
// its first blocks too; a body that breaks off or is empty leaves nothing
// held.
TEST_F(FetchUrlTest, HoldsShortBodiesInMemoryAndWritesLongerOnesWhole) {
  // How the response frames its body: with a Content-Length, in chunks, or
  // ended by closing the connection; the last two announce no length, so
  // the body is held until it turns out too long.
  enum Framing { kLength, kChunked, kClosed, kBroken };
  const struct {
    const char* name;
    std::string body;
    Framing framing;
    FetchResult fetched;
    bool held;
  } kCases[] = {
      {"short", "<a href=x.html>x</a>", kLength, FetchResult::kStored, true},
      {"at the limit", std::string(kHeldPageSize - 1, 'a') + "z", kLength, FetchResult::kStored,
       true},
      {"over the limit", std::string(kHeldPageSize, 'b') + "z", kLength, FetchResult::kStored,
       false},
      {"short, chunked", "<a href=y.html>y</a>", kChunked, FetchResult::kStored, true},
      {"at the limit, chunked", std::string(kHeldPageSize - 1, 'c') + "z", kChunked,
       FetchResult::kStored, true},
      {"over the limit, chunked", testing_support::Pattern(kHeldPageSize + 50000), kChunked,
       FetchResult::kStored, false},
      {"over the limit, closed", testing_support::Pattern(kHeldPageSize + 1), kClosed,
       FetchResult::kStored, false},
      {"broken", "part", kBroken, FetchResult::kFailed, false},
      {"empty", "", kLength, FetchResult::kFailed, false},
  };
  for (const auto& c : kCases) {
    std::string chunks;
    for (size_t at = 0; at < c.body.size(); at += 10000) {
      std::string chunk = c.body.substr(at, 10000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      chunks += size + chunk + "\r\n";
    }
    const std::string head = "HTTP/1.1 200 OK\r\n";
    Answer answer =
        c.framing == kBroken ? Answer{head + "Content-Length: 100\r\n\r\n" + c.body, true}
        : c.framing == kChunked
            ? Answer{head + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n", true}
        : c.framing == kClosed ? Answer{head + "Connection: close\r\n\r\n" + c.body, true}
                               : Response(c.body);
    LoopbackServer server(answer);
    FileHandle file = OpenOutputFile(output_.c_str(), false);
    ASSERT_NE(file, kNoFile);
    MappedFile held;
    testing_support::CapturedReports reports;
    FetchResult fetched = FetchUrlInto(server.Url("/p.html").c_str(), file, output_.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, &held);
    EXPECT_TRUE(CloseOutputFile(file));
    EXPECT_EQ(fetched, c.fetched) << c.name;
    EXPECT_EQ(held.held(), c.held) << c.name;
    std::string inFile = testing_support::ReadFile(output_, "<missing>");
    if (c.held) {
      ASSERT_NE(held.view(), nullptr) << c.name;
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(held.view()), held.size()) == c.body)
          << c.name;
      EXPECT_EQ(inFile, "") << c.name;
    } else {
      EXPECT_EQ(held.view(), nullptr) << c.name;
      if (c.fetched == FetchResult::kStored) {
        EXPECT_TRUE(inFile == c.body) << c.name;
      }
    }
  }
}

TEST_F(FetchUrlTest, FailuresToOpenAreReportedWithTheUrlsPasswordHidden) {
  // Bound but not listening: connecting to it is refused.
  testing_support::LoopbackListener closed(0, /*listening=*/false);
  std::string hostPort = "127.0.0.1:" + std::to_string(closed.port());

  std::string printed;
  EXPECT_EQ(Fetch("http://user:secret@" + hostPort + "/x", nullptr, nullptr, nullptr, &printed),
            FetchResult::kFailed);
  EXPECT_EQ(printed, "Error reading http://user:***@" + hostPort +
                         "/x\nThe call that failed was InternetOpenUrl\n" + RecordedError());
  EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST_F(FetchUrlTest, AnOutputFileThatCannotBeOpenedOrWrittenFails) {
  std::string printed;
  std::string missing = dir_ + "/no/such/dir/out";
  EXPECT_EQ(Fetch("http://127.0.0.1:1/", nullptr, nullptr, nullptr, &printed, missing),
            FetchResult::kFailed);
  EXPECT_EQ(printed, "Cannot open the file \"" + missing + "\"\n");

  // A full device: small bodies fail when the file is closed, large ones on
  // the first write.
  for (size_t size : {size_t{10}, size_t{40000}}) {
    LoopbackServer server(Response(std::string(size, 'x')));
    EXPECT_EQ(Fetch(server.Url("/f"), nullptr, nullptr, nullptr, &printed, "/dev/full"),
              FetchResult::kFailed)
        << size;
    EXPECT_TRUE(
        std::regex_match(printed, std::regex("Reading from " + server.Url("/f") +
                                             " \\.*\nCannot write the file \"/dev/full\"\n")))
        << printed;
  }
}

TEST_F(FetchUrlTest, HandsBackTheMediaTypeTheResponseNames) {
  static const struct {
    const char* header;  // nullptr: no Content-Type line
    const char* mediaType;
  } kCases[] = {
      {"text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"image/png", "image/png"},
      {nullptr, ""},
  };
  for (const auto& c : kCases) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
    if (c.header != nullptr) head += std::string("Content-Type: ") + c.header + "\r\n";
    LoopbackServer server(Answer{head + "Connection: close\r\n\r\nbody", /*close=*/true});
    char mediaType[kMediaTypeSize];
    std::memset(mediaType, 'Z', sizeof mediaType);
    testing_support::CapturedReports reports;
    EXPECT_EQ(
        FetchUrl(server.Url("/m").c_str(), output_.c_str(), nullptr, nullptr, nullptr, mediaType),
        FetchResult::kStored);
    EXPECT_STREQ(mediaType, c.mediaType) << (c.header ? c.header : "(none)");
  }
  // A URL that cannot be opened names none.
  char mediaType[kMediaTypeSize] = "left over";
  testing_support::CapturedReports reports;
  EXPECT_EQ(FetchUrl("http://127.0.0.1:1/", output_.c_str(), nullptr, nullptr, nullptr, mediaType),
            FetchResult::kFailed);
  EXPECT_STREQ(mediaType, "");
}

TEST_F(FetchUrlTest, RequestsTheEncodedFormAndPrintsTheUrlShown) {
  LoopbackServer server(Response("page"));
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/my file\xe9\x1b.html?a b"), nullptr, nullptr, nullptr, &printed),
            FetchResult::kStored);
  EXPECT_EQ(server.firstHead().rfind("GET /my%20file%E9%1B.html?a%20b HTTP/1.1\r\n", 0), 0u)
      << server.firstHead();
  EXPECT_EQ(printed, "Reading from " + server.Url("/my file\xe9\\x1B.html?a b") + " .\n");
}

TEST_F(FetchUrlTest, NetworkSourceSendsCredentialsOnlyToTheStartingOrigin) {
  testing_support::LoopbackListener unused(0, /*listening=*/false);
  const std::string otherPort = std::to_string(unused.port());
  static const struct {
    const char* origin;  // "PORT" stands for the server's port, "OTHER" for another one
    bool sent;
  } kCases[] = {
      {"http://127.0.0.1:PORT/site/", true},
      {"HTTP://127.0.0.1:PORT", true},
      {"http://127.0.0.1:OTHER/site/", false},
      {"http://localhost:PORT/site/", false},
      {"https://127.0.0.1:PORT/site/", false},
      {"/?", false},
      {nullptr, false},
  };
  for (const auto& c : kCases) {
    LoopbackServer server(Response("page"));
    std::string origin = c.origin != nullptr ? c.origin : "";
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"PORT", std::to_string(server.port())},
          {"OTHER", otherPort}}) {
      size_t at = origin.find(word);
      if (at != std::string::npos) origin.replace(at, word.size(), value);
    }
    NetworkPageSource source("user", "pw", nullptr, c.origin != nullptr ? origin.c_str() : nullptr);
    char mediaType[kMediaTypeSize];
    testing_support::CapturedReports reports;
    // The source writes through the handle it is given and leaves it open.
    FileHandle file = OpenOutputFile(output_.c_str(), false);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(source.Fetch(server.Url("/site/page.html").c_str(), file, output_.c_str(), mediaType,
                           nullptr, nullptr),
              FetchResult::kStored);
    EXPECT_EQ(testing_support::ReadFile(output_, "<missing>"), "page") << origin;
    EXPECT_TRUE(CloseOutputFile(file));
    EXPECT_EQ(HeaderValue(server.firstHead(), "Authorization"),
              c.sent ? "Basic dXNlcjpwdw==" : "<none>")
        << origin;
  }
}

#if !defined(_WIN32)
// Raises SIGINT as the first block's dot is reported, and keeps the text.
class InterruptAtFirstDot : public testing_support::CapturedReports {
 public:
  void Take(Message message, const char* text, size_t length) override {
    CapturedReports::Take(message, text, length);
    if (message == Message::kProgressDot && !raised_) {
      raised_ = true;
      raise(SIGINT);
    }
  }

 private:
  bool raised_ = false;
};

// An interruption before the response or between two blocks makes the fetch
// return kInterrupted with nothing reported but the progress line; ending
// the process is the run's. Each case runs in a child, where the handlers
// and the request exist alone; it ends by SIGINT if the fetch ended it. The
// child starts its own server: a child forked while a server thread runs can
// inherit an allocator lock that thread held, and hang on it.
TEST_F(FetchUrlTest, AnInterruptionIsReturnedToTheCaller) {
  static const struct {
    const char* name;
    bool beforeOpen;
    const char* printed;  // %s: the URL
  } kCases[] = {
      {"before the response", true, ""},
      {"between two blocks", false, "Reading from %s .\n"},
  };
  for (const auto& c : kCases) {
    std::fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      LoopbackServer server(Response(std::string(100000, 'b')));
      const std::string url = server.Url("/long");
      char expected[256];
      std::snprintf(expected, sizeof expected, c.printed, url.c_str());
      InstallInterruptHandlers();
      InterruptAtFirstDot reports;
      if (c.beforeOpen) raise(SIGINT);
      FetchResult result = FetchUrl(url.c_str(), output_.c_str(), nullptr, nullptr, nullptr);
      bool expectedResult = result == FetchResult::kInterrupted && reports.text() == expected;
      if (!expectedResult) std::fprintf(stderr, "printed: %s\n", reports.text().c_str());
      _exit(expectedResult ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
  }
}
#endif

// Sends the first connection a chunked body that does not end (until 256 MiB,
// so that a fetch that never stops still ends), as fast as it is taken or,
// once slowed down, a block a millisecond; counts the bytes sent.
class EndlessBodyServer {
 public:
  EndlessBodyServer() : thread_([this] { Serve(); }) {}
  ~EndlessBodyServer() {
    stopping_ = true;
    thread_.join();
  }
  EndlessBodyServer(const EndlessBodyServer&) = delete;
  EndlessBodyServer& operator=(const EndlessBodyServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }
  uint64_t sent() const { return sent_; }
  void SlowDown() { slow_ = true; }

 private:
  void Serve() {
    testing_support::Socket connection = testing_support::AcceptConnection(listener_.fd());
    if (connection == testing_support::kNoSocket) return;
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && recv(connection, &byte, 1, 0) == 1) {
      head += byte;
    }
    std::string chunk = "4000\r\n" + std::string(0x4000, 'e') + "\r\n";
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk;
    while (!stopping_ && sent_ < (uint64_t{1} << 28)) {
      if (send(connection, bytes.data(), static_cast<int>(bytes.size()),
               testing_support::kSendFlags) != static_cast<int>(bytes.size())) {
        break;
      }
      sent_ += bytes.size();
      bytes = chunk;
      if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testing_support::CloseSocket(connection);
  }

  testing_support::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> slow_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// Asks the process to stop as a user would: Ctrl-C.
void RequestInterruption() {
#if defined(_WIN32)
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
#else
  kill(getpid(), SIGINT);
#endif
}

// An interruption while a fast body without end arrives stops the fetch at
// the next block; the process then ends by the interruption, and its
// temporary file is gone.
TEST(FetchInterruption, EndsTheRunWhileAnEndlessBodyArrives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::ScopedTempDir dir("fetch_interrupt_");
  ASSERT_FALSE(dir.path().empty());
  auto fetch = [&dir] {
#if defined(_WIN32)
    // A console of its own, so that the event reaches this process alone.
    FreeConsole();
    AllocConsole();
#endif
    ScopedInternetLibrary library;
    InstallInterruptHandlers();
    EndlessBodyServer server;
    char tempPath[kPathSize];
    FileHandle file = CreateTempFile(dir.path().c_str(), "vdl", tempPath, sizeof tempPath);
    if (file == kNoFile) std::exit(4);
    ScopedTempFile temp(tempPath);
    std::thread trigger([&server] {
      auto pause = std::chrono::milliseconds(1);
      while (server.sent() < (1u << 20)) std::this_thread::sleep_for(pause);
      // From here on the body keeps coming, slowly enough that the request
      // surely arrives (some seconds for 4,096 blocks): a fetch that stops
      // at its next block takes no more than the socket buffers hold, one
      // that reads on ends here instead.
      server.SlowDown();
      uint64_t asked = server.sent();
      RequestInterruption();
      while (server.sent() < asked + (uint64_t{4096} << 14)) std::this_thread::sleep_for(pause);
      std::_Exit(5);
    });
    trigger.detach();
    // The fetch returns the interruption; ending the process is the run's,
    // as here.
    if (FetchUrlInto(server.Url().c_str(), file, tempPath, nullptr, nullptr, nullptr) ==
        FetchResult::kInterrupted) {
      CloseOutputFile(file);
      EndByInterrupt();
    }
    // Reached only when the fetch did not stop.
    std::exit(3);
  };
#if defined(_WIN32)
  EXPECT_EXIT(fetch(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
#else
  EXPECT_EXIT(fetch(), testing::KilledBySignal(SIGINT), "");
#endif
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a temporary file was left";
}

// A stored file takes a valid Last-Modified no later than the fetch; an
// invalid or future one leaves it the time it is stored.
TEST(ModificationTime, IsTheResponsesDateUnlessInvalidOrLaterThanNow) {
  const int64_t now = 1798761600;  // 2027-01-01 00:00:00 UTC
  static const struct {
    const char* text;
    int64_t modified;
  } kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Fri, 01 Jan 2027 00:00:00 GMT", now},
      {"Fri, 01 Jan 2027 00:00:01 GMT", -1},
      {"Sat, 01 Jan 2028 00:00:00 GMT", -1},
      {"not a date", -1},
      {"", -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(ModificationTimeOf(c.text, now), c.modified) << c.text;
}

TEST_F(FetchUrlTest, ReportsTheLastModifiedDateOfTheStoredBody) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/dated") {
      return Answer{testing_support::HttpResponse("d", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n")};
    }
    if (target == "/future") {
      return Answer{testing_support::HttpResponse("f", "Last-Modified: Fri, 31 Dec 9999 23:59:59 GMT\r\n")};
    }
    if (target == "/bad") return Answer{testing_support::HttpResponse("b", "Last-Modified: yesterday\r\n")};
    return Response("n");
  });
  NetworkPageSource source(nullptr, nullptr, nullptr, nullptr);
  static const struct {
    const char* path;
    int64_t modified;
  } kCases[] = {{"/dated", 784111777}, {"/future", -1}, {"/bad", -1}, {"/none", -1}};
  for (const auto& c : kCases) {
    FileHandle file = OpenOutputFile(output_.c_str(), false);
    ASSERT_NE(file, kNoFile);
    char mediaType[kMediaTypeSize];
    FetchedDetails details;
    details.modified = 5;
    testing_support::CapturedReports reports;
    EXPECT_EQ(source.Fetch(server.Url(c.path).c_str(), file, output_.c_str(), mediaType, nullptr,
                           &details),
              FetchResult::kStored)
        << c.path;
    EXPECT_TRUE(CloseOutputFile(file));
    EXPECT_EQ(details.modified, c.modified) << c.path;
  }
}

// A conditional fetch names what it is given and stores nothing unless the
// answer is a new body; the answer's validators come back for the record.
TEST_F(FetchUrlTest, ConditionalFetchesNameTheirValidatorsAndStoreOnlyANewBody) {
  const char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";
  LoopbackServer server([&](const std::string& target) {
    if (target == "/same") return Answer{"HTTP/1.1 304 Not Modified\r\n\r\n"};
    if (target == "/same-with-body") {
      return Answer{"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody", true};
    }
    if (target == "/gone") return Answer{testing_support::HttpResponse("x", "", "410 Gone")};
    if (target == "/missing") return Answer{testing_support::HttpResponse("x", "", "404 Not Found")};
    if (target == "/busy") {
      return Answer{testing_support::HttpResponse("x", "", "503 Service Unavailable")};
    }
    return Answer{testing_support::HttpResponse(
        "new", "ETag: W/\"2\"\r\nLast-Modified: " + std::string(kDate) + "\r\n")};
  });
  NetworkPageSource source(nullptr, nullptr, nullptr, nullptr);
  static const struct {
    const char* path;
    const char* tag;
    const char* date;
    FetchResult result;
    const char* stored;
    const char* printed;
  } kCases[] = {
      {"/same", "\"1\"", kDate, FetchResult::kUnchanged, "old", ""},
      {"/same-with-body", "", kDate, FetchResult::kUnchanged, "old", ""},
      {"/gone", "\"1\"", "", FetchResult::kGone, "old", "The server answered 410\n"},
      {"/missing", "\"1\"", "", FetchResult::kGone, "old", "The server answered 404\n"},
      {"/busy", "\"1\"", "", FetchResult::kFailed, "old", "The server answered 503\n"},
      {"/changed", "\"1\"", kDate, FetchResult::kStored, "oldnew", "Reading from "},
      // A refresh's request for what is not stored names nothing: a 304 is
      // then no answer, and a 404 is stored as in a first run.
      {"/same-with-body", "", "", FetchResult::kFailed, "old", "The server answered 304\n"},
      {"/missing", "", "", FetchResult::kStored, "oldx", "Reading from "},
  };
  for (const auto& c : kCases) {
    struct Conditions : FetchConditions {
      Validators given;
      bool ConditionsFor(const char*, const char*, Validators* out) override {
        *out = given;
        return true;
      }
    } conditions;
    std::snprintf(conditions.given.entityTag, kEntityTagSize, "%s", c.tag);
    std::snprintf(conditions.given.lastModified, kLastModifiedSize, "%s", c.date);
    source.SetConditions(&conditions);
    ASSERT_TRUE(testing_support::WriteFile(output_, "old"));
    FileHandle file = OpenOutputFile(output_.c_str(), true);
    ASSERT_NE(file, kNoFile);
    char mediaType[kMediaTypeSize];
    FetchedDetails details;
    testing_support::CapturedReports reports;
    size_t before = server.requests().size();
    EXPECT_EQ(source.Fetch(server.Url(c.path).c_str(), file, output_.c_str(), mediaType, nullptr,
                           &details),
              c.result)
        << c.path;
    EXPECT_TRUE(CloseOutputFile(file));
    EXPECT_EQ(testing_support::ReadFile(output_), c.stored) << c.path;
    EXPECT_NE(reports.text().find(c.printed), std::string::npos) << c.path << reports.text();
    ASSERT_EQ(server.requests().size(), before + 1) << c.path;
    const std::string head = server.requests().back().head;
    EXPECT_EQ(HeaderValue(head, "If-None-Match"), c.tag[0] != '\0' ? c.tag : "<none>") << head;
    EXPECT_EQ(HeaderValue(head, "If-Modified-Since"), c.date[0] != '\0' ? c.date : "<none>")
        << head;
    if (std::strcmp(c.path, "/changed") == 0) {
      EXPECT_STREQ(details.validators.entityTag, "W/\"2\"");
      EXPECT_STREQ(details.validators.lastModified, kDate);
      EXPECT_EQ(details.modified, 784111777);
    }
  }
  // Without conditions nothing conditional is sent, and a 304 stores nothing.
  source.SetConditions(nullptr);
  FileHandle file = OpenOutputFile(output_.c_str(), false);
  char mediaType[kMediaTypeSize];
  testing_support::CapturedReports reports;
  EXPECT_EQ(source.Fetch(server.Url("/same").c_str(), file, output_.c_str(), mediaType, nullptr,
                         nullptr),
            FetchResult::kFailed);
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(testing_support::ReadFile(output_), "");
  EXPECT_EQ(HeaderValue(server.requests().back().head, "If-None-Match"), "<none>");
}

TEST(ReportInternetError, PrintsTheCallTheNumberAndTheText) {
  // Without the library set up, opening a session fails with a recorded error.
  ASSERT_EQ(OpenInternetSession(kAgentName, nullptr), nullptr);
  std::string expected = std::string("InternetOpen\n") + std::to_string(LastInternetErrorNumber()) +
                         " - " + LastInternetErrorText() + "\n";
  testing_support::CapturedReports reports;
  ReportInternetError("InternetOpen");
  EXPECT_EQ(reports.TakeText(), expected);

  testing_support::ScopedTempDir temp("fetcher_report_");
  std::string path = temp.Child("out");
  ASSERT_TRUE(testing_support::WriteFile(path, ""));
  EXPECT_EQ(FetchUrl("http://127.0.0.1:1/", path.c_str(), nullptr, nullptr, nullptr),
            FetchResult::kFailed);
  EXPECT_EQ(reports.text(),
            "Error reading http://127.0.0.1:1/\nThe call that failed was " + expected);
}

}  // namespace
