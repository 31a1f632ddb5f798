// An HTTP/1.1 server on 127.0.0.1 for the unit tests of the fetch layer:
// canned answers chosen by request target, every request head recorded with
// the connection it came on, connections kept alive unless an answer says
// otherwise, and the faults the tests need (an answer may announce more body
// than it sends, then close the connection or reset it).
#ifndef VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_
#define VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  // Answers every request with `canned`.
  explicit LoopbackServer(Answer canned)
      : LoopbackServer([canned](const std::string&) { return canned; }) {}

  ~LoopbackServer() {
    stopping_ = true;
    char stop = 0;
    if (wake_[1] >= 0 && write(wake_[1], &stop, 1) != 1) {
      // The flag alone ends the thread at its next poll timeout.
    }
    thread_.join();
    for (auto& entry : connections_) close(entry.first);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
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
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
      for (auto& entry : connections_) fds.push_back({entry.first, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 200) < 0) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        int connection = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          connections_[connection] = std::string();
          std::lock_guard<std::mutex> lock(mutex_);
          ++connectionCount_;
          connectionIds_[connection] = connectionCount_;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) Receive(fds[i].fd);
      }
    }
  }

  void Receive(int connection) {
    char buffer[4096];
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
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
        ssize_t n =
            send(connection, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (answer.close || answer.reset) {
        Drop(connection, answer.reset);
        return;
      }
    }
  }

  void Drop(int connection, bool reset) {
    if (reset) {
      linger option{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    close(connection);
    connections_.erase(connection);
  }

  Handler handler_;
  LoopbackListener listener_{16};
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::map<int, std::string> connections_;  // only the server thread touches it
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<int, int> connectionIds_;
  int connectionCount_ = 0;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_LOOPBACK_SERVER_H_
