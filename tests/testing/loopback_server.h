// An HTTP/1.1 server on 127.0.0.1, and on 127.0.0.2 at the same port (one
// server that is two hosts), for the unit tests of the fetch layer:
// canned answers chosen by request target, every request head recorded with
// the connection it came on, connections kept alive unless an answer says
// otherwise, and the faults the tests need (an answer may announce more body
// than it sends, then close the connection or reset it).
#ifndef VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_
#define VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/test_support.h"

namespace testing_support {

// What the server sends for one request.
struct Answer {
  std::string bytes;   // status line, headers and body, as sent
  bool close = false;  // close the connection after sending
  bool reset = false;  // end the connection with a TCP reset after sending
};

// A complete response with a Content-Length that matches `body`.
inline std::string HttpResponse(const std::string& body, const std::string& extraHeaders = "",
                                const char* status = "200 OK") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extraHeaders + "\r\n" + body;
}

// One thread polls the listener and every open connection; requests are
// answered in the order they arrive. Destruction stops the thread and closes
// what is still open.
class LoopbackServer {
 public:
  using Handler = std::function<Answer(const std::string& target)>;

  // Answers through `handler` (request target -> answer).
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { Serve(); });
  }
  // Answers every request with `canned`.
  explicit LoopbackServer(Answer canned)
      : LoopbackServer([canned](const std::string&) { return canned; }) {}

  // The flag ends the thread at its next poll timeout.
  ~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    for (auto& entry : connections_) CloseSocket(entry.first);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Url(const std::string& path, const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(listener_.port()) + path;
  }
  int port() const { return listener_.port(); }

  struct Request {
    std::string head;  // request line and header lines, each ended by CRLF
    int connection;    // 1 for the first connection accepted, and so on
  };
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The head of the first request, or "" before one has come.
  std::string firstHead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.front().head;
  }
  int connectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionCount_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      std::vector<PollEntry> fds = {{listener_.fd(), POLLIN, 0}};
      // Without the second address (not bound) the server is 127.0.0.1 alone.
      if (second_.fd() != kNoSocket) fds.push_back({second_.fd(), POLLIN, 0});
      const size_t listeners = fds.size();
      for (auto& entry : connections_) fds.push_back({entry.first, POLLIN, 0});
      if (PollSockets(&fds, 20) < 0) return;
      for (size_t i = 0; i < listeners; ++i) {
        if (fds[i].revents & POLLIN) Accept(fds[i].fd);
      }
      for (size_t i = listeners; i < fds.size(); ++i) {
        if (fds[i].revents != 0) Receive(fds[i].fd);
      }
    }
  }

  void Accept(Socket listener) {
    Socket connection = AcceptConnection(listener);
    if (connection == kNoSocket) return;
    connections_[connection] = std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    ++connectionCount_;
    connectionIds_[connection] = connectionCount_;
  }

  void Receive(Socket connection) {
    char buffer[4096];
    int got = static_cast<int>(recv(connection, buffer, sizeof buffer, 0));
    if (got <= 0) {
      Drop(connection, false);
      return;
    }
    std::string& pending = connections_[connection];
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
      std::string head = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      size_t firstSpace = head.find(' ');
      size_t secondSpace = head.find(' ', firstSpace + 1);
      std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({head, connectionIds_[connection]});
      }
      Answer answer = handler_(target);
      size_t sent = 0;
      while (sent < answer.bytes.size()) {
        int n = static_cast<int>(send(connection, answer.bytes.data() + sent,
                                      static_cast<int>(answer.bytes.size() - sent), kSendFlags));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (answer.close || answer.reset) {
        Drop(connection, answer.reset);
        return;
      }
    }
  }

  void Drop(Socket connection, bool reset) {
    if (reset) {
      ResetSocket(connection);
    } else {
      CloseSocket(connection);
    }
    connections_.erase(connection);
  }

  Handler handler_;
  LoopbackListener listener_{16};
  LoopbackListener second_{16, true, kSecondLoopbackHost, listener_.port()};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::map<Socket, std::string> connections_;  // only the server thread touches it
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<Socket, int> connectionIds_;
  int connectionCount_ = 0;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_
