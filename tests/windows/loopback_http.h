#pragma once
// A loopback HTTP server for the Windows tests (cpp-httplib is not built for Windows here): it
// records each request whole and answers as the test says, one connection at a time.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ulvetra::test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, before any decoding
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // "" when absent; names without case
};

struct HttpAnswer {
  int status = 200;
  std::string body;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::function<HttpAnswer(const HttpRequest&)> answer);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  std::vector<HttpRequest> requests() const;

 private:
  void serve();

  std::function<HttpAnswer(const HttpRequest&)> answer_;
  std::intptr_t listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// The headers a request carried beyond Host, Connection and Content-Length, as sent.
std::vector<std::pair<std::string, std::string>> extra_headers(const HttpRequest& request);

}  // namespace ulvetra::test
