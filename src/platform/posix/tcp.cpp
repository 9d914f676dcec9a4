/*
 * Opens non-blocking TCP sockets and moves bytes over them under an absolute deadline. Sending and
 * receiving try the system call first and go to wait_for only when it would block, then try again.
 * The deadline therefore bounds the operation as a whole, but is looked at only when there is
 * something to wait for.
 */
#include "platform/tcp.h"

#include "platform/tcp_attempt.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/errors.h"

namespace ulvetra::tcp {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.native()); }

tl::unexpected<Error> failure(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error{kind, std::move(text)});
}

tl::unexpected<Error> timed_out() { return failure(ErrorKind::timeout, "timed out"); }

// Waits for the events on the socket until the deadline; false when it passed first.
Result<bool> wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounded up: 0.4 ms left becomes a poll of 1 ms, not a zero that would count as timed out too
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    // The cap of 1 << 30 ms, about 12 days, fits poll's int; a longer wait just goes round the
    // loop again.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    // An error or hang-up on the socket also counts as ready; the caller's next system call brings
    // out the cause.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return failure(ErrorKind::io, last_system_error_text());
  }
}

}  // namespace

Result<Socket> connect_one(const addrinfo& address, Deadline deadline) {
  Socket socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return failure(ErrorKind::connect, last_system_error_text());
  int fd = fd_of(socket);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    // After EINTR the connection attempt goes on in the background, just as after EINPROGRESS, so
    // both wait for its end.
    if (errno != EINPROGRESS && errno != EINTR) return failure(ErrorKind::connect, last_system_error_text());
    auto ready = wait_for(fd, POLLOUT, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for a connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return failure(ErrorKind::connect, system_error_text(error));
  }
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

Socket::~Socket() {
  if (handle_ != invalid_socket) ::close(static_cast<int>(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (handle_ != invalid_socket) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = invalid_socket;
  }
  return *this;
}

Result<void> send_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
  int fd = fd_of(socket);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure(ErrorKind::io, last_system_error_text());
    auto ready = wait_for(fd, POLLOUT, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
  }
  return {};
}

Result<size_t> receive_some(const Socket& socket, std::span<char> buffer, Deadline deadline) {
  int fd = fd_of(socket);
  for (;;) {
    // Reading first spares a poll whenever bytes are already waiting.
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // Zero is passed on as a success: for a non-empty buffer it means the peer has finished
    // sending.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure(ErrorKind::io, last_system_error_text());
    auto ready = wait_for(fd, POLLIN, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
  }
}

}  // namespace ulvetra::tcp

namespace ulvetra::sockets {

void start() {}

std::string resolver_error_text(int code) {
  return code == EAI_SYSTEM ? last_system_error_text() : std::string(::gai_strerror(code));
}

}  // namespace ulvetra::sockets
