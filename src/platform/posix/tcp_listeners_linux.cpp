#include <charconv>
#include <cstring>
#include <vector>

#include "platform/posix/tcp_listeners_linux.h"

namespace ulvetra::posix {
namespace {

template <class T>
bool parse_number(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split_fields(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < wanted) {
    at = text.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    auto end = text.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The kernel prints each 32-bit word of the address as a number in host byte order, so the bytes of
// that number as it sits in memory are the address's bytes in network order.
bool parse_address_words(std::string_view hex, IpFamily family, IpAddress* out) {
  const std::size_t words = family == IpFamily::v4 ? 1 : 4;
  if (hex.size() != words * 8) return false;
  IpAddress address{.family = family};
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    if (!parse_number(hex.substr(i * 8, 8), &word, 16)) return false;
    std::memcpy(address.bytes.data() + i * 4, &word, sizeof word);
  }
  *out = address;
  return true;
}

}  // namespace

std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line, IpFamily family) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  auto fields = split_fields(line, 10);
  if (fields.size() < 10) return std::nullopt;
  if (std::string_view slot = fields[0]; slot.size() < 2 || slot.back() != ':') return std::nullopt;
  ProcTcpEntry entry;
  auto local = fields[1];
  auto colon = local.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!parse_address_words(local.substr(0, colon), family, &entry.local)) return std::nullopt;
  auto port = local.substr(colon + 1);
  if (port.size() != 4 || !parse_number(port, &entry.local_port, 16)) return std::nullopt;
  if (fields[3].size() != 2 || !parse_number(fields[3], &entry.state, 16)) return std::nullopt;
  if (!parse_number(fields[7], &entry.uid) || !parse_number(fields[9], &entry.inode)) return std::nullopt;
  return entry;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // "pid (comm) state ppid pgrp session ...": comm may hold spaces and parentheses, and nothing
  // after it does, so it ends at the last ')'.
  auto open = text.find(" (");
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 1)
    return std::nullopt;
  ProcStat stat;
  if (!parse_number(text.substr(0, open), &stat.pid)) return std::nullopt;
  auto fields = split_fields(text.substr(close + 1), 4);
  if (fields.size() < 4 || fields[0].size() != 1) return std::nullopt;
  if (!parse_number(fields[1], &stat.ppid) || !parse_number(fields[2], &stat.pgrp) ||
      !parse_number(fields[3], &stat.session))
    return std::nullopt;
  return stat;
}

}  // namespace ulvetra::posix
