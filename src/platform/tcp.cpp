/*
 * Turns a host name into numeric endpoints, then connects to the first that accepts. Both steps go
 * through lookup(): resolve() flattens the resolver's list into address texts, and connect() turns
 * each text back into a socket address. Failures come back as Error values, and connect() keeps
 * only the latest.
 */
#include "platform/tcp.h"

#include "platform/tcp_attempt.h"

namespace ulvetra::tcp {
namespace {

tl::unexpected<Error> failure(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error{kind, std::move(text)});
}

Result<sockets::AddressList> lookup(const std::string& host, uint16_t port, int flags) {
  sockets::start();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) return failure(ErrorKind::resolve, sockets::resolver_error_text(code));
  return sockets::AddressList(list);
}

}  // namespace

Result<std::vector<Endpoint>> resolve(const std::string& host, uint16_t port) {
  auto list = lookup(host, port, 0);
  if (!list) return tl::unexpected(list.error());
  std::vector<Endpoint> endpoints;
  for (const addrinfo* entry = list->get(); entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // An entry that cannot be written as a numeric address is skipped; the call fails only if none
    // is left.
    if (::getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, sizeof text, nullptr,
                      0, NI_NUMERICHOST) == 0)
      endpoints.push_back({.address = text, .port = port});
  }
  if (endpoints.empty()) return failure(ErrorKind::resolve, "no address for " + host);
  return endpoints;
}

Result<Socket> connect(std::span<const Endpoint> endpoints, Deadline deadline) {
  // Returned as it stands when endpoints is empty.
  Error last{ErrorKind::connect, "no address to connect to"};
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const auto& endpoint = endpoints[i];
    // AI_NUMERICHOST rules out a name query, which the deadline could not interrupt.
    auto list = lookup(endpoint.address, endpoint.port, AI_NUMERICHOST);
    if (!list) {
      last = list.error();
      continue;
    }
    // An address that never answers ("localhost" as a silent ::1) takes its share of the time
    // left, not all of it: the next address is still tried within the same deadline.
    const auto left = deadline == Deadline::max() ? Deadline::duration::max() : deadline - Clock::now();
    // Signed, because left is negative once the deadline has passed and dividing by a size_t would
    // turn it into a huge positive time.
    const auto remaining = static_cast<Deadline::rep>(endpoints.size() - i);
    // With 9 s left and three endpoints the first gets 3 s; if it fails at once, the second gets
    // about 4.5 s and the last all that remains. Deadline::max() is passed on as it is, since
    // adding now to it would overflow.
    const Deadline share = deadline == Deadline::max() ? deadline : Clock::now() + left / remaining;
    auto socket = connect_one(*list->get(), share);
    if (socket) return socket;
    last = socket.error();
  }
  return tl::unexpected(last);
}

}  // namespace ulvetra::tcp
