/*
 * A scripted TCP server for tests: one thread accepts a connection, reads a whole HTTP request,
 * records it and lets the script answer with raw bytes. Connections are served one after another,
 * so a long script holds up the next client. Waits for clients, data and buffer space go through
 * wait_for, which watches the stop flag that the destructor sets.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace ulvetra::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int tick_ms = 20;  // how often blocked waits look at the stop flag

// Polls in short ticks until the event comes or the server stops; false when it stopped.
bool wait_for(int fd, short events, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    int ready = ::poll(&entry, 1, tick_ms);
    // An error or hang-up counts as ready too; the accept, recv or send that follows then reports
    // it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Header names may come in any case, hence the lower-cased copy. The leading line break ties the
  // match to the start of a line, and 17 is the length of the whole pattern.
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that has gone gives an error here instead of SIGPIPE, and a full buffer returns at
    // once, so the wait below can notice the stop flag.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd_, POLLOUT, stopping_)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Sleeps in steps of 5 ms so that a stop cuts it short; false tells the script to give up.
bool RawConnection::pause(std::chrono::milliseconds duration) {
  auto until = Clock::now() + duration;
  while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !stopping_;
}

RawServer::RawServer(Script script, RawServerOptions options)
    : script_(std::move(script)), options_(std::move(options)) {
  // Only an IPv6 address contains a colon.
  bool v6 = options_.address.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, options_.address.c_str(), &address->sin6_addr);
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, options_.address.c_str(), &address->sin_addr);
    length = sizeof *address;
  }
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set on the listener before it listens, so that accepted connections inherit it.
  if (options_.send_buffer_bytes > 0)
    ::setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &options_.send_buffer_bytes, sizeof(int));
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on " + options_.address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // Started last, because serve() uses the listener at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // The flag goes up before the join, or the thread would not end; the listener is closed only
  // once nothing polls it.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawServer::url(const std::string& path) const {
  bool v6 = options_.address.find(':') != std::string::npos;
  std::string host = v6 ? "[" + options_.address + "]" : options_.address;
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void RawServer::serve() {
  while (wait_for(listener_, POLLIN, stopping_)) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (read_request(fd)) {
      RawConnection connection(fd, stopping_, sent_);
      script_(connection);
    }
    ::close(fd);
  }
}

bool RawServer::read_request(int fd) {
  std::string request;
  // Unknown until the blank line after the headers has arrived, so the loop goes on reading.
  size_t wanted = std::string::npos;
  char buffer[4096];
  while (request.size() < wanted) {
    if (!wait_for(fd, POLLIN, stopping_)) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.append(buffer, static_cast<size_t>(n));
    auto end = request.find("\r\n\r\n");
    // The 4 covers the blank line: headers ending at 60 with a content length of 5 make 69 bytes.
    // The part passed on keeps the line break of the last header.
    if (wanted == std::string::npos && end != std::string::npos)
      wanted = end + 4 + content_length(std::string_view(request).substr(0, end + 2));
  }
  // Recorded before the script runs, so a client that has its answer also finds its request in
  // requests(). A request cut short is not recorded.
  std::lock_guard guard(lock_);
  requests_.push_back(std::move(request));
  return true;
}

}  // namespace ulvetra::test
