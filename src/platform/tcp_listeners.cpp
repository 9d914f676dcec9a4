/*
 * Converts addresses between text, resolver results and the 16-byte form, matches listeners to
 * destinations, and moves port reservations. Functions that call the socket library run
 * sockets::start() first. Address equality compares all 16 bytes, so code building an IPv4 address
 * must leave the last 12 zero, or the duplicate check and may_receive would miss equal addresses.
 */
#include "platform/tcp_listeners.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/socket_api.h"

namespace ulvetra {

std::string IpAddress::text() const {
  sockets::start();
  char buffer[INET6_ADDRSTRLEN];
  const int af = family == IpFamily::v4 ? AF_INET : AF_INET6;
  if (::inet_ntop(af, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  sockets::start();
  // inet_pton reads up to a terminating null, which a string_view need not have.
  const std::string terminated(text);
  IpAddress address{.family = IpFamily::v4};
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
  address.family = IpFamily::v6;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

Result<std::vector<IpAddress>> resolve_host_addresses(const std::string& name) {
  sockets::start();
  // No AI_ADDRCONFIG: on a machine with an IPv4 network and no IPv6 address but ::1 it drops ::1.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may repeat an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(sockets::resolver_error_text(rc));
  sockets::AddressList owned(list);
  std::vector<IpAddress> addresses;
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    IpAddress address;
    if (item->ai_family == AF_INET) {
      address.family = IpFamily::v4;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr, 4);
    } else if (item->ai_family == AF_INET6) {
      address.family = IpFamily::v6;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(address);
  }
  return addresses;
}

// The source is left with held() false, so one object owns the socket; its address and port stay
// readable.
PortReservation::PortReservation(PortReservation&& other) noexcept
    : socket_(std::exchange(other.socket_, invalid_socket)), address_(other.address_), port_(other.port_) {}

PortReservation& PortReservation::operator=(PortReservation&& other) noexcept {
  if (this != &other) {
    // The socket held so far must go before its value is overwritten, or its port would stay bound
    // with no owner.
    release();
    socket_ = std::exchange(other.socket_, invalid_socket);
    address_ = other.address_;
    port_ = other.port_;
  }
  return *this;
}

PortReservation::~PortReservation() { release(); }

bool IpAddress::is_unspecified() const {
  auto used = octets();
  return std::all_of(used.begin(), used.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  if (family != IpFamily::v6) return std::nullopt;
  // Ten zero bytes, then two of 0xff; the IPv4 address is the last four bytes.
  static constexpr std::array<std::uint8_t, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(prefix.begin(), prefix.end(), bytes.begin())) return std::nullopt;
  IpAddress v4{.family = IpFamily::v4};
  std::copy_n(bytes.begin() + 12, 4, v4.bytes.begin());
  return v4;
}

bool may_receive(const ListeningSocket& listener, const IpAddress& destination) {
  // A ::ffff: destination is an IPv4 connection; a ::ffff: listener takes IPv4 connections only.
  const IpAddress target = destination.mapped_v4().value_or(destination);
  const auto listener_v4 = listener.address.mapped_v4();
  const IpAddress& own = listener_v4 ? *listener_v4 : listener.address;
  if (own.family == target.family) return own.is_unspecified() || own == target;
  // A dual-stack :: listener also takes IPv4 connections.
  return target.family == IpFamily::v4 && own.is_unspecified();
}

}  // namespace ulvetra
