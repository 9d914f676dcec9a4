#pragma once
// Who listens on a local TCP port, which processes hold those sockets, and a way to hold an address
// and port so that nobody else can listen there. The Linux implementation (posix/tcp_listeners.cpp)
// asks the kernel's listening tables through sock_diag, or /proc/net/tcp where it cannot, and reads
// processes from /proc; the Windows one (windows/tcp_listeners.cpp) reads GetExtendedTcpTable,
// which names each listener's owner.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/result.h"

namespace ulvetra {

enum class IpFamily { v4, v6 };

struct IpAddress {
  IpFamily family = IpFamily::v4;
  // Network byte order; an IPv4 address fills the first 4 bytes, the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};

  std::span<const std::uint8_t> octets() const { return {bytes.data(), family == IpFamily::v4 ? 4u : 16u}; }
  // "127.0.0.1", "::1", "::", "::ffff:127.0.0.1".
  std::string text() const;
  bool is_unspecified() const;  // 0.0.0.0 or ::
  // For ::ffff:a.b.c.d, the IPv4 address a.b.c.d.
  std::optional<IpAddress> mapped_v4() const;
  bool operator==(const IpAddress&) const = default;
};

// A numeric address ("127.0.0.1", "::1"); no name resolution.
std::optional<IpAddress> parse_ip_address(std::string_view text);

struct ListeningSocket {
  IpAddress address{};
  std::uint16_t port = 0;
  std::uint64_t inode = 0;  // POSIX: the socket's identity, as socket_owner_pids takes it
  std::uint32_t uid = 0;    // POSIX: the user that created the socket
  int owner_pid = -1;       // Windows: the process the table names as its owner
  bool operator==(const ListeningSocket&) const = default;
};

// Every TCP socket in LISTEN state on this local port, IPv4 and IPv6, in the kernel's order.
Result<std::vector<ListeningSocket>> listening_sockets(std::uint16_t port);

// Whether a connection to destination:port may be handed to this listener on the same port: its
// exact address, the unspecified address of its family, and for an IPv4 destination also an IPv6
// listener on :: (unless it is IPV6_V6ONLY, which the socket tables do not show) or on the
// destination's ::ffff: form.
bool may_receive(const ListeningSocket& listener, const IpAddress& destination);

// Which of the candidate processes hold the listener's socket, in the candidates' order.
Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener,
                                             std::span<const int> candidates);
// The same over every process that can be asked; a socket of another user's process may then have
// no known owner on POSIX.
Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener);

#ifndef _WIN32
// Which of the candidate processes hold the socket, in the candidates' order. Processes that are
// gone or whose descriptors cannot be read (another user's) are not among them.
Result<std::vector<int>> socket_owner_pids(std::uint64_t inode, std::span<const int> candidates);
// The same over every process whose descriptors can be read; a socket of another user's process
// then has no known owner.
Result<std::vector<int>> socket_owner_pids(std::uint64_t inode);

// Every process whose session id is sid, in increasing pid order.
Result<std::vector<int>> session_members(int sid);
Result<int> session_of(int pid);
#endif

// Every address the resolver gives for the name for TCP, whether or not the machine has an address
// of that family configured (so "localhost" includes ::1 when the hosts file lists it); in the
// resolver's order, each address once.
Result<std::vector<IpAddress>> resolve_host_addresses(const std::string& name);

enum class ReservationFailure {
  in_use,       // someone else holds or listens on the address and port
  unavailable,  // the address does not exist on this machine (IPv6 disabled, say): nobody can listen
  other,
};

struct ReservationError {
  ReservationFailure kind = ReservationFailure::other;
  std::string text;  // the system error text, "Address already in use (os error 98)"
};

// Owns a TCP socket bound to an address and port and never listening: connections to it are
// refused, and no other socket can bind or listen there while it is held. An IPv6 reservation does
// not cover IPv4.
class PortReservation {
 public:
  PortReservation() = default;
  PortReservation(PortReservation&& other) noexcept;
  PortReservation& operator=(PortReservation&& other) noexcept;
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  ~PortReservation();

  bool held() const { return socket_ != invalid_socket; }
  const IpAddress& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  void release();

 private:
  static constexpr std::intptr_t invalid_socket = -1;
  PortReservation(std::intptr_t socket, IpAddress address, std::uint16_t port)
      : socket_(socket), address_(address), port_(port) {}
  friend tl::expected<PortReservation, ReservationError> reserve_tcp_port(const IpAddress& address,
                                                                          std::uint16_t port);

  std::intptr_t socket_ = invalid_socket;
  IpAddress address_{};
  std::uint16_t port_ = 0;
};

// Port 0 takes a free port, which port() then tells.
tl::expected<PortReservation, ReservationError> reserve_tcp_port(const IpAddress& address,
                                                                 std::uint16_t port);

}  // namespace ulvetra
