#include "fetch/internet.h"

#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h, as test_support.h has it
#include <windows.h>
#include <wininet.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fetch/request_url.h"
#include "support/file_services.h"
#include "support/interrupt_win32.h"
#include "support/temp_file.h"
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

// What the Windows internet library itself reports for `url`, opened
// plainly in a direct session: its error number, 0 when the open succeeds.
DWORD LibraryReports(const std::string& url) {
  HINTERNET session = InternetOpenA("reference", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (session == nullptr) return GetLastError();
  HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  DWORD number = request == nullptr ? GetLastError() : 0;
  if (request != nullptr) InternetCloseHandle(request);
  InternetCloseHandle(session);
  return number;
}

// The library's message text for `number`, without its line end.
std::string LibraryText(DWORD number) {
  char text[256] = "";
  HMODULE module = LoadLibraryA("wininet.dll");
  if (module != nullptr) {
    if (FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, number, 0, text, 255, nullptr) == 0) {
      text[0] = '\0';
    }
    FreeLibrary(module);
  }
  std::string result = text;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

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
  EXPECT_FALSE(HasHeaderName(requests[0].head, "cookie")) << requests[0].head;
  EXPECT_TRUE(HasHeaderLine(requests[1].head, "Cookie: visit=42")) << requests[1].head;
}

// The user-info runs to the last "@" of the authority, as the origin test and
// the hiding of passwords read it, so the password sent on a challenge is
// the one written and the host is the one after it. (The libcurl layer
// refuses such a URL.)
TEST_F(InternetTest, AnAtInThePasswordStaysInThePassword) {
  LoopbackServer server([](const std::string&) {
    return Answer{Response("", "WWW-Authenticate: Basic realm=\"r\"\r\n", "401 Unauthorized")};
  });
  std::string address = "http://u:p@ss:w@127.0.0.1:" + std::to_string(server.port()) + "/a";
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  ScopedInternetUrl url(OpenInternetUrl(session.get(), address.c_str(), ""));
  ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  std::string all;
  for (const auto& request : requests) all += request.head;
  EXPECT_NE(all.find("Authorization: Basic dTpwQHNzOnc=\r\n"), std::string::npos) << all;
}

// The pairs of the request's Cookie line, sorted and joined by "; "; the
// order in which they are sent is not fixed.
std::string SortedCookies(const std::string& head) {
  size_t start = head.find("\r\nCookie: ");
  if (start == std::string::npos) return "";
  start += 10;
  std::string line = head.substr(start, head.find("\r\n", start) - start);
  std::vector<std::string> pairs;
  for (size_t from = 0; from <= line.size();) {
    size_t end = line.find("; ", from);
    if (end == std::string::npos) end = line.size();
    pairs.push_back(line.substr(from, end - from));
    from = end + 2;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string joined;
  for (const std::string& pair : pairs) joined += (joined.empty() ? "" : "; ") + pair;
  return joined;
}

// The layer keeps the cookies itself (the library's own store writes to the
// disk): each goes back only where its host, path and Secure flag allow, a
// Domain that is not the server's own is refused, Max-Age=0 removes one.
TEST_F(InternetTest, CookiesGoOnlyWhereTheyApply) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/set/first") {
      return Answer{Response("", "Set-Cookie: gone=1; Path=/\r\n")};
    }
    if (target == "/set/here") {
      return Answer{Response("",
                             "Set-Cookie: a=1\r\n"
                             "Set-Cookie: b=2; Path=/\r\n"
                             "Set-Cookie: c=3; path=/other\r\n"
                             "Set-Cookie: d=4; Secure\r\n"
                             "Set-Cookie: e=5; Domain=elsewhere.example\r\n"
                             "Set-Cookie: gone=0; Path=/; Max-Age=0\r\n"
                             "Set-Cookie: b=22; Path=/\r\n")};
    }
    return Answer{Response("page")};
  });
  const struct {
    std::string url;
    const char* cookie;  // the Cookie line's pairs in sorted order, or nullptr for none
  } kCases[] = {
      {server.Url("/set/first"), nullptr},   {server.Url("/set/second"), "gone=1"},
      {server.Url("/set/here"), "gone=1"},   {server.Url("/set/x?q=1"), "a=1; b=22"},
      {server.Url("/set"), "a=1; b=22"},     {server.Url("/settle"), "b=22"},
      {server.Url("/other/y"), "b=22; c=3"},
      {server.Url("/set/x", testing_support::kSecondLoopbackName), nullptr},
  };
  for (const auto& c : kCases) {
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), c.url.c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << c.url << ": " << LastInternetErrorText();
  }
  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(kCases));
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string& head = requests[i].head;
    if (kCases[i].cookie == nullptr) {
      EXPECT_FALSE(HasHeaderName(head, "cookie")) << kCases[i].url << "\n" << head;
    } else {
      EXPECT_EQ(SortedCookies(head), kCases[i].cookie) << kCases[i].url << "\n" << head;
    }
  }
}

