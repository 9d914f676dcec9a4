#pragma once
// Blocking HTTP/1.1 client for plain http:// URLs: one connection per request, closed after it,
// no proxy, no redirect followed, no cookie kept (libcurl on Linux, WinHTTP on Windows).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace ulvetra::http {

inline constexpr size_t max_body_bytes = 10 * 1024 * 1024;
// The status line and header lines of the reply, with any interim (1xx) replies and trailers.
inline constexpr size_t max_head_bytes = 64 * 1024;
inline constexpr size_t max_head_lines = 100;  // header and trailer lines, the status lines aside

struct Timeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds read{30000};  // each wait for reply bytes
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

enum class ErrorKind {
  invalid_url,      // not a plain http:// URL with a host and a valid port
  invalid_request,  // a method or header that cannot be written as HTTP
  resolve,          // the host name has no address (a system without "localhost" in its hosts file)
  connect,          // none of the host's addresses accepted the connection
  timeout,          // a time-out expired before the reply's head was in
  write,            // the request could not be sent
  no_reply,         // the server ended the connection without a byte of reply
  status,           // the reply's status is 400 or more
  read,             // the reply broke off, was malformed, exceeded the head caps or stalled
  body_too_large,   // the reply body is over max_body_bytes
};

std::string_view to_string(ErrorKind kind);

// The request went through and a reply came, but the reply cannot be read; every other kind is a
// failure of the request itself.
constexpr bool is_read_error(ErrorKind kind) {
  return kind == ErrorKind::read || kind == ErrorKind::body_too_large;
}

struct Error {
  ErrorKind kind;
  std::string text;  // the URL, ": " and the reason; a refused status: URL + ": status code " + status
};

// Sends the request with the caller's headers, "Host", "Connection: close" and, when there is a
// body or the method is POST or DELETE, "Content-Length". A status of 400 or more is a failure
// and its body is not read.
tl::expected<Response, Error> send(const Request& request);

}  // namespace ulvetra::http
