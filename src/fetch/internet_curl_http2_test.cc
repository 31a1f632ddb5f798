// The libcurl layer's transfers over HTTPS against nginx with TLS and
// HTTP/2, on a certificate of an authority each test makes: several
// threads' transfers to one origin run as streams on one connection, a
// stream reset or a GOAWAY fails no transfer it did not end, and an
// interruption ends every transfer at once.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/internet.h"
#include "fetch/internet_curl_testing.h"
#include "support/interrupt.h"
#include "testing/internet_fixture.h"
#include "testing/loopback_server.h"
#include "testing/test_support.h"
#include "testing/tls_server.h"

namespace testing_support {
namespace {

constexpr int kInterruptedError = 2000;  // the layer's number for a wait given up

class Http2Test : public InternetTest {
 protected:
  void TearDown() override { SetInternetTrustFileForTesting(nullptr); }
};

// What one fetch of a URL in a session of its own came to.
struct Fetched {
  bool opened = false;
  bool whole = false;
  std::string body;
  int error = 0;
  std::string text;
  bool transient = false;  // worth another try, as -t tries it
};

// Opens `url` and reads it whole in blocks of 16,384 bytes, sleeping
// `pause` between blocks (so that other threads drive the transfers).
Fetched Fetch(const std::string& url, std::chrono::microseconds pause = {}) {
  Fetched fetched;
  ScopedInternetSession session(OpenInternetSession("agent", nullptr));
  ScopedInternetUrl opened(OpenInternetUrl(session.get(), url.c_str(), ""));
  fetched.opened = opened.get() != nullptr;
  if (fetched.opened) {
    std::vector<char> block(16384);
    for (;;) {
      size_t count = 0;
      if (!ReadInternetBlock(opened.get(), block.data(), block.size(), &count)) break;
      if (count == 0) {
        fetched.whole = true;
        break;
      }
      fetched.body.append(block.data(), count);
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }
  if (!fetched.whole) {
    fetched.error = LastInternetErrorNumber();
    fetched.text = LastInternetErrorText();
    fetched.transient = LastInternetErrorIsTransient();
  }
  return fetched;
}

// Runs `work(i)` on `count` threads that start together; returns once all
// have ended.
void RunTogether(int count, const std::function<void(int)>& work) {
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&start, &work, i] {
      start.arrive_and_wait();
      work(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A body of its own for each name.
std::string BodyFor(int i, size_t size) {
  std::string body = Pattern(size + static_cast<size_t>(i) * 977);
  body[0] = static_cast<char>('A' + i);
  return body;
}

std::set<std::string> Connections(const std::vector<TlsServerRequest>& requests) {
  std::set<std::string> connections;
  for (const TlsServerRequest& request : requests) connections.insert(request.connection);
  return connections;
}

TEST_F(Http2Test, TransfersToOneOriginShareOneConnectionOverHttp2AndNotOverHttp1) {
  constexpr int kThreads = 8;
  std::map<std::string, std::string> files;
  for (int i = 0; i < kThreads; ++i) files["f" + std::to_string(i)] = BodyFor(i, 200000);
  const struct {
    bool http2;
    const char* protocol;
  } kCases[] = {{true, "HTTP/2.0"}, {false, "HTTP/1.1"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.protocol);
    TlsServerOptions options;
    options.http2 = c.http2;
    TlsServer server(files, options);
    ASSERT_TRUE(server.ok()) << server.error();

    // The system's store does not know the test's authority.
    SetInternetTrustFileForTesting(nullptr);
    Fetched untrusted = Fetch(server.Url("/f0"));
    EXPECT_FALSE(untrusted.opened);
    EXPECT_EQ(untrusted.error, static_cast<int>(CURLE_PEER_FAILED_VERIFICATION)) << untrusted.text;
    ASSERT_TRUE(SetInternetTrustFileForTesting(server.AuthorityFile().c_str()));

    // Each thread fetches two files in turn; every other one reads slowly,
    // so that its stream is paused while the others' data flows.
    std::vector<Fetched> fetched(2 * kThreads);
    RunTogether(kThreads, [&](int i) {
      auto pause = std::chrono::microseconds(i % 2 == 1 ? 300 : 0);
      for (int round = 0; round < 2; ++round) {
        fetched[2 * i + round] = Fetch(server.Url("/f" + std::to_string((i + round) % kThreads)), pause);
      }
    });
    for (int i = 0; i < kThreads; ++i) {
      for (int round = 0; round < 2; ++round) {
        const Fetched& one = fetched[2 * i + round];
        EXPECT_TRUE(one.whole) << i << " " << round << ": " << one.error << " " << one.text;
        EXPECT_TRUE(one.body == files["f" + std::to_string((i + round) % kThreads)])
            << i << " " << round << ": " << one.body.size();
      }
    }
    // The refused handshake made no request.
    std::vector<TlsServerRequest> served = server.Requests(2 * kThreads);
    ASSERT_EQ(served.size(), static_cast<size_t>(2 * kThreads));
    for (const TlsServerRequest& request : served) {
      EXPECT_EQ(request.protocol, c.protocol) << request.path;
      EXPECT_EQ(request.status, 200) << request.path;
    }
    size_t connections = Connections(served).size();
    if (c.http2) {
      EXPECT_EQ(connections, 1u);
    } else {
      // One for each transfer that runs at once, kept for the next.
      EXPECT_GT(connections, 1u);
      EXPECT_LE(connections, static_cast<size_t>(kThreads));
    }
  }
}

TEST_F(Http2Test, AResetStreamOrAGoawayFailsNoTransferItDidNotEnd) {
  constexpr int kThreads = 6;
  std::map<std::string, std::string> files;
  for (int i = 0; i < kThreads; ++i) files["f" + std::to_string(i)] = BodyFor(i, 500000);
  {
    TlsServer server(files, TlsServerOptions{});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(SetInternetTrustFileForTesting(server.AuthorityFile().c_str()));
    // Thread 0 asks for a URL whose stream the server resets while the
    // others read their files on the same connection.
    std::vector<Fetched> fetched(kThreads);
    RunTogether(kThreads, [&](int i) {
      fetched[i] = Fetch(server.Url(i == 0 ? "/reset" : "/f" + std::to_string(i)),
                         std::chrono::microseconds(100));
    });
    EXPECT_FALSE(fetched[0].opened);
    EXPECT_EQ(fetched[0].error, static_cast<int>(CURLE_HTTP2_STREAM)) << fetched[0].text;
    EXPECT_NE(fetched[0].text.find(curl_easy_strerror(CURLE_HTTP2_STREAM)), std::string::npos)
        << fetched[0].text;
    EXPECT_TRUE(fetched[0].transient);
    for (int i = 1; i < kThreads; ++i) {
      EXPECT_TRUE(fetched[i].whole) << i << ": " << fetched[i].text;
      EXPECT_TRUE(fetched[i].body == files["f" + std::to_string(i)]) << i;
    }
    // The files' streams shared one connection. A request that received
    // nothing on a connection it reused libcurl asks once more on a new
    // one, so /reset is asked twice when its transfer was not the one that
    // made the connection.
    std::vector<TlsServerRequest> requests = server.Requests(kThreads);
    std::vector<TlsServerRequest> resets;
    std::set<std::string> fileConnections;
    for (const TlsServerRequest& request : requests) {
      if (request.path == "/reset") {
        resets.push_back(request);
      } else {
        fileConnections.insert(request.connection);
      }
    }
    EXPECT_EQ(requests.size() - resets.size(), static_cast<size_t>(kThreads - 1));
    EXPECT_EQ(fileConnections.size(), 1u);
    EXPECT_GE(resets.size(), 1u);
    EXPECT_LE(resets.size(), 2u);
    // The connections still carry new transfers.
    size_t connections = Connections(requests).size();
    Fetched after = Fetch(server.Url("/f1"));
    EXPECT_TRUE(after.whole) << after.text;
    EXPECT_EQ(Connections(server.Requests(requests.size() + 1)).size(), connections);
  }
  {
    // The server ends each connection with a GOAWAY after three requests;
    // each transfer comes to an end, whole or failed with a report.
    TlsServerOptions options;
    options.requestsPerConnection = 3;
    TlsServer server(files, options);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(SetInternetTrustFileForTesting(server.AuthorityFile().c_str()));
    std::vector<Fetched> fetched(3 * kThreads);
    RunTogether(kThreads, [&](int i) {
      for (int round = 0; round < 3; ++round) {
        fetched[3 * i + round] = Fetch(server.Url("/f" + std::to_string(i)));
      }
    });
    int whole = 0;
    for (int i = 0; i < kThreads; ++i) {
      for (int round = 0; round < 3; ++round) {
        const Fetched& one = fetched[3 * i + round];
        if (one.whole) {
          ++whole;
          EXPECT_TRUE(one.body == files["f" + std::to_string(i)]) << i << " " << round;
        } else {
          EXPECT_NE(one.error, 0) << i << " " << round;
          EXPECT_FALSE(one.text.empty()) << i << " " << round;
        }
      }
    }
    std::vector<TlsServerRequest> requests = server.Requests(static_cast<size_t>(whole));
    std::map<std::string, int> perConnection;
    for (const TlsServerRequest& request : requests) {
      if (request.status == 200) ++perConnection[request.connection];
    }
    EXPECT_EQ(whole, static_cast<int>(requests.size()));
    EXPECT_GE(perConnection.size(), static_cast<size_t>(3 * kThreads / 3));
    for (const auto& [connection, count] : perConnection) EXPECT_LE(count, 3) << connection;
  }
}

// A plain HTTP transfer that a redirect sends to HTTPS is followed there,
// verified against the trust file, from several threads at once.
TEST_F(Http2Test, ARedirectFromPlainHttpToHttpsIsFollowed) {
  constexpr int kThreads = 4;
  std::map<std::string, std::string> files;
  for (int i = 0; i < kThreads; ++i) files["f" + std::to_string(i)] = BodyFor(i, 100000);
  TlsServer secure(files, TlsServerOptions{});
  ASSERT_TRUE(secure.ok()) << secure.error();
  ASSERT_TRUE(SetInternetTrustFileForTesting(secure.AuthorityFile().c_str()));
  LoopbackServer plain([&secure](const std::string& target) {
    return Answer{HttpResponse("", "Location: " + secure.Url(target) + "\r\n", "301 Moved")};
  });
  std::vector<Fetched> fetched(kThreads);
  std::vector<std::string> finals(kThreads);
  RunTogether(kThreads, [&](int i) {
    std::string url = plain.Url("/f" + std::to_string(i));
    fetched[i] = Fetch(url);
    ScopedInternetSession session(OpenInternetSession("agent", nullptr));
    ScopedInternetUrl opened(OpenInternetUrl(session.get(), url.c_str(), ""));
    char final[256] = "";
    if (opened.get() != nullptr) QueryInternetFinalUrl(opened.get(), final, sizeof final);
    finals[i] = final;
  });
  for (int i = 0; i < kThreads; ++i) {
    std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(fetched[i].whole) << i << ": " << fetched[i].text;
    EXPECT_TRUE(fetched[i].body == files[name]) << i;
    EXPECT_EQ(finals[i], secure.Url("/" + name)) << i;
  }
  EXPECT_EQ(secure.Requests(2 * kThreads).size(), static_cast<size_t>(2 * kThreads));
}

// Runs `body` in a child process, which ends with the status `body`
// returns; -1 when it ran for more than `limit` (it is killed then) or
// ended otherwise.
int StatusOfChild(const std::function<int()>& body, std::chrono::seconds limit) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Http2Test, AnInterruptionEndsEveryTransferAtOnce) {
  // /silent goes to a listener that never answers, so its response never
  // begins; /slow/big would take five minutes.
  LoopbackListener silent;
  TlsServerOptions options;
  options.silentPort = silent.port();
  TlsServer server({{"big", Pattern(300000)}}, options);
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(SetInternetTrustFileForTesting(server.AuthorityFile().c_str()));

  // The interruption exists only in the child. Its status: 0 when every
  // transfer ended for it, 1 when one ended otherwise.
  int status = StatusOfChild(
      [&server] {
        InstallInterruptHandlers();
        constexpr int kReaders = 3;
        constexpr int kOpeners = 2;
        std::latch reading(kReaders);
        std::vector<int> errors(kReaders + kOpeners, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kReaders + kOpeners; ++i) {
          threads.emplace_back([&, i] {
            ScopedInternetSession session(OpenInternetSession("agent", nullptr));
            std::string url = server.Url(i < kReaders ? "/slow/big" : "/silent");
            ScopedInternetUrl opened(OpenInternetUrl(session.get(), url.c_str(), ""));
            if (opened.get() != nullptr) {
              char block[16384];
              size_t count = 0;
              bool first = true;
              while (ReadInternetBlock(opened.get(), block, sizeof block, &count) && count > 0) {
                if (first) reading.count_down();
                first = false;
              }
            }
            errors[i] = LastInternetErrorNumber();
          });
        }
        reading.wait();
        // The openers' requests have long reached the server by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
        for (std::thread& thread : threads) thread.join();
        int ended = 0;
        for (int error : errors) {
          if (error == kInterruptedError) ++ended;
        }
        std::fprintf(stderr, "%d of %d transfers ended by the interruption\n", ended,
                     kReaders + kOpeners);
        return ended == kReaders + kOpeners ? 0 : 1;
      },
      std::chrono::seconds(40));
  EXPECT_EQ(status, 0);
  // Every transfer ran on one connection.
  std::vector<TlsServerRequest> requests = server.Requests();
  EXPECT_LE(Connections(requests).size(), 1u);
}

}  // namespace
}  // namespace testing_support