TEST_F(InternetTest, SendsTheBytesAUrlCannotHoldPercentEncoded) {
  LoopbackServer server([](const std::string&) { return Answer{Response("ok")}; });
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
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
  EXPECT_EQ(OpenInternetUrl(session.get(), huge.c_str(), ""), nullptr);
  EXPECT_EQ(LastInternetErrorNumber(), static_cast<int>(ERROR_INTERNET_INVALID_URL));
  EXPECT_EQ(LastInternetErrorText(), LibraryText(ERROR_INTERNET_INVALID_URL));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InternetTest, FailuresOfTheOpenCarryTheLibrarysNumberAndText) {
  int port = 0;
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
  port = server.port();
  // A port with no listener: bound, never listened on.
  testing_support::LoopbackListener closed(0, /*listening=*/false);
  std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";

  // Built per run: the URLs name this run's ports. `situation` is the
  // library's number for what goes wrong, which the library's own open of
  // the URL must give too; the redirects are followed by the layer, which
  // gives the library's number for a failed redirect. (Wine's copy of the
  // library has no text for that number; Windows has one.)
  const struct {
    std::string url;
    DWORD situation;
    bool layerMade;
  } kCases[] = {
      {refused, ERROR_INTERNET_CANNOT_CONNECT, false},
      {"gopher://127.0.0.1:70/", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
      {"not a url at all", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
      {server.Url("/to-ftp"), ERROR_HTTP_REDIRECT_FAILED, true},  // a scheme not allowed
      {server.Url("/loop/0"), ERROR_HTTP_REDIRECT_FAILED, true},  // more than 10
      {"http://host.invalid./x", ERROR_INTERNET_NAME_NOT_RESOLVED, false},
  };
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  for (const auto& c : kCases) {
    size_t before = server.requests().size();
    ScopedInternetUrl url(OpenInternetUrl(session.get(), c.url.c_str(), ""));
    EXPECT_EQ(url.get(), nullptr) << c.url;
    int number = LastInternetErrorNumber();
    std::string text = LastInternetErrorText();
    size_t after = server.requests().size();

    if (!c.layerMade) {
      DWORD reference = LibraryReports(c.url);
      ASSERT_EQ(reference, c.situation) << c.url;
    }
    EXPECT_EQ(number, static_cast<int>(c.situation)) << c.url << ": " << text;
    EXPECT_EQ(text, LibraryText(c.situation)) << c.url;
    if (!c.layerMade) {
      EXPECT_FALSE(text.empty()) << c.url;
    }
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.url;

    if (c.url == server.Url("/loop/0")) {
      // 1 request plus 10 followed redirects, then the failure.
      EXPECT_EQ(testing_support::CountRequests(server, before, after, "GET /loop/"), 11);
    }
  }
}

TEST_F(InternetTest, ProxyIsUsedOnlyWhenNamedAndEnvironmentIsIgnored) {
  LoopbackServer server([](const std::string&) { return Answer{Response("answer")}; });
  LoopbackServer elsewhere([](const std::string&) { return Answer{Response("wrong")}; });
  std::string proxyName = "127.0.0.1:" + std::to_string(server.port());
  std::string environmentProxy = elsewhere.Url("");
  static const char* const kVariables[] = {"http_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : kVariables) {
    testing_support::SetEnvironment(name, environmentProxy.c_str());
  }
  testing_support::SetEnvironment("no_proxy", "*");

  {
    ScopedInternetSession session(OpenInternetSession("agent", proxyName.c_str()));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), "http://site.invalid/page", ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  for (const char* proxy : {static_cast<const char*>(nullptr), ""}) {
    ScopedInternetSession session(OpenInternetSession("agent", proxy));
    ScopedInternetUrl url(OpenInternetUrl(session.get(), server.Url("/direct").c_str(), ""));
    ASSERT_NE(url.get(), nullptr) << LastInternetErrorText();
  }
  for (const char* name : kVariables) testing_support::UnsetEnvironment(name);
  testing_support::UnsetEnvironment("no_proxy");

  std::vector<LoopbackServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The absolute form, with or without the default port (Wine's copy of the
  // library names it).
  const std::string& viaProxy = requests[0].head;
  EXPECT_TRUE(viaProxy.rfind("GET http://site.invalid/page HTTP/1.1\r\n", 0) == 0 ||
              viaProxy.rfind("GET http://site.invalid:80/page HTTP/1.1\r\n", 0) == 0)
      << viaProxy;
  EXPECT_EQ(requests[1].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[1].head;
  EXPECT_EQ(requests[2].head.rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << requests[2].head;
  EXPECT_TRUE(elsewhere.requests().empty());
}

// An interruption during a wait on a silent server ends the run at once,
// with its clean-up, not after the library's 60-second timeout. The waits
// run in a child process (this program again), since the run ends there;
// Ctrl-C reaches it as the system delivers it, through the handler called
// on a thread of its own.
constexpr char kWaitVariable[] = "VANDREL_TEST_INTERRUPTED_WAIT";
constexpr DWORD kInterruptDelayMilliseconds = 300;

DWORD WINAPI PressCtrlC(void*) {
  Sleep(kInterruptDelayMilliseconds);
  OnConsoleControl(CTRL_C_EVENT);
  return 0;
}

// The child's part: "<mode> <url> <temporary file>" in the variable, where
// the mode is "open" (the server never answers), "read" (the body stalls)
// or "pending" (the request comes before the wait).
[[noreturn]] void RunInterruptedWait(const char* job) {
  char mode[16] = "";
  char url[256] = "";
  char temp[MAX_PATH] = "";
  if (std::sscanf(job, "%15s %255s %259s", mode, url, temp) != 3) ExitProcess(2);
  PrepareConsoleOutput();  // as the program does
  RegisteredTempFile file;
  file.Register(temp);
  ScopedInternetLibrary library;
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  if (std::strcmp(mode, "pending") == 0) {
    OnConsoleControl(CTRL_C_EVENT);
    InternetUrl* opened = OpenInternetUrl(session.get(), url, "");
    std::printf("open %s, error %d\n", opened == nullptr ? "failed" : "succeeded",
                LastInternetErrorNumber());
    std::fflush(stdout);
    ExitProcess(4);
  }
  CloseHandle(CreateThread(nullptr, 0, PressCtrlC, nullptr, 0, nullptr));
  ScopedInternetUrl opened(OpenInternetUrl(session.get(), url, ""));
  char buffer[64];
  size_t count = 0;
  while (opened.get() != nullptr &&
         ReadInternetBlock(opened.get(), buffer, sizeof buffer, &count) && count > 0) {
  }
  std::printf("the wait ended by itself\n");
  std::fflush(stdout);
  ExitProcess(3);
}

const bool g_interruptedWaitChild = [] {
  char job[600];
  DWORD length = GetEnvironmentVariableA(kWaitVariable, job, sizeof job);
  if (length > 0 && length < sizeof job) RunInterruptedWait(job);
  return false;
}();

// What a child run of this program with `job` did: its exit code (0 when
// it did not end within `limit` milliseconds) and what it printed.
struct ChildRun {
  DWORD exitCode = 0;
  std::string output;
};

ChildRun RunChild(const std::string& job, DWORD limit) {
  ChildRun run;
  char program[MAX_PATH];
  if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  SetEnvironmentVariableA(kWaitVariable, job.c_str());
  std::string commandLine = std::string("\"") + program + "\"";
  BOOL started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  SetEnvironmentVariableA(kWaitVariable, nullptr);
  CloseHandle(writeEnd);
  if (started) {
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &run.exitCode);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      run.output.append(buffer, got);
    }
  }
  CloseHandle(readEnd);
  return run;
}

TEST(InterruptedWait, EndsTheRunAtOnceWithItsCleanUp) {
  testing_support::ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Connections wait unaccepted: the request goes out and nothing comes back.
  testing_support::LoopbackListener silent;
  ASSERT_NE(silent.port(), 0);
  // The body stops short of its length, and the connection stays open.
  LoopbackServer stalling(
      Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first bytes only"});
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/page";
  static const struct {
    const char* mode;
    bool stalls;
  } kCases[] = {{"open", false}, {"read", true}};
  for (const auto& c : kCases) {
    const std::string temp = dir.Child(std::string("vdl-") + c.mode);
    ASSERT_TRUE(testing_support::WriteFile(temp, "partial")) << c.mode;
    const std::string url = c.stalls ? stalling.Url("/stalls") : silentUrl;
    // Well within the library's 60 seconds, which a wait not ended by the
    // interruption would last.
    ChildRun run = RunChild(std::string(c.mode) + " " + url + " " + temp, 30000);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << c.mode << run.output;
    EXPECT_EQ(run.output, "Interrupted\n") << c.mode;
    EXPECT_FALSE(testing_support::PathExists(temp)) << c.mode;
  }
}

TEST(InterruptedWait, APendingRequestFailsTheOpenAsCancelled) {
  testing_support::ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  LoopbackServer server(Answer{Response("answered")});
  const std::string temp = dir.Child("vdl-kept");
  ASSERT_TRUE(testing_support::WriteFile(temp, "x"));
  ChildRun run = RunChild("pending " + server.Url("/page") + " " + temp, 30000);
  EXPECT_EQ(run.exitCode, 4u) << run.output;
  EXPECT_EQ(run.output,
            "open failed, error " + std::to_string(ERROR_INTERNET_OPERATION_CANCELLED) + "\n");
  // Not ended by the interruption: the file is the caller's to remove.
  EXPECT_TRUE(testing_support::PathExists(temp));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

namespace testing_support {

// The library may end such a body as if it were complete (Wine's does); the
// layer compares what arrived with the Content-Length and reports
// ERROR_INTERNET_CONNECTION_ABORTED. A reset that arrives before the body
// has been read fails the read in the library itself, with the socket's
// number.
::testing::AssertionResult IsLibraryReportOfABrokenBody(const std::string&, bool reset, int number,
                                                        const std::string& text) {
  if (number != static_cast<int>(ERROR_INTERNET_CONNECTION_ABORTED) &&
      !(reset && number == WSAECONNRESET)) {
    return ::testing::AssertionFailure() << "not the number for a broken body";
  }
  if (text != LibraryText(static_cast<DWORD>(number))) {
    return ::testing::AssertionFailure() << "not the library's text: " << LibraryText(number);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
