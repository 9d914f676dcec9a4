// What both HTTP clients read the same way: the URL's parts, the words a request may hold, and
// the error kinds' names.
#include "platform/http_request_parts.h"

#include <algorithm>

namespace ulvetra::http {
namespace request_parts {
namespace {

// Refuses bytes up to 0x20 and 0x7f. The cast lets bytes from 0x80 up pass where char is signed;
// as negative numbers they would fail the comparison.
bool is_printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

}  // namespace

tl::expected<Target, std::string> parse_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return tl::unexpected<std::string>("unsupported URL");
  url.remove_prefix(scheme.size());
  // The fragment goes before the character check, so its content cannot make a URL fail.
  url = url.substr(0, url.find('#'));
  if (!is_printable(url)) return tl::unexpected<std::string>("invalid character in URL");

  auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  Target target;
  target.path = end == std::string_view::npos ? "/" : std::string(url.substr(end));
  // A request target must start with a slash, which a URL may leave out before its query.
  if (target.path.front() == '?') target.path.insert(0, "/");
  // Only the authority is searched, so an "@" in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) return tl::unexpected<std::string>("unsupported URL");

  std::string_view host = authority;
  std::string_view port;
  // For "[::1]:8080" the host is "::1" and the port "8080"; after the bracket only a colon or the
  // end may follow.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected<std::string>("invalid host");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return tl::unexpected<std::string>("invalid host");
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return tl::unexpected<std::string>("invalid port");
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    // The first colon splits, so an IPv6 address without brackets fails: "fe80::1" leaves ":1" as
    // its port, which is not all digits.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return tl::unexpected<std::string>("invalid port");
  }
  if (host.empty()) return tl::unexpected<std::string>("empty host");
  if (!port.empty()) {
    // Five digits at most keep std::stoi within int, so it cannot throw; 99999 still gets this far
    // and fails the range check.
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return tl::unexpected<std::string>("invalid port");
    int number = std::stoi(std::string(port));
    if (number == 0 || number > 65535) return tl::unexpected<std::string>("invalid port");
    target.port = static_cast<uint16_t>(number);
  }
  target.host = host;
  // Only a bracketed host can still hold a colon here, so a colon means the brackets must be put
  // back for the Host header.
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
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  // An empty value passes.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Methods whose request means something with content: they state their length even when it is 0.
bool states_length(std::string_view method) {
  // The comparison is case-sensitive, so "post" does not count.
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace request_parts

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
  // Reached only by a value outside the enumerators.
  return "unknown error";
}

}  // namespace ulvetra::http
