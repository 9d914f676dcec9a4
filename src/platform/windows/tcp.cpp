#include "platform/tcp.h"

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

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

Result<AddressList> lookup(const std::string& host, uint16_t port, int flags) {
  windows::ensure_winsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) return failure(ErrorKind::resolve, system_error_text(code));
  return AddressList(list);
}

// Waits for the events on the socket until the deadline; false when it passed first.
Result<bool> wait_for(SOCKET socket, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = events;
    int ready = ::WSAPoll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0) return failure(ErrorKind::io, socket_error_text());
  }
}

// One attempt: a non-blocking connect, then a poll until it completes or the deadline passes.
Result<Socket> connect_one(const addrinfo& address, Deadline deadline) {
  Socket socket(static_cast<NativeSocket>(::WSASocketW(
      address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (handle_of(socket) == INVALID_SOCKET) return failure(ErrorKind::connect, socket_error_text());
  SOCKET handle = handle_of(socket);
  u_long non_blocking = 1;
  if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0)
    return failure(ErrorKind::connect, socket_error_text());
  if (::connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(ErrorKind::connect, socket_error_text());
    auto ready = wait_for(handle, POLLWRNORM, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      error = ::WSAGetLastError();
    if (error != 0) return failure(ErrorKind::connect, system_error_text(error));
  }
  BOOL on = TRUE;
  (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

}  // namespace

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

Result<std::vector<Endpoint>> resolve(const std::string& host, uint16_t port) {
  auto list = lookup(host, port, 0);
  if (!list) return tl::unexpected(list.error());
  std::vector<Endpoint> endpoints;
  for (const addrinfo* entry = list->get(); entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, sizeof text, nullptr,
                      0, NI_NUMERICHOST) == 0)
      endpoints.push_back({.address = text, .port = port});
  }
  if (endpoints.empty()) return failure(ErrorKind::resolve, "no address for " + host);
  return endpoints;
}

Result<Socket> connect(std::span<const Endpoint> endpoints, Deadline deadline) {
  Error last{ErrorKind::connect, "no address to connect to"};
  for (const auto& endpoint : endpoints) {
    auto list = lookup(endpoint.address, endpoint.port, AI_NUMERICHOST);
    if (!list) {
      last = list.error();
      continue;
    }
    auto socket = connect_one(*list->get(), deadline);
    if (socket) return socket;
    if (socket.error().kind == ErrorKind::timeout) return socket;
    last = socket.error();
  }
  return tl::unexpected(last);
}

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
    if (got >= 0) return static_cast<size_t>(got);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(ErrorKind::io, socket_error_text());
    auto ready = wait_for(handle, POLLRDNORM, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return timed_out();
  }
}

}  // namespace ulvetra::tcp
