// Listening sockets from the system's TCP tables (GetExtendedTcpTable with
// TCP_TABLE_OWNER_PID_LISTENER), which name each listener's owning process.
#include "platform/tcp_listeners.h"

#include "platform/socket_api.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/errors.h"

namespace ulvetra {
namespace {

// The whole table of one family, grown until it fits.
Result<std::vector<unsigned char>> tcp_table(ULONG family) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // In and out: the capacity before the call, the size needed when the table does not fit.
    ULONG size = static_cast<ULONG>(table.size());
    const DWORD status =
        ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == NO_ERROR) return table;
    if (status != ERROR_INSUFFICIENT_BUFFER) return fail(system_error_text(static_cast<int>(status)));
    // The extra 4096 bytes leave room for sockets opened before the next call; the attempt limit
    // keeps a table that grows on and on from looping forever.
    table.resize(size + 4096);
  }
  return fail("the TCP table keeps growing");
}

// The low 16 bits hold the port in network order: port 80 reads as 0x5000 here, and ntohs makes it
// 0x0050.
std::uint16_t port_of(DWORD network_order) { return ntohs(static_cast<u_short>(network_order)); }

tl::unexpected<ReservationError> reservation_error(int code) {
  ReservationFailure kind = ReservationFailure::other;
  // Windows also answers WSAEACCES when another socket holds the port exclusively, so it counts as
  // in use.
  if (code == WSAEADDRINUSE || code == WSAEACCES) kind = ReservationFailure::in_use;
  if (code == WSAEADDRNOTAVAIL || code == WSAEAFNOSUPPORT) kind = ReservationFailure::unavailable;
  return tl::unexpected(ReservationError{kind, system_error_text(code)});
}

}  // namespace

// Lists IPv4 listeners before IPv6 ones. If either table fails, the whole call fails, so an empty
// result means that neither family has a listener on the port.
Result<std::vector<ListeningSocket>> listening_sockets(std::uint16_t port) {
  std::vector<ListeningSocket> found;
  auto v4 = tcp_table(AF_INET);
  if (!v4) return fail(v4.error());
  const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
    const auto& row = rows4->table[i];
    if (port_of(row.dwLocalPort) != port) continue;
    ListeningSocket listener{.address = {.family = IpFamily::v4}, .port = port};
    // Addresses stay in network byte order and are copied as they are; only the port is converted.
    std::memcpy(listener.address.bytes.data(), &row.dwLocalAddr, 4);
    listener.owner_pid = static_cast<int>(row.dwOwningPid);
    found.push_back(listener);
  }
  auto v6 = tcp_table(AF_INET6);
  if (!v6) return fail(v6.error());
  const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
  for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
    const auto& row = rows6->table[i];
    if (port_of(row.dwLocalPort) != port) continue;
    ListeningSocket listener{.address = {.family = IpFamily::v6}, .port = port};
    std::memcpy(listener.address.bytes.data(), row.ucLocalAddr, 16);
    listener.owner_pid = static_cast<int>(row.dwOwningPid);
    found.push_back(listener);
  }
  return found;
}

// The owner is already known from the table, so the candidates only filter it: the result holds at
// most one id, even if the candidates repeat it.
Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener,
                                             std::span<const int> candidates) {
  std::vector<int> owners;
  if (std::find(candidates.begin(), candidates.end(), listener.owner_pid) != candidates.end())
    owners.push_back(listener.owner_pid);
  return owners;
}

Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener) {
  // No positive id means no owner to name, which is an empty result and not an error.
  if (listener.owner_pid <= 0) return std::vector<int>{};
  return std::vector<int>{listener.owner_pid};
}

void PortReservation::release() {
  // The exchange leaves the member invalid, so a second release closes nothing.
  if (socket_ != invalid_socket) ::closesocket(static_cast<SOCKET>(std::exchange(socket_, invalid_socket)));
}

// Holds a port by binding a socket without listening on it, so the reservation itself does not
// show up in listening_sockets. Port 0 lets the system choose a free port.
tl::expected<PortReservation, ReservationError> reserve_tcp_port(const IpAddress& requested,
                                                                 std::uint16_t port) {
  sockets::start();
  // When mapped_v4 yields an address, it replaces the requested one and so decides the socket's
  // family; the IPv6-only socket below could not bind an IPv4-mapped address.
  const IpAddress address = requested.mapped_v4().value_or(requested);
  const bool v6 = address.family == IpFamily::v6;
  SOCKET handle =
      ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return reservation_error(::WSAGetLastError());
  // The handle goes to owner before the steps that can fail, which is why no error return below
  // closes it by hand.
  PortReservation owner(static_cast<std::intptr_t>(handle), address, port);
  // Without it another socket with SO_REUSEADDR could bind the same address and port on Windows.
  BOOL on = TRUE;
  if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) !=
      0)
    return reservation_error(::WSAGetLastError());
  // Keeps an IPv6 socket off IPv4, so a reservation of :: does not also claim the port on 0.0.0.0.
  if (v6 &&
      ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return reservation_error(::WSAGetLastError());
  // Large enough for either family's address; length then tells bind which form was filled in.
  sockaddr_storage bound{};
  int length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
    length = sizeof(sockaddr_in);
  }
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&bound), length) != 0)
    return reservation_error(::WSAGetLastError());
  // Reset to the full capacity, because getsockname reads it as the buffer size and writes back
  // the length used.
  length = sizeof bound;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return reservation_error(::WSAGetLastError());
  const std::uint16_t actual = v6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  // Differs from the requested port when that was 0: the reservation then carries the port the
  // system picked.
  owner.port_ = actual;
  return owner;
}

}  // namespace ulvetra
