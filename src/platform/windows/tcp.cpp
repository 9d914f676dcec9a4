/*
 * Connects TCP sockets and moves bytes over them, waiting no longer than a deadline allows.
 * connect_one makes the socket non-blocking, and send_all and receive_some rely on that: they try
 * the system call first and, on WSAEWOULDBLOCK, wait in wait_for and try again. One deadline
 * covers a whole call, however many waits it takes. A Socket owns its handle, so the error returns
 * of connect_one close it too.
 */
#include "platform/tcp.h"

#include "platform/tcp_attempt.h"
#include "platform/windows/winsock.h"

#include <algorithm>
#include <memory>

#include "platform/errors.h"

namespace ulvetra::tcp {
namespace {

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

tl::unexpected<Error> failure(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error{kind, std::move(text)});
}

tl::unexpected<Error> timed_out() { return failure(ErrorKind::timeout, "timed out"); }

std::string socket_error_text() { return system_error_text(::WSAGetLastError()); }

// Waits for the events on the socket until the deadline; false when it passed first.
Result<bool> wait_for(SOCKET socket, short events, Deadline deadline) {
  for (;;) {
    // Rounded up so that 0.4 ms left polls for 1 ms instead of counting as expired. It is worked
    // out anew on each pass, so a poll that ends with nothing ready is repeated until the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = events;
    int ready = ::WSAPoll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    // An error or hang-up also counts as ready; the caller learns of it from its next socket call.
    if (ready > 0) return true;
    if (ready < 0) return failure(ErrorKind::io, socket_error_text());
  }
}

}  // namespace

Result<Socket> connect_one(const addrinfo& address, Deadline deadline) {
  Socket socket(static_cast<NativeSocket>(::WSASocketW(
      address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (handle_of(socket) == INVALID_SOCKET) return failure(ErrorKind::connect, socket_error_text());
  SOCKET handle = handle_of(socket);
  u_long non_blocking = 1;
  if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0)
    return failure(ErrorKind::connect, socket_error_text());
  if (::connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    // On a non-blocking socket this code means the connection is under way, not that it failed.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(ErrorKind::connect, socket_error_text());
    auto ready = wait_for(handle, POLLWRNORM, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
    // Readiness only says that the attempt has ended; SO_ERROR tells whether it succeeded, with 0
    // for success.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      error = ::WSAGetLastError();
    if (error != 0) return failure(ErrorKind::connect, system_error_text(error));
  }
  // Turns off Nagle's delay for small writes. The result is ignored because the connection works
  // without it.
  BOOL on = TRUE;
  (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

Socket::~Socket() {
  if (handle_ != invalid_socket) ::closesocket(static_cast<SOCKET>(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (handle_ != invalid_socket) ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = other.handle_;
    other.handle_ = invalid_socket;
  }
  return *this;
}

// After an error some of the bytes may already have been sent, and the caller is not told how
// many.
Result<void> send_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
  SOCKET handle = handle_of(socket);
  while (!bytes.empty()) {
    int sent = ::send(handle, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30)), 0);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(ErrorKind::io, socket_error_text());
    auto ready = wait_for(handle, POLLWRNORM, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
  }
  return {};
}

Result<size_t> receive_some(const Socket& socket, std::span<char> buffer, Deadline deadline) {
  SOCKET handle = handle_of(socket);
  for (;;) {
    // Reading first spares a poll whenever bytes are already waiting.
    int got = ::recv(handle, buffer.data(), static_cast<int>(std::min<size_t>(buffer.size(), 1 << 30)), 0);
    // Zero is a success too: for a non-empty buffer it means the peer has finished sending.
    if (got >= 0) return static_cast<size_t>(got);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(ErrorKind::io, socket_error_text());
    auto ready = wait_for(handle, POLLRDNORM, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
  }
}

}  // namespace ulvetra::tcp
