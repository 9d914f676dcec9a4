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

// SO_REUSEADDR, so a port whose last connections are still in TIME-WAIT can be listened on at
// once; no SO_REUSEPORT, so a port another program listens on stays refused; IPV6_V6ONLY as asked.
httplib::SocketOptions socket_options_for(const ListenAddress& address);

}  // namespace test_backend
