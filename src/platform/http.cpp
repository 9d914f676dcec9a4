/*
 * Sends one HTTP request over a fresh TCP connection and collects its reply. The URL and headers
 * are checked and the request is built in memory first, so a malformed request never opens a
 * connection. Then come resolve, connect, write and a read loop that feeds a ResponseParser until
 * it reports the reply complete. Every failure leaves with the URL in front of its reason and a
 * kind that tells how far the exchange got.
 */
#include "platform/http.h"

#include <algorithm>
#include <memory>
#include <span>

#include "platform/http_request_parts.h"
#include "platform/http_response_parser.h"
#include "platform/tcp.h"

namespace ulvetra::http {
namespace {

using request_parts::parse_url;
using request_parts::states_length;
using request_parts::Target;

constexpr size_t receive_buffer_bytes = 64 * 1024;

// The path goes in unchecked because parse_url has already refused blanks and control characters;
// the method, header names and values are checked here, so none can break the request line or
// start another header.
tl::expected<std::string, std::string> request_bytes(const Request& request, const Target& target) {
  if (!request_parts::is_token(request.method)) return tl::unexpected<std::string>("invalid method");
  std::string out;
  out.reserve(128 + target.path.size() + request.body.size());
  out.append(request.method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(target.host_header).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    if (!request_parts::is_token(name) || !request_parts::is_field_value(value))
      return tl::unexpected<std::string>("invalid header " + name);
    out.append(name).append(": ").append(value).append("\r\n");
  }
  // A GET without a body states no length, while a POST without one sends "Content-Length: 0".
  if (!request.body.empty() || states_length(request.method))
    out.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(request.body);
  return out;
}

}  // namespace

tl::expected<Response, Error> send(const Request& request) {
  auto failure = [&](ErrorKind kind, std::string_view reason) {
    return tl::unexpected<Error>(Error{kind, request.url + ": " + std::string(reason)});
  };
  auto target = parse_url(request.url);
  if (!target) return failure(ErrorKind::invalid_url, target.error());
  auto bytes = request_bytes(request, *target);
  if (!bytes) return failure(ErrorKind::invalid_request, bytes.error());

  const auto& limits = request.timeouts;
  // An overall limit of zero becomes a deadline that never arrives. With an overall limit of 40 s
  // and a read limit of 30 s, a read begun after 25 s ends at 40 s, not at 55 s.
  const tcp::Deadline overall =
      limits.overall.count() > 0 ? tcp::Clock::now() + limits.overall : tcp::Deadline::max();
  // Each step waits for its own time-out, and never past the overall deadline.
  auto within = [&](std::chrono::milliseconds step) { return std::min(tcp::Clock::now() + step, overall); };

  // Name resolution is outside the deadlines: the host only ever names loopback addresses.
  auto endpoints = tcp::resolve(target->host, target->port);
  if (!endpoints) return failure(ErrorKind::resolve, "host not found: " + endpoints.error().text);
  auto socket = tcp::connect(*endpoints, within(limits.connect));
  if (!socket) {
    if (socket.error().kind == tcp::ErrorKind::timeout)
      return failure(ErrorKind::timeout, "connection timed out");
    return failure(ErrorKind::connect, "connection failed: " + socket.error().text);
  }
  if (auto sent = tcp::send_all(*socket, *bytes, within(limits.write)); !sent) {
    if (sent.error().kind == tcp::ErrorKind::timeout) return failure(ErrorKind::timeout, "write timed out");
    return failure(ErrorKind::write, "write failed: " + sent.error().text);
  }

  ResponseParser parser;
  auto buffer = std::make_unique_for_overwrite<char[]>(receive_buffer_bytes);
  while (!parser.complete()) {
    auto got = tcp::receive_some(*socket, std::span(buffer.get(), receive_buffer_bytes), within(limits.read));
    if (!got) {
      // Once the head is in, a stall counts as a read error and not as a timeout, so that
      // is_read_error tells callers the request itself went through.
      bool timed_out = got.error().kind == tcp::ErrorKind::timeout;
      if (parser.head_complete())
        return failure(ErrorKind::read, timed_out ? "timed out reading the reply body"
                                                  : "reading the reply body failed: " + got.error().text);
      if (timed_out) return failure(ErrorKind::timeout, "timed out waiting for the reply");
      if (!parser.started()) return failure(ErrorKind::no_reply, "no reply: " + got.error().text);
      return failure(ErrorKind::read, "reading the reply failed: " + got.error().text);
    }
    // Zero bytes mean the peer closed its side. finish() then either completes the reply or fails,
    // so the loop cannot go round on a closed connection.
    auto taken = *got == 0 ? parser.finish() : parser.feed(std::string_view(buffer.get(), *got));
    // A refused status fails the request whatever follows it; its body is never read.
    if (parser.head_complete() && parser.status() >= 400)
      return failure(ErrorKind::status, "status code " + std::to_string(parser.status()));
    // This comes after the status check, so a 500 reply with a bad Content-Length is reported by
    // its status.
    if (!taken) return failure(taken.error().kind, taken.error().text);
  }
  return Response{.status = parser.status(), .body = parser.take_body()};
}

}  // namespace ulvetra::http
