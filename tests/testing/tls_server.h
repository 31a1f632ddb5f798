// An HTTPS server for the tests of the libcurl internet layer: nginx on a
// free loopback port, with TLS on a certificate for 127.0.0.1 that a
// certificate authority made for the test signed, serving a directory of
// files the test names. Its access log tells which connection carried each
// request, over which protocol, and whether the TLS session was resumed.
//
// POSIX only. nginx and openssl come from scripts/ensure-deps.sh (test):
// a machine without them fails the tests that need the server, with the
// reason in error().
#ifndef VANDREL_TESTS_TESTING_TLS_SERVER_H_
#define VANDREL_TESTS_TESTING_TLS_SERVER_H_

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace testing_support {

struct TlsServerOptions {
  // Whether the server offers HTTP/2 (by ALPN) besides HTTP/1.1.
  bool http2 = true;
  // Requests one connection carries before the server closes it (over
  // HTTP/2 with a GOAWAY frame).
  int requestsPerConnection = 1000;
  // A loopback port whose listener never answers: /silent is passed to it,
  // so the response to /silent never begins. 0 for none.
  int silentPort = 0;
};

// One request of the access log.
struct TlsServerRequest {
  std::string connection;  // nginx's serial number of the connection
  bool resumed = false;    // the TLS session was resumed
  std::string protocol;    // "HTTP/2.0", "HTTP/1.1"
  int status = 0;          // 444: the stream or connection was reset
  std::string path;
};

class TlsServer {
 public:
  // `files` maps a path below "/" (no leading slash) to its body. /reset
  // answers every request by resetting it (RST_STREAM over HTTP/2) and
  // /slow/NAME sends the file NAME at 1,000 bytes a second.
  TlsServer(const std::map<std::string, std::string>& files, const TlsServerOptions& options)
      : dir_("vandrel_tls_") {
    if (dir_.path().empty()) {
      error_ = "no temporary directory";
      return;
    }
    nginx_ = FindProgram({"/usr/sbin/nginx", "/usr/local/sbin/nginx"}, "nginx");
    if (nginx_.empty()) {
      error_ = "nginx is not installed (scripts/ensure-deps.sh test installs nginx-light)";
      return;
    }
    if (!MakeCertificates()) return;
    std::string root = dir_.Child("www");
    mkdir(root.c_str(), 0755);
    for (const auto& [name, body] : files) {
      if (!WriteFile(root + "/" + name, body)) {
        error_ = "cannot write " + name;
        return;
      }
    }
    // nginx's workers, started as root, run as nobody unless told otherwise.
    chmod(dir_.path().c_str(), 0755);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      {
        LoopbackListener probe;
        port_ = probe.port();
      }
      if (port_ == 0 || !WriteConfig(options)) break;
      Start();
    }
    if (pid_ <= 0 && error_.empty()) error_ = "nginx did not start: " + ReadFile(ErrorLog());
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The certificate authority's certificate, the one file to trust.
  std::string AuthorityFile() const { return dir_.Child("ca.pem"); }

  // Every request logged so far, in the order they ended. nginx logs a
  // request once its answer has gone out, so a client that has read the
  // answer can look before the line is written: with `atLeast`, the log is
  // read again until it holds that many requests or ten seconds have passed.
  std::vector<TlsServerRequest> Requests(size_t atLeast = 0) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<TlsServerRequest> requests = ReadRequests();
    while (requests.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      requests = ReadRequests();
    }
    return requests;
  }

 private:
  std::vector<TlsServerRequest> ReadRequests() const {
    std::vector<TlsServerRequest> requests;
    std::istringstream log(ReadFile(dir_.Child("access.log")));
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      TlsServerRequest request;
      std::string reused;
      fields >> request.connection >> reused >> request.protocol >> request.status >>
          request.path;
      request.resumed = reused == "r";
      requests.push_back(request);
    }
    return requests;
  }

  static std::string FindProgram(const std::vector<std::string>& places, const char* name) {
    for (const std::string& place : places) {
      if (access(place.c_str(), X_OK) == 0) return place;
    }
    const char* path = std::getenv("PATH");
    std::istringstream parts(path != nullptr ? path : "");
    std::string part;
    while (std::getline(parts, part, ':')) {
      std::string candidate = part + "/" + name;
      if (!part.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  bool Run(const std::string& command) {
    std::string quiet = "cd '" + dir_.path() + "' && " + command + " >openssl.log 2>&1";
    if (std::system(quiet.c_str()) != 0) {
      error_ = "failed: " + command + "\n" + ReadFile(dir_.Child("openssl.log"));
      return false;
    }
    return true;
  }

  bool MakeCertificates() {
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    return Run(key + "-x509 -keyout ca.key -out ca.pem -days 2 -subj /CN=vandrel-test-ca " +
               "-addext basicConstraints=critical,CA:TRUE " +
               "-addext keyUsage=critical,keyCertSign,cRLSign") &&
           Run(key + "-keyout server.key -out server.csr -subj /CN=127.0.0.1") &&
           WriteFile(dir_.Child("server.ext"),
                     "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n") &&
           Run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
               "-out server.pem -days 2 -extfile server.ext");
  }

  std::string ErrorLog() const { return dir_.Child("error.log"); }

  bool WriteConfig(const TlsServerOptions& options) {
    const std::string& d = dir_.path();
    std::string config;
    if (geteuid() == 0) config += "user root;\n";
    config += "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + ErrorLog() +
              " warn;\nevents { worker_connections 256; }\nhttp {\n"
              "  log_format requests '$connection $ssl_session_reused $server_protocol "
              "$status $request_uri';\n"
              "  access_log " + d + "/access.log requests;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      config += std::string("  ") + temp + "_temp_path " + d + "/temp;\n";
    }
    config += "  keepalive_requests " + std::to_string(options.requestsPerConnection) + ";\n" +
              "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl" +
              (options.http2 ? " http2" : "") + ";\n" +
              "    ssl_certificate " + d + "/server.pem;\n    ssl_certificate_key " + d +
              "/server.key;\n    root " + d + "/www;\n" +
              "    location = /reset { return 444; }\n"
              "    location /slow/ { limit_rate 1000; alias " + d + "/www/; }\n";
    if (options.silentPort != 0) {
      config += "    location = /silent { proxy_pass http://127.0.0.1:" +
                std::to_string(options.silentPort) + "; proxy_read_timeout 120s; }\n";
    }
    config += "  }\n}\n";
    return WriteFile(dir_.Child("nginx.conf"), config);
  }

  // Starts nginx in the foreground and waits until it accepts connections;
  // pid_ stays 0 when it ended instead (its port taken, say).
  void Start() {
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      std::string config = dir_.Child("nginx.conf");
      execl(nginx_.c_str(), nginx_.c_str(), "-p", dir_.path().c_str(), "-c", config.c_str(),
            "-e", ErrorLog().c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;
      if (Accepts()) {
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  bool Accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  ScopedTempDir dir_;
  std::string nginx_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_TLS_SERVER_H_
