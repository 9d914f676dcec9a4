/*
 * Works beneath httplib on the raw socket of a request. Connection::of walks the process's open
 * descriptors in /proc/self/fd, which ties it to Linux, and wraps the one whose addresses match
 * the request. The other methods send on, poll or shut down that descriptor directly, so they hold
 * only while httplib keeps the connection open.
 */
#include "connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_backend {
namespace {

struct Endpoint {
  std::string address;
  int port = -1;
};

// Numeric host and port, formatted as httplib formats the request's addresses.
std::optional<Endpoint> endpoint(int fd, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  // A listening socket has no peer, so getpeername fails on it and the search in Connection::of
  // passes it over.
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return std::nullopt;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return std::nullopt;
  return Endpoint{host, std::atoi(service)};
}

}  // namespace

std::optional<Connection> Connection::of(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    auto remote = endpoint(fd, true);
    auto local = endpoint(fd, false);
    if (remote && local && remote->port == req.remote_port && remote->address == req.remote_addr &&
        local->port == req.local_port)
      return Connection(fd);
  }
  return std::nullopt;
}

bool Connection::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool Connection::wait_for_close(std::chrono::milliseconds limit) const {
  // POLLRDHUP reports the client's half-close without reading, so unread request bytes stay in the
  // socket.
  pollfd watch{.fd = fd_, .events = POLLRDHUP, .revents = 0};
  const int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
  int ready;
  do {
    ready = ::poll(&watch, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Shutting down rather than closing leaves the descriptor number taken until httplib closes it.
void Connection::close_both_ways() const { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace test_backend
