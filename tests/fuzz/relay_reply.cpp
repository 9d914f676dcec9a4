// The analysis server's replies to the relayed commands. A loopback server inside the target
// answers one request with the input's bytes. Input: a selector byte (bits 0-2: which relay;
// with bits 5-7 all set, bits 3-4: the raw bytes, or the bytes as the start of a body over the
// 10 MiB cap sent with a Content-Length, chunked, or ended by closing), then the reply. Every call ends
// within its time limits with a result or a rejection as the command's rules say; a reply over the cap is
// never a result; a well-formed reply whose body is JSON gives exactly what the rules make of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "commands/access_control.h"
#include "platform/http.h"
#include "support/property.h"
#include "support/reference_json.h"

namespace {

using namespace ulvetra::fuzz;
using ulvetra::Json;
using ulvetra::commands::RelayOptions;

constexpr size_t kCap = 10 * 1024 * 1024;
constexpr std::string_view kToken = "fuzz-token";

enum class Relay { pending, access_config, resolve, set_mode, revoke };
enum class Framing { raw, over_cap_length, over_cap_chunked, over_cap_close };

// The member a boolean relay reads; nullptr for the two that pass the reply on whole.
const char* boolean_member(Relay relay) {
  switch (relay) {
    case Relay::resolve:
      return "authorized";
    case Relay::set_mode:
    case Relay::revoke:
      return "success";
    default:
      return nullptr;
  }
}

ulvetra::Result<Json> call(Relay relay, const RelayOptions& options) {
  const std::string token(kToken);
  switch (relay) {
    case Relay::pending:
      return ulvetra::commands::get_pending_authorizations(options, token);
    case Relay::access_config:
      return ulvetra::commands::get_api_access_config(options, token);
    case Relay::resolve:
      return ulvetra::commands::resolve_authorization(options, token, "c1", true, false);
    case Relay::set_mode:
      return ulvetra::commands::set_api_access_mode(options, token, "open");
    case Relay::revoke:
      return ulvetra::commands::revoke_api_client(options, token, "a/b");
  }
  std::abort();
}

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool readable(int fd, int timeout_ms) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one whole request (head and Content-Length body), so that closing afterwards never
// resets the connection before the client has read the reply.
void read_request(int fd) {
  std::string request;
  char buffer[4096];
  size_t wanted = std::string::npos;
  while (request.size() < wanted && readable(fd, 2000)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
    if (wanted == std::string::npos) {
      size_t head = request.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      size_t body = 0;
      std::string lower(request.substr(0, head));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        body = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
      wanted = head + 4 + body;
    }
  }
}

// Sends the reply; a body over the cap is streamed in pieces and dropped as soon as the client
// stops reading.
void answer(int fd, Framing framing, std::string_view reply) {
  if (framing == Framing::raw) {
    send_all(fd, reply);
    return;
  }
  const size_t total = kCap + 1 + reply.size();
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  if (framing == Framing::over_cap_length) head += "Content-Length: " + std::to_string(total) + "\r\n";
  if (framing == Framing::over_cap_chunked) head += "Transfer-Encoding: chunked\r\n";
  if (framing == Framing::over_cap_close) head += "Connection: close\r\n";
  head += "\r\n";
  if (!send_all(fd, head)) return;
  const std::string spaces(256 * 1024, ' ');
  auto piece = [&](std::string_view bytes) {
    if (framing != Framing::over_cap_chunked) return send_all(fd, bytes);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    return send_all(fd, size_line) && send_all(fd, bytes) && send_all(fd, "\r\n");
  };
  // Whitespace after a JSON value keeps the body valid JSON: only the cap can refuse it.
  if (!reply.empty() && !piece(reply)) return;
  for (size_t sent = reply.size(); sent < total;) {
    size_t n = std::min(spaces.size(), total - sent);
    if (!piece(std::string_view(spaces).substr(0, n))) return;
    sent += n;
  }
  if (framing == Framing::over_cap_chunked) send_all(fd, "0\r\n\r\n");
}

void serve_once(const Listener& listener, Framing framing, std::string_view reply) {
  if (!readable(listener.fd(), 5000)) return;
  int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  read_request(fd);
  answer(fd, framing, reply);
  ::shutdown(fd, SHUT_WR);
  // Wait for the client to close, so the reply is never cut by a reset.
  char sink[4096];
  while (readable(fd, 3000) && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

// A reply simple enough to read here without an HTTP library: a status line, headers from a
// small set with one Content-Length, and exactly that many body bytes.
struct SimpleReply {
  int status;
  std::string body;
};
std::optional<SimpleReply> simple_reply(std::string_view reply) {
  static const std::regex status_line(R"(HTTP/1\.[01] ([1-5][0-9][0-9]) [A-Za-z ]*)");
  static const std::regex header(R"((Content-Type|Connection|Server|X-Test|Content-Length): ([!-~]+))");
  size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  std::string head(reply.substr(0, head_end));
  std::optional<size_t> length;
  SimpleReply parsed{0, std::string(reply.substr(head_end + 4))};
  size_t from = 0;
  for (bool first = true; from <= head.size(); first = false) {
    size_t end = head.find("\r\n", from);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(from, end - from);
    from = end + 2;
    std::smatch match;
    if (first) {
      if (!std::regex_match(line, match, status_line)) return std::nullopt;
      parsed.status = std::stoi(match[1]);
      continue;
    }
    if (!std::regex_match(line, match, header)) return std::nullopt;
    if (match[1] == "Content-Length") {
      const std::string digits = match[2];
      if (length || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      length = std::stoul(digits);
    }
  }
  if (!length || *length != parsed.body.size()) return std::nullopt;
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Listener listener;
  if (size == 0) return 0;
  const auto relay = static_cast<Relay>((data[0] & 7) % 5);
  // The streams over the cap are slow to send: only selectors with the top three bits set pick them.
  const auto framing = (data[0] & 0xE0) == 0xE0 ? static_cast<Framing>((data[0] >> 3) & 3) : Framing::raw;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  const ulvetra::http::Timeouts quick{
      .connect = std::chrono::seconds(2), .read = std::chrono::seconds(2), .write = std::chrono::seconds(2)};
  const RelayOptions options{
      .base_url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/api/local/",
      .pending = quick,
      .other = quick};
  std::thread server(serve_once, std::cref(listener), framing, reply);
  const auto started = std::chrono::steady_clock::now();
  auto result = call(relay, options);
  server.join();
  const auto took = std::chrono::steady_clock::now() - started;
  expect(took < std::chrono::seconds(20), "a relay ends within its time limits");

  if (framing != Framing::raw) {
    expect(!result, "a reply over 10 MiB is never a result", result ? result->dump() : "");
    return 0;
  }
  const char* member = boolean_member(relay);
  if (result && member != nullptr) expect(result->is_boolean(), "a boolean relay answers a boolean");

  const auto simple = simple_reply(reply);
  if (!simple) return 0;
  if (simple->status >= 400) {
    if (relay == Relay::pending) {
      expect(result && *result == Json::parse(R"({"pending":[]})"), "a refused status: nobody waiting");
    } else {
      expect(!result && result.error().ends_with(": status code " + std::to_string(simple->status)),
             "a refused status is the URL and the status", result ? result->dump() : result.error());
    }
    return 0;
  }
  if (simple->status != 200) return 0;
  const auto body = reference_parse(simple->body);
  if (!body) {
    expect(!result, "a body that is not JSON is refused", result ? result->dump() : "");
    return 0;
  }
  expect(result.has_value(), "a JSON body is a result", result ? "" : result.error());
  if (member == nullptr) {
    expect(*result == *body, "the reply is passed on whole", result->dump());
  } else {
    const bool flag = body->is_object() && body->contains(member) && (*body)[member].is_boolean() &&
                      (*body)[member].get<bool>();
    expect(*result == flag, "the boolean member, false when it is not a boolean", result->dump());
  }
  return 0;
}
