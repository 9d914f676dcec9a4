/*
 * Turns a comma-separated list of names into listen addresses through a fixed table, then builds
 * for each address the callback that sets its socket's options. The options have to be in place
 * before the bind, so the callback is handed to the server first.
 */
#include "listen_addresses.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

namespace test_backend {
namespace {

const ListenAddress kKnown[] = {
    {.name = "127.0.0.1", .host = "127.0.0.1", .ipv6 = false, .ipv6_only = false},
    {.name = "::1", .host = "::1", .ipv6 = true, .ipv6_only = true},
    {.name = "dual", .host = "::", .ipv6 = true, .ipv6_only = false},
};

}  // namespace

std::optional<std::vector<ListenAddress>> parse_listen_addresses(const std::string& list) {
  std::vector<ListenAddress> addresses;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const ListenAddress* found = nullptr;
    for (const auto& known : kKnown)
      if (known.name == item) found = &known;
    // One unknown name rejects the whole list, so "::1,foo" yields nothing rather than ::1 alone.
    if (found == nullptr) return std::nullopt;
    addresses.push_back(*found);
  }
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

httplib::SocketOptions socket_options_for(const ListenAddress& address) {
  // The address is captured by value because the server calls this after the function has
  // returned.
  return [address](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    if (address.ipv6) {
      int only = address.ipv6_only ? 1 : 0;
      ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
  };
}

}  // namespace test_backend
