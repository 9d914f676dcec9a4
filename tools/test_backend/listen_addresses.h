#pragma once
// The addresses the server listens on (TEST_BACKEND_ADDRESSES), all on the same port.
#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

namespace test_backend {

struct ListenAddress {
  std::string name;  // as given: "127.0.0.1", "::1" or "dual"
  std::string host;  // what is bound
  bool ipv6 = false;
  bool ipv6_only = false;
};

// nullopt when an item is not one of the three names.
std::optional<std::vector<ListenAddress>> parse_listen_addresses(const std::string& list);

// SO_REUSEADDR and SO_REUSEPORT: Linux lets a port whose closed connections wait in TIME-WAIT be
// bound again only when they carried one of the options the new socket carries, and servers set
// one or the other (Python's SO_REUSEADDR, cpp-httplib's SO_REUSEPORT). IPV6_V6ONLY as asked.
httplib::SocketOptions socket_options_for(const ListenAddress& address);

}  // namespace test_backend
