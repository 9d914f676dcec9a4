#pragma once
// A loopback peer that answers HTTP requests with whatever bytes a test scripts: the floods,
// drips and replies that break off which no HTTP server library will produce.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulvetra::test {

// One accepted connection, its request already read whole.
class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stopping, std::atomic<size_t>& sent)
      : fd_(fd), stopping_(stopping), sent_(sent) {}
  // Sends every byte; false once the client has gone or the server is stopping.
  bool send(std::string_view bytes);
  // Waits; false when the server is stopping.
  bool pause(std::chrono::milliseconds duration);

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::atomic<size_t>& sent_;
};

struct RawServerOptions {
  std::string address = "127.0.0.1";  // or "::1"
  int send_buffer_bytes = 0;          // the socket's send buffer; 0 keeps the system's
};

// Serves one connection at a time on a free port: reads the request (head and Content-Length
// body), runs the script, then closes the connection. Stopped and joined on destruction.
class RawServer {
 public:
  using Script = std::function<void(RawConnection&)>;
  explicit RawServer(Script script, RawServerOptions options = {});
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  std::vector<std::string> requests() const;       // each as received, head and body
  size_t bytes_sent() const { return sent_; }      // by the scripts, over every connection

 private:
  void serve();
  bool read_request(int fd);

  Script script_;
  RawServerOptions options_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> sent_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace ulvetra::test
