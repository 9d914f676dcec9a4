#pragma once
// The socket under a request being handled, for replies cpp-httplib cannot send (a body that
// breaks off, an endless header block) and for waits that end when the client goes away.
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace test_backend {

class Connection {
 public:
  // The connected socket whose two ends are the request's addresses; httplib keeps owning it.
  static std::optional<Connection> of(const httplib::Request& req);

  // Sends every byte; false once the client has gone away.
  bool send_all(std::string_view bytes) const;
  // Waits up to `limit` (forever when negative); true when the client has closed its side.
  bool wait_for_close(std::chrono::milliseconds limit) const;
  // Ends both directions: the client reads end-of-stream, and httplib's own reply goes nowhere.
  void close_both_ways() const;

 private:
  explicit Connection(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace test_backend
