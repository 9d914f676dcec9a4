#include "platform/tcp_listeners.h"

#include <algorithm>

namespace ulvetra {

bool IpAddress::is_unspecified() const {
  auto used = octets();
  return std::all_of(used.begin(), used.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  if (family != IpFamily::v6) return std::nullopt;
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
