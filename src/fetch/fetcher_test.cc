#include "fetch/fetcher.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <regex>
#include <string>
#include <utility>

#include "fetch/internet.h"
#include "support/interrupt.h"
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

// Asked to hold the body, the fetcher keeps one of up to kHeldPageSize bytes
// in memory and leaves the file empty; a longer one goes to the file whole,
// its first blocks too; a body that breaks off or is empty leaves nothing
// held.
TEST_F(FetchUrlTest, HoldsShortBodiesInMemoryAndWritesLongerOnesWhole) {
  const struct {
    const char* name;
    std::string body;
    bool broken;  // the body breaks off after its bytes
    FetchResult fetched;
    bool held;
  } kCases[] = {
      {"short", "<a href=x.html>x</a>", false, FetchResult::kStored, true},
      {"at the limit", std::string(kHeldPageSize - 1, 'a') + "z", false, FetchResult::kStored,
       true},
      {"over the limit", std::string(kHeldPageSize, 'b') + "z", false, FetchResult::kStored, false},
      {"broken", "part", true, FetchResult::kFailed, false},
      {"empty", "", false, FetchResult::kFailed, false},
  };
  for (const auto& c : kCases) {
    Answer answer = c.broken
                        ? Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + c.body, true}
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
                           nullptr),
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
// and the request exist alone; it ends by SIGINT if the fetch ended it.
TEST_F(FetchUrlTest, AnInterruptionIsReturnedToTheCaller) {
  LoopbackServer server(Response(std::string(100000, 'b')));
  const std::string url = server.Url("/long");
  static const struct {
    const char* name;
    bool beforeOpen;
    const char* printed;  // %s: the URL
  } kCases[] = {
      {"before the response", true, ""},
      {"between two blocks", false, "Reading from %s .\n"},
  };
  for (const auto& c : kCases) {
    char expected[256];
    std::snprintf(expected, sizeof expected, c.printed, url.c_str());
    std::fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
