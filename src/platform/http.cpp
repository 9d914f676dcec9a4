#include "platform/http.h"

#include <algorithm>
#include <memory>
#include <span>

#include "platform/http_response_parser.h"
#include "platform/tcp.h"

namespace ulvetra::http {
namespace {

constexpr size_t receive_buffer_bytes = 64 * 1024;

struct Target {
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 80;
  std::string host_header;
  std::string path;  // with the query, without the fragment
};

bool is_printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

tl::expected<Target, std::string> parse_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return tl::unexpected<std::string>("unsupported URL");
  url.remove_prefix(scheme.size());
  url = url.substr(0, url.find('#'));
  if (!is_printable(url)) return tl::unexpected<std::string>("invalid character in URL");

  auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  Target target;
  target.path = end == std::string_view::npos ? "/" : std::string(url.substr(end));
  if (target.path.front() == '?') target.path.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return tl::unexpected<std::string>("unsupported URL");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected<std::string>("invalid host");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return tl::unexpected<std::string>("invalid host");
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return tl::unexpected<std::string>("invalid port");
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return tl::unexpected<std::string>("invalid port");
  }
  if (host.empty()) return tl::unexpected<std::string>("empty host");
  if (!port.empty()) {
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return tl::unexpected<std::string>("invalid port");
    int number = std::stoi(std::string(port));
    if (number == 0 || number > 65535) return tl::unexpected<std::string>("invalid port");
    target.port = static_cast<uint16_t>(number);
  }
  target.host = host;
  bool bracketed = host.find(':') != std::string_view::npos;
  target.host_header =
      (bracketed ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
  return target;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Methods whose request means something with content: they state their length even when it is 0.
bool states_length(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

tl::expected<std::string, std::string> request_bytes(const Request& request, const Target& target) {
  if (!is_token(request.method)) return tl::unexpected<std::string>("invalid method");
  std::string out;
  out.reserve(128 + target.path.size() + request.body.size());
  out.append(request.method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(target.host_header).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value))
      return tl::unexpected<std::string>("invalid header " + name);
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!request.body.empty() || states_length(request.method))
    out.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(request.body);
  return out;
}

}  // namespace

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_url:
      return "invalid URL";
    case ErrorKind::invalid_request:
      return "invalid request";
    case ErrorKind::resolve:
      return "host not found";
    case ErrorKind::connect:
      return "connection failed";
    case ErrorKind::timeout:
      return "timed out";
    case ErrorKind::write:
      return "write failed";
    case ErrorKind::no_reply:
      return "no reply";
    case ErrorKind::status:
      return "refused status";
    case ErrorKind::read:
      return "read failed";
    case ErrorKind::body_too_large:
      return "reply body too large";
  }
  return "unknown error";
}

tl::expected<Response, Error> send(const Request& request) {
  auto failure = [&](ErrorKind kind, std::string_view reason) {
    return tl::unexpected<Error>(Error{kind, request.url + ": " + std::string(reason)});
  };
  auto target = parse_url(request.url);
  if (!target) return failure(ErrorKind::invalid_url, target.error());
  auto bytes = request_bytes(request, *target);
  if (!bytes) return failure(ErrorKind::invalid_request, bytes.error());

  const auto& limits = request.timeouts;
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
      bool timed_out = got.error().kind == tcp::ErrorKind::timeout;
      if (parser.head_complete())
        return failure(ErrorKind::read, timed_out ? "timed out reading the reply body"
                                                  : "reading the reply body failed: " + got.error().text);
      if (timed_out) return failure(ErrorKind::timeout, "timed out waiting for the reply");
      if (!parser.started()) return failure(ErrorKind::no_reply, "no reply: " + got.error().text);
      return failure(ErrorKind::read, "reading the reply failed: " + got.error().text);
    }
    auto taken = *got == 0 ? parser.finish() : parser.feed(std::string_view(buffer.get(), *got));
    // A refused status fails the request whatever follows it; its body is never read.
    if (parser.head_complete() && parser.status() >= 400)
      return failure(ErrorKind::status, "status code " + std::to_string(parser.status()));
    if (!taken) return failure(taken.error().kind, taken.error().text);
  }
  return Response{.status = parser.status(), .body = parser.take_body()};
}

}  // namespace ulvetra::http
