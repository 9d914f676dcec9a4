/*
 * Finds the sockets listening on a TCP port and the processes that hold them, and can reserve a
 * port. listening_sockets asks the kernel over netlink and falls back to the tables under
 * /proc/net. The inode in each result leads to the owners: it is matched against the descriptor
 * links of processes in /proc. Those answers are snapshots, since a socket or process may go while
 * they are being gathered. reserve_tcp_port stands apart: it binds a socket without listening and
 * hands it to a PortReservation.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/posix/fd.h"
#include "platform/posix/tcp_listeners_linux.h"
#include "platform/tcp_listeners.h"

namespace ulvetra {
namespace {

struct TcpTable {
  const char* path;  // its /proc file
  IpFamily family;
};

// Both ways of listing walk this table in order, so IPv4 listeners come before IPv6 ones.
constexpr TcpTable tcp_tables[] = {
    {"/proc/net/tcp", IpFamily::v4},
    {"/proc/net/tcp6", IpFamily::v6},
};

using posix::Fd;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The whole name must be a positive decimal number: "1234" gives 1234, while "self", "12a" and "0"
// give nothing. This tells the process folders from the other entries of /proc.
std::optional<int> pid_of_entry(const char* name) {
  int pid = 0;
  const char* end = name + std::strlen(name);
  auto [at, error] = std::from_chars(name, end, pid);
  if (error != std::errc() || at != end || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the process holds a descriptor for the socket; false also when its descriptors cannot be
// read or it has gone.
bool holds_socket(int proc_fd, int pid, std::string_view link) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/fd", pid);
  int fd_dir = ::openat(proc_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;
  // On success the stream owns fd_dir and closes it, so only the failure branch closes it by hand.
  // The number stays usable for readlinkat as long as dir lives.
  Dir dir(::fdopendir(fd_dir));
  if (!dir) {
    ::close(fd_dir);
    return false;
  }
  char target[64];
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(fd_dir, entry->d_name, target, sizeof target);
    // readlinkat writes no terminating NUL, so the length is compared before the bytes. A target
    // cut off at 64 bytes cannot match by accident: the longest link wanted, "socket:[" with 20
    // digits and "]", has 29.
    if (n == static_cast<ssize_t>(link.size()) && std::memcmp(target, link.data(), link.size()) == 0)
      return true;
  }
  return false;
}

Result<Fd> open_proc() {
  Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return fail("/proc: " + last_system_error_text());
  return proc;
}

// The entries of /proc, read through a descriptor of its own.
Result<Dir> list_proc(int proc_fd) {
  // Closing the stream closes its descriptor, so it gets a copy and proc_fd stays open for the
  // caller's openat calls. Both share one read position: a second listing through the same proc_fd
  // would start where the first one stopped.
  int copy = ::dup(proc_fd);
  Dir dir(copy < 0 ? nullptr : ::fdopendir(copy));
  if (!dir) {
    // The text is taken before close, which may overwrite errno.
    auto error = "/proc: " + last_system_error_text();
    if (copy >= 0) ::close(copy);
    return fail(error);
  }
  return dir;
}

// Inode 48213 gives "socket:[48213]", the form in which a socket's link reads under
// /proc/<pid>/fd.
std::string socket_link(std::uint64_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

// The address bytes are copied as they stand, in network order; only the port needs htons. The
// fields not set here stay zero, and bind must be given the length written through the pointer,
// not the size of the storage.
sockaddr_storage socket_address(const IpAddress& address, std::uint16_t port, socklen_t* length) {
  sockaddr_storage storage{};
  if (address.family == IpFamily::v4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
    *length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    *length = sizeof *v6;
  }
  return storage;
}

ReservationFailure reservation_failure(int error) {
  switch (error) {
    case EADDRINUSE:
      return ReservationFailure::in_use;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
      return ReservationFailure::unavailable;
    default:
      return ReservationFailure::other;
  }
}

tl::unexpected<ReservationError> reservation_error(int error) {
  return tl::unexpected(
      ReservationError{.kind = reservation_failure(error), .text = system_error_text(error)});
}

}  // namespace

namespace posix {

// Sends one dump request for each address family over a single netlink socket. An empty vector
// means that nothing listens on the port, while nullopt means that the question could not be
// answered. A failure in the IPv6 round also drops the IPv4 listeners found before it, so the
// caller gets no half list.
std::optional<std::vector<ListeningSocket>> sock_diag_listening_sockets(std::uint16_t port) {
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return std::nullopt;
  std::vector<ListeningSocket> found;
  std::uint32_t sequence = 0;
  for (const auto& table : tcp_tables) {
    const std::uint8_t af = table.family == IpFamily::v4 ? AF_INET : AF_INET6;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Each request has its own number, so that the loop below can skip messages that answer
    // another one.
    message.header.nlmsg_seq = ++sequence;
    message.request.sdiag_family = af;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // The states form a bit mask indexed by state number: TCP_LISTEN is 10, so this sets 1 << 10,
    // or 1024.
    message.request.idiag_states = 1u << TCP_LISTEN;
    message.request.id.idiag_sport = htons(port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
      return std::nullopt;
    // A dump may take several datagrams, each with several messages. The outer loop receives
    // datagrams, the inner one walks their messages, and only NLMSG_DONE ends the dump normally.
    for (bool done = false; !done;) {
      alignas(nlmsghdr) char buffer[16384];
      ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return std::nullopt;
      const auto size = static_cast<std::size_t>(received);
      for (std::size_t at = 0; !done && size - at >= sizeof(nlmsghdr);) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
        const std::size_t length = header->nlmsg_len;
        // A length of 0 would leave the walk standing still, and one beyond the received bytes
        // would lead past them; either gives up the whole answer.
        if (length < sizeof(nlmsghdr) || length > size - at) return std::nullopt;
        const char* payload = buffer + at + NLMSG_HDRLEN;
        at += NLMSG_ALIGN(length);
        if (header->nlmsg_seq != sequence) continue;
        if (header->nlmsg_type == NLMSG_DONE) {
          done = true;
          continue;
        }
        // An error answer: no sock_diag for TCP on this kernel, or it refuses us.
        if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || length < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;
        const auto* socket = reinterpret_cast<const inet_diag_msg*>(payload);
        // The request already names family, state and port; comparing them again keeps out any
        // socket a reply might hold beyond those.
        if (socket->idiag_family != af || socket->idiag_state != TCP_LISTEN ||
            ntohs(socket->id.idiag_sport) != port)
          continue;
        ListeningSocket entry{.address = {.family = table.family},
                              .port = port,
                              .inode = socket->idiag_inode,
                              .uid = socket->idiag_uid};
        std::memcpy(entry.address.bytes.data(), socket->id.idiag_src, entry.address.octets().size());
        found.push_back(entry);
      }
    }
  }
  return found;
}

// Reads the same facts from the kernel's text tables. A line that cannot be parsed fails the whole
// call, so that a listener is not left out unnoticed.
Result<std::vector<ListeningSocket>> proc_listening_sockets(std::uint16_t port) {
  std::vector<ListeningSocket> found;
  for (const auto& table : tcp_tables) {
    auto text = read_file_bytes(table.path);
    if (!text) {
      // A kernel without IPv6 has no tcp6 table, and no IPv6 listeners either.
      if (table.family == IpFamily::v6 && !path_exists(table.path)) continue;
      return fail(std::string(table.path) + ": " + text.error());
    }
    std::string_view rest(*text);
    bool heading = true;
    while (!rest.empty()) {
      auto eol = rest.find('\n');
      auto line = rest.substr(0, eol);
      // For a last line without a newline, eol is npos and eol + 1 would wrap to 0, giving the
      // same text again without end; that case empties rest instead.
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
      if (std::exchange(heading, false) || line.find_first_not_of(' ') == std::string_view::npos) continue;
      auto entry = parse_proc_tcp_line(line, table.family);
      if (!entry) return fail(std::string(table.path) + ": unreadable line \"" + std::string(line) + "\"");
      if (entry->state != tcp_state_listen || entry->local_port != port) continue;
      found.push_back(
          {.address = entry->local, .port = entry->local_port, .inode = entry->inode, .uid = entry->uid});
    }
  }
  return found;
}

}  // namespace posix

Result<std::vector<ListeningSocket>> listening_sockets(std::uint16_t port) {
  // An empty list is an answer too and is returned as it is; /proc is read only after nullopt.
  if (auto found = posix::sock_diag_listening_sockets(port)) return *found;
  return posix::proc_listening_sockets(port);
}

// Keeps the order of the candidates, and a pid given twice can come back twice. A process whose
// descriptors cannot be read is left out, so an empty result does not prove that the socket has no
// owner. Several owners are normal, as a forked child inherits its parent's descriptors.
Result<std::vector<int>> socket_owner_pids(std::uint64_t inode, std::span<const int> candidates) {
  auto proc = open_proc();
  if (!proc) return fail(proc.error());
  const auto link = socket_link(inode);
  std::vector<int> owners;
  for (int pid : candidates) {
    if (pid > 0 && holds_socket(proc->get(), pid, link)) owners.push_back(pid);
  }
  return owners;
}

// Tries every process listed in /proc, reading descriptor links until one matches, so it costs far
// more than the overload with a few candidates. The result is sorted because readdir promises no
// order.
Result<std::vector<int>> socket_owner_pids(std::uint64_t inode) {
  auto proc = open_proc();
  if (!proc) return fail(proc.error());
  auto dir = list_proc(proc->get());
  if (!dir) return fail(dir.error());
  const auto link = socket_link(inode);
  std::vector<int> owners;
  while (const dirent* entry = ::readdir(dir->get())) {
    auto pid = pid_of_entry(entry->d_name);
    if (pid && holds_socket(proc->get(), *pid, link)) owners.push_back(*pid);
  }
  std::sort(owners.begin(), owners.end());
  return owners;
}

Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener,
                                             std::span<const int> candidates) {
  return socket_owner_pids(listener.inode, candidates);
}

Result<std::vector<int>> listener_owner_pids(const ListeningSocket& listener) {
  return socket_owner_pids(listener.inode);
}

// Gives the pids in ascending order, with the session leader among them while it still has an
// entry in /proc. Processes that cannot be read or parsed are passed over without an error.
Result<std::vector<int>> session_members(int sid) {
  auto proc = open_proc();
  if (!proc) return fail(proc.error());
  auto dir = list_proc(proc->get());
  if (!dir) return fail(dir.error());
  std::vector<int> members;
  // The fields up to the session id fit well within this, even for the longest thread names.
  char text[512];
  char path[32];
  while (const dirent* entry = ::readdir(dir->get())) {
    auto pid = pid_of_entry(entry->d_name);
    if (!pid) continue;
    std::snprintf(path, sizeof path, "%d/stat", *pid);
    Fd stat(::openat(proc->get(), path, O_RDONLY | O_CLOEXEC));
    if (stat.get() < 0) continue;  // it has just ended
    ssize_t n = ::read(stat.get(), text, sizeof text);
    // The process can also end between the open and this read.
    if (n <= 0) continue;
    auto fields = posix::parse_proc_stat(std::string_view(text, static_cast<std::size_t>(n)));
    if (fields && fields->session == sid) members.push_back(*pid);
  }
  std::sort(members.begin(), members.end());
  return members;
}

// A pid of 0 asks for the session of the calling process, as getsid defines it.
Result<int> session_of(int pid) {
  pid_t sid = ::getsid(pid);
  if (sid < 0) return fail(last_system_error_text());
  return static_cast<int>(sid);
}

// The member is set to invalid_socket before the close, so a second call does nothing and cannot
// close a descriptor number that has since been reused.
void PortReservation::release() {
  if (socket_ != invalid_socket) ::close(static_cast<int>(std::exchange(socket_, invalid_socket)));
}

tl::expected<PortReservation, ReservationError> reserve_tcp_port(const IpAddress& requested,
                                                                 std::uint16_t port) {
  // ::ffff:a.b.c.d:port is a.b.c.d:port, and an IPV6_V6ONLY socket cannot bind the ::ffff: form.
  const IpAddress address = requested.mapped_v4().value_or(requested);
  const bool v6 = address.family == IpFamily::v6;
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return reservation_error(errno);
  // SO_REUSEADDR for the bind alone: a connection left in TIME-WAIT there does not block it, while
  // a listener still does. Cleared once bound, so that no other socket, whatever its options, can
  // bind or listen beside the reservation. No SO_REUSEPORT ever.
  int reuse = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
    return reservation_error(errno);
  if (v6) {
    // The IPv4 side of the port stays free for the server that listens there.
    int on = 1;
    // This must come before the bind, after which Linux refuses to change the option.
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
      return reservation_error(errno);
  }
  socklen_t length = 0;
  auto bound = socket_address(address, port, &length);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), length) != 0)
    return reservation_error(errno);
  reuse = 0;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
    return reservation_error(errno);
  // getsockname reads the size of the buffer from length and writes the size of the address back,
  // so it is set to the full storage again.
  length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return reservation_error(errno);
  // With port 0 the kernel picks a free port at the bind, and only the bound address tells which;
  // a fixed port comes back unchanged.
  const std::uint16_t actual = v6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  return PortReservation(fd.release(), address, actual);
}

}  // namespace ulvetra
