#pragma once
// The two Linux sources of listening sockets behind tcp_listeners.cpp, and the readers of /proc lines,
// apart so that tests can ask each source and feed the readers lines.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/tcp_listeners.h"

namespace ulvetra::posix {

// From the kernel's listening tables through sock_diag netlink: the kernel walks only its listening
// sockets, where reading /proc/net/tcp walks every connection slot too (milliseconds on a machine
// with a large connection table). Nothing when this kernel cannot answer that way.
std::optional<std::vector<ListeningSocket>> sock_diag_listening_sockets(std::uint16_t port);

// From /proc/net/tcp and /proc/net/tcp6.
Result<std::vector<ListeningSocket>> proc_listening_sockets(std::uint16_t port);

// One socket line of /proc/net/tcp or /proc/net/tcp6.
struct ProcTcpEntry {
  IpAddress local{};
  std::uint16_t local_port = 0;
  int state = 0;  // the kernel's TCP state number; 10 is LISTEN
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

inline constexpr int tcp_state_listen = 0x0A;

// Nothing for the heading line or a line of another shape. family says which file the line is from.
std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line, IpFamily family);

// The fields of /proc/<pid>/stat up to the session id.
struct ProcStat {
  int pid = 0;
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
};

std::optional<ProcStat> parse_proc_stat(std::string_view text);

}  // namespace ulvetra::posix
