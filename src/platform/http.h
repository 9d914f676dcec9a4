#pragma once
// Blocking HTTP client on cpp-httplib.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace ulvetra::http {

inline constexpr size_t max_body_bytes = 10 * 1024 * 1024;

struct Timeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds read{30000};
  std::chrono::milliseconds write{30000};
  // When non-zero, bounds the whole request, connection included.
  std::chrono::milliseconds overall{0};
};

struct Request {
  std::string method{};  // "GET", "POST", "DELETE"
  std::string url{};     // "http://host:port/path"
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  Timeouts timeouts{};
};

struct Response {
  int status = 0;
  std::string body{};
};

// Fails with the client's error text; a status of 400 or more fails with
// URL + ": status code " + status. A body over max_body_bytes is a read error.
Result<Response> send(const Request& request);

// Whether a failure of send() is a read error of the reply body (the request itself went through),
// as opposed to a failure of the request: connection, time-out or status.
bool is_body_read_error(std::string_view error_text);

}  // namespace ulvetra::http
