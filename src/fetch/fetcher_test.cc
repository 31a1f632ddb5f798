#include "fetch/fetcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "fetch/internet.h"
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

// Accepts one connection on 127.0.0.1, records the request head, sends
// `response` and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)), listener_(4) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    shutdown(listener_.fd(), SHUT_RDWR);  // ends a pending accept
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  int port() const { return listener_.port(); }
  // Valid once the fetch has returned.
  const std::string& head() const { return head_; }

 private:
  void Serve() {
    int connection = accept(listener_.fd(), nullptr, nullptr);
    if (connection < 0) return;
    char buffer[4096];
    while (head_.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head_.append(buffer, static_cast<size_t>(got));
    }
    size_t sent = 0;
    while (sent < response_.size()) {
      ssize_t n = send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(connection);
  }

  std::string response_;
  testing_support::LoopbackListener listener_;
  std::thread thread_;
  std::string head_;
};

std::string Response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

class FetchUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    output_ = dir_ + "/out";
  }
  int Fetch(const std::string& url, const char* user, const char* password, const char* proxy,
            std::string* printed, const std::string& output = "") {
    testing::internal::CaptureStdout();
    int result =
        FetchUrl(url.c_str(), (output.empty() ? output_ : output).c_str(), user, password, proxy);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }

  ScopedInternetLibrary library_;
  testing_support::ScopedTempDir temp_{"fetcher_test_"};
  std::string dir_;
  std::string output_;
};

TEST_F(FetchUrlTest, StoresTheBodyAndPrintsOneDotPerBlock) {
  const std::string body(40000, 'b');
  OneShotServer server(Response(body));
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/site/page.html"), nullptr, nullptr, nullptr, &printed), 1);
  EXPECT_TRUE(std::regex_match(
      printed, std::regex("Reading from " + server.Url("/site/page.html") + " \\.{3,}\n")))
      << printed;
  EXPECT_TRUE(testing_support::ReadFile(output_) == body);
  EXPECT_EQ(HeaderValue(server.head(), "Accept"), "*/*");
  EXPECT_EQ(HeaderValue(server.head(), "User-Agent"), "KivInternet");
  EXPECT_EQ(HeaderValue(server.head(), "Authorization"), "<none>");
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
    OneShotServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), c.user, c.password, nullptr, &printed), 1) << printed;
    EXPECT_EQ(HeaderValue(server.head(), "Authorization"), c.authorization)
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
    OneShotServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), user.c_str(), "pwd", nullptr, &printed), 1) << printed;
    std::string credentials = user + ":pwd";
    std::string encoded(4 * kLongest / 3 + 1, '\0');
    EncodeBase64(credentials.c_str(), encoded.data());
    EXPECT_EQ(HeaderValue(server.head(), "Authorization"), "Basic " + std::string(encoded.c_str()));
  }
  {
    OneShotServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/"), (user + "u").c_str(), "pwd", nullptr, &printed), 0);
    EXPECT_EQ(printed, "The user name and password for " + server.Url("/") + " are too long\n");
  }
}

TEST_F(FetchUrlTest, NamesTheProxyWithItsPasswordHidden) {
  // An empty proxy goes direct, and is still named.
  {
    OneShotServer server(Response("page"));
    std::string printed;
    EXPECT_EQ(Fetch(server.Url("/p"), nullptr, nullptr, "", &printed), 1);
    EXPECT_EQ(printed, "Reading from " + server.Url("/p") + " using proxy  .\n");
  }
  {
    OneShotServer proxy(Response("page"));
    std::string printed;
    std::string name = "me:hidden@127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(Fetch("http://site.invalid/p", nullptr, nullptr, name.c_str(), &printed), 1);
    EXPECT_EQ(printed, "Reading from http://site.invalid/p using proxy me:***@127.0.0.1:" +
                           std::to_string(proxy.port()) + " .\n");
    EXPECT_EQ(proxy.head().rfind("GET http://site.invalid/p HTTP/1.1\r\n", 0), 0u) << proxy.head();
  }
}

TEST_F(FetchUrlTest, EmptyBodyGivesZeroWithoutAMessage) {
  OneShotServer server(Response(""));
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/e"), nullptr, nullptr, nullptr, &printed), 0);
  EXPECT_EQ(printed, "Reading from " + server.Url("/e") + " \n");
}

TEST_F(FetchUrlTest, ABodyThatBreaksOffIsReportedAndFails) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
  std::string printed;
  EXPECT_EQ(Fetch(server.Url("/b"), nullptr, nullptr, nullptr, &printed), 0);
  std::string url = server.Url("/b");
  EXPECT_TRUE(
      std::regex_match(printed, std::regex("Reading from " + url + " \\.*\nError reading " + url +
                                           "\nThe call that failed was InternetReadFile\n"
                                           "18 - [^\n]+\n")))
      << printed;
}

TEST_F(FetchUrlTest, FailuresToOpenAreReportedWithTheUrlsPasswordHidden) {
  // Bound but not listening: connecting to it is refused.
  testing_support::LoopbackListener closed(0, /*listening=*/false);
  std::string hostPort = "127.0.0.1:" + std::to_string(closed.port());

  std::string printed;
  EXPECT_EQ(Fetch("http://user:secret@" + hostPort + "/x", nullptr, nullptr, nullptr, &printed), 0);
  EXPECT_TRUE(std::regex_match(
      printed, std::regex("Error reading http://user:\\*\\*\\*@" + hostPort +
                          "/x\nThe call that failed was InternetOpenUrl\n7 - [^\n]+\n")))
      << printed;
  EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST_F(FetchUrlTest, AnOutputFileThatCannotBeOpenedOrWrittenFails) {
  std::string printed;
  std::string missing = dir_ + "/no/such/dir/out";
  EXPECT_EQ(Fetch("http://127.0.0.1:1/", nullptr, nullptr, nullptr, &printed, missing), 0);
  EXPECT_EQ(printed, "Cannot open the file \"" + missing + "\"\n");

  // A full device: small bodies fail when the file is closed, large ones on
  // the first write.
  for (size_t size : {size_t{10}, size_t{40000}}) {
    OneShotServer server(Response(std::string(size, 'x')));
    EXPECT_EQ(Fetch(server.Url("/f"), nullptr, nullptr, nullptr, &printed, "/dev/full"), 0) << size;
    EXPECT_TRUE(
        std::regex_match(printed, std::regex("Reading from " + server.Url("/f") +
                                             " \\.*\nCannot write the file \"/dev/full\"\n")))
        << printed;
  }
}

TEST(ReportInternetError, PrintsTheCallTheNumberAndTheText) {
  // Without the library set up, opening a session fails with a recorded error.
  ASSERT_EQ(OpenInternetSession(kAgentName, nullptr), nullptr);
  std::string expected = std::string("InternetOpen\n") + std::to_string(LastInternetErrorNumber()) +
                         " - " + LastInternetErrorText() + "\n";
  testing::internal::CaptureStdout();
  ReportInternetError("InternetOpen");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

  testing_support::ScopedTempDir temp("fetcher_report_");
  std::string path = temp.Child("out");
  ASSERT_TRUE(testing_support::WriteFile(path, ""));
  testing::internal::CaptureStdout();
  EXPECT_EQ(FetchUrl("http://127.0.0.1:1/", path.c_str(), nullptr, nullptr, nullptr), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Error reading http://127.0.0.1:1/\nThe call that failed was " + expected);
}

}  // namespace
