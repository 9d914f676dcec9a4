#pragma once
// Blocking TCP streams with deadlines: the operating system's sockets behind the HTTP client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ulvetra::tcp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class ErrorKind {
  resolve,  // the host name has no address
  connect,  // no address accepted the connection
  timeout,  // the deadline passed first
  io,       // the connection failed while sending or receiving
};

struct Error {
  ErrorKind kind;
  std::string text;  // the system's reason
};

template <class T>
using Result = tl::expected<T, Error>;

// One numeric address of a host ("::1", "127.0.0.1") and its port.
struct Endpoint {
  std::string address;
  uint16_t port = 0;
};

// A native socket handle: an int on POSIX, a SOCKET (an unsigned pointer-sized value) on Windows.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket invalid_socket = -1;

// Owns one connected socket and closes it on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid_socket; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  NativeSocket native() const { return handle_; }
  explicit operator bool() const { return handle_ != invalid_socket; }

 private:
  NativeSocket handle_ = invalid_socket;
};

// The host's addresses in the resolver's order ("localhost" may give ::1 before 127.0.0.1).
Result<std::vector<Endpoint>> resolve(const std::string& host, uint16_t port);

// Tries each endpoint in order and keeps the first that accepts; the deadline bounds them all.
Result<Socket> connect(std::span<const Endpoint> endpoints, Deadline deadline);

// Sends every byte before the deadline.
Result<void> send_all(const Socket& socket, std::string_view bytes, Deadline deadline);

// Waits until some bytes arrive, up to the buffer's size, and returns their count; 0 when the peer
// has closed its side.
Result<size_t> receive_some(const Socket& socket, std::span<char> buffer, Deadline deadline);

}  // namespace ulvetra::tcp
