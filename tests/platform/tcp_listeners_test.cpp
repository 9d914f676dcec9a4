/*
 * Checks, against real kernel sockets, how listening TCP sockets are found, which processes hold
 * them, how a port is reserved and how host names are resolved. The parser tests feed fixed text;
 * most others open sockets with the helpers below, ask for the port the kernel picked and compare
 * that with what the lookups report. Work that needs another user, session or namespace happens in
 * a child process, which hands its result back through a pipe or as text, so the test process
 * keeps its own identity. Parts that need root are skipped without it.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/errors.h"
#include "platform/posix/tcp_listeners_linux.h"
#include "platform/tcp_listeners.h"
#include "support/forked_call.h"
#include "support/loopback.h"
#include "support/piped_program.h"
#include "support/temp_dir.h"

namespace ulvetra {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the namespace
// of their types and outside the unnamed one.
void PrintTo(const IpAddress& address, std::ostream* out) { *out << address.text(); }
void PrintTo(const ListeningSocket& s, std::ostream* out) {
  *out << s.address.text() << " port " << s.port << " inode " << s.inode << " uid " << s.uid;
}

namespace {

// Serves as both user id and group id for setpriv, and is the uid expected back from the socket
// tables.
constexpr std::uint32_t nobody = 65534;

// Owns one descriptor, with -1 for none. Declaring the moves removes the copies, so a descriptor
// has one owner and is closed once.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The old descriptor goes to the source and is closed when that is destroyed. Assigning a
  // temporary, as in accepted = Socket(-1), therefore closes the old socket by the end of the
  // statement.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The defaults make an IPv6 socket that also takes IPv4 and shares its port with nobody.
struct SocketOptions {
  bool v6only = false;
  bool reuse_address = false;
  bool reuse_port = false;
};

// Throws on a bad literal, so a typing error in a test table fails that test instead of passing a
// wrong address on.
IpAddress ip(std::string_view text) {
  auto address = parse_ip_address(text);
  if (!address) throw std::invalid_argument("not an address: " + std::string(text));
  return *address;
}

sockaddr_storage to_sockaddr(const IpAddress& address, std::uint16_t port, socklen_t* length) {
  // Zeroed first, so the fields not set below, such as the IPv6 scope and flow label, are 0.
  sockaddr_storage storage{};
  if (address.family == IpFamily::v4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    // The address bytes are already in network order and are copied as they are; only the port
    // needs htons.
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

Socket tcp_socket(const IpAddress& address, SocketOptions options) {
  const bool v6 = address.family == IpFamily::v6;
  Socket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) throw std::runtime_error("socket: " + last_system_error_text());
  int on = 1, v6only = options.v6only ? 1 : 0;
  // Set both ways rather than only when wanted, because the default comes from a system setting.
  // It has to happen before the bind, as do the reuse options, which is why they are all handled
  // here.
  if (v6) ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  if (options.reuse_address) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (options.reuse_port) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  return s;
}

// 0 when bound, else the errno of the bind.
int bind_error(const Socket& s, const IpAddress& address, std::uint16_t port) {
  socklen_t length = 0;
  auto target = to_sockaddr(address, port, &length);
  // errno is read straight after the failing call, before anything else can overwrite it.
  return ::bind(s.get(), reinterpret_cast<const sockaddr*>(&target), length) == 0 ? 0 : errno;
}

// Needed because most sockets here are bound to port 0, which makes the kernel pick a free port.
std::uint16_t local_port(const Socket& s) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  return storage.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// The socket listens for as long as the returned object lives, so callers keep it in a variable
// even when they need just its port.
Socket listener(std::string_view address, std::uint16_t port = 0, SocketOptions options = {}) {
  auto s = tcp_socket(ip(address), options);
  if (int error = bind_error(s, ip(address), port); error != 0)
    throw std::runtime_error("bind " + std::string(address) + ": " + system_error_text(error));
  if (::listen(s.get(), 16) != 0) throw std::runtime_error("listen: " + last_system_error_text());
  return s;
}

// On Linux the inode that fstat gives for a socket is the number the kernel's socket tables print,
// which ties a descriptor to its table entry.
std::uint64_t inode_of(const Socket& s) {
  struct stat st {};
  ::fstat(s.get(), &st);
  return st.st_ino;
}

// 0 when connected, else the errno of the connect.
int connect_error(const IpAddress& address, std::uint16_t port, Socket* connected = nullptr) {
  auto s = tcp_socket(address, {});
  socklen_t length = 0;
  auto target = to_sockaddr(address, port, &length);
  int error = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&target), length) == 0 ? 0 : errno;
  // Without a place to keep it, the connection closes on return. On failure the caller's socket is
  // left as it was.
  if (connected != nullptr && error == 0) *connected = std::move(s);
  return error;
}

// chosen goes through the public listening_sockets; the other two ask one kernel interface
// directly, so that both are tested whichever one the public call uses.
enum class Source { chosen, sock_diag, proc };
constexpr Source sources[] = {Source::chosen, Source::sock_diag, Source::proc};
const char* name_of(Source source) {
  return source == Source::chosen      ? "listening_sockets"
         : source == Source::sock_diag ? "sock_diag"
                                       : "/proc/net";
}

// Failures are thrown, so an empty result means that nothing listens on the port and never that
// the lookup broke.
std::vector<ListeningSocket> listening_on(std::uint16_t port, Source source = Source::chosen) {
  if (source == Source::sock_diag) {
    auto found = posix::sock_diag_listening_sockets(port);
    if (!found) throw std::runtime_error("sock_diag does not answer on this kernel");
    return *found;
  }
  auto found = source == Source::proc ? posix::proc_listening_sockets(port) : listening_sockets(port);
  if (!found) throw std::runtime_error(std::string(name_of(source)) + ": " + found.error());
  return *found;
}

// Puts expected pids in ascending order. The lookups' results are compared with them unsorted, so
// the order in which they answer is checked too.
std::vector<int> sorted(std::vector<int> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool running_as_root() { return ::geteuid() == 0; }

TEST(ProcTcpLine, ReadsAddressPortStateUidAndInode) {
  // The kernel prints address words in its own byte order, so these sample lines hold for
  // little-endian machines alone.
  if constexpr (std::endian::native != std::endian::little)
    GTEST_SKIP() << "lines from a little-endian kernel";
  using posix::parse_proc_tcp_line;
  struct Case {
    std::string_view line;
    IpFamily family;
    std::string_view address;
    std::uint16_t port;
    int state;
    std::uint32_t uid;
    // 64 bits wide: the sample 9123456789 would not fit in 32.
    std::uint64_t inode;
  } cases[] = {
      {"   1: 0100007F:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1 "
       "00000000f74fe764 100 0 0 10 0",
       IpFamily::v4, "127.0.0.1", 0x9431, 10, 0, 64181},
      {"  12: 00000000:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 "
       "9123456789 1 "
       "0000000000000000 100 0 0 10 0",
       IpFamily::v4, "0.0.0.0", 8001, 10, 65534, 9123456789},
      // Each word is printed as a host-order number: 10.1.2.3 reads 0302010A.
      {"   3: 0302010A:0050 0100007F:D2F0 01 00000000:00000000 02:000A7D8A 00000000  1000        0 4242 2 "
       "0000000000000000 20 4 30 10 -1",
       IpFamily::v4, "10.1.2.3", 80, 1, 1000, 4242},
      {"   0: 00000000000000000000000001000000:8A69 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 "
       "00:00000000 00000000     0        0 64180 1 00000000d77974e1 100 0 0 10 0",
       IpFamily::v6, "::1", 0x8A69, 10, 0, 64180},
      {"   2: 00000000000000000000000000000000:1F41 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 "
       "00:00000000 00000000  1000        0 77 1 0000000032e9023b 100 0 0 10 0",
       IpFamily::v6, "::", 8001, 10, 1000, 77},
      {"   1: 0000000000000000FFFF00000100007F:E93B 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 "
       "00:00000000 00000000     0        0 64182 1 00000000879e9979 100 0 0 10 0",
       IpFamily::v6, "::ffff:127.0.0.1", 0xE93B, 10, 0, 64182},
      {"   4: B80D0120000000000000000001000000:01BB 00000000000000000000000000000000:0000 06 "
       "00000000:00000000 "
       "03:00001770 00000000     0        0 0 3 0000000000000000",
       IpFamily::v6, "2001:db8::1", 443, 6, 0, 0},
  };
  for (const auto& c : cases) {
    auto entry = parse_proc_tcp_line(c.line, c.family);
    ASSERT_TRUE(entry) << c.line;
    EXPECT_EQ(entry->local.text(), c.address) << c.line;
    // Compared as a value as well as text, so an address that merely prints the same does not
    // pass.
    EXPECT_EQ(entry->local, ip(c.address)) << c.line;
    EXPECT_EQ(entry->local_port, c.port) << c.line;
    EXPECT_EQ(entry->state, c.state) << c.line;
    EXPECT_EQ(entry->uid, c.uid) << c.line;
    EXPECT_EQ(entry->inode, c.inode) << c.line;
  }
}

TEST(ProcTcpLine, RejectsHeadingsAndMisshapenLines) {
  using posix::parse_proc_tcp_line;
  // The well-formed base of most IPv4 cases. It is accepted at the end of the test, which shows
  // that the others fail for their defect and not for the columns cut from their tail.
  const std::string_view v4_line =
      "   1: 0100007F:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1";
  // The family has to match the address length, 8 hex digits or 32. The other lines each break one
  // thing: a digit G, a five-digit port, a missing colon, a negative uid or a missing inode.
  struct Case {
    std::string_view line;
    IpFamily family;
  } cases[] = {
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
       IpFamily::v4},
      {"  sl  local_address                         remote_address                        st tx_queue "
       "rx_queue "
       "tr tm->when retrnsmt   uid  timeout inode",
       IpFamily::v6},
      {v4_line, IpFamily::v6},  // an IPv4 address where an IPv6 one belongs
      {"   0: 00000000000000000000000001000000:8A69 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 "
       "00:00000000 00000000     0        0 64180 1",
       IpFamily::v4},
      {"   1: 0100007G:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1",
       IpFamily::v4},
      {"   1: 0100007F:94311 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1",
       IpFamily::v4},
      {"   1: 0100007F9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1",
       IpFamily::v4},
      {"   1: 0100007F:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000    -1        0 64181 1",
       IpFamily::v4},
      {"   1: 0100007F:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0",
       IpFamily::v4},
      {"   1 0100007F:9431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 64181 1",
       IpFamily::v4},
      {"", IpFamily::v4},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_proc_tcp_line(c.line, c.family)) << c.line;
  EXPECT_TRUE(parse_proc_tcp_line(v4_line, IpFamily::v4));
}

TEST(ProcStat, ReadsIdsAfterACommandNameOfAnyShape) {
  using posix::parse_proc_stat;
  // A command name may hold spaces, parentheses and newlines, so the fields count from the last
  // closing parenthesis. In "8 (x) S 9 ) S 1 2 3) Z 5 6 7 0" that one stands before Z, which gives
  // parent 5, group 6 and session 7.
  struct Case {
    std::string_view text;
    std::optional<posix::ProcStat> expected;
  } cases[] = {
      {"1234 (bash) S 1200 1234 1234 34816 1234 4194304 1117 0", posix::ProcStat{1234, 1200, 1234, 1234}},
      {"42 (a b) c) R 1 42 40 0 -1", posix::ProcStat{42, 1, 42, 40}},
      {"7 ((sd-pam)) S 6 6 6 0 -1", posix::ProcStat{7, 6, 6, 6}},
      {"8 (x) S 9 ) S 1 2 3) Z 5 6 7 0", posix::ProcStat{8, 5, 6, 7}},
      {"9 (new\nline) S 1 9 9 0", posix::ProcStat{9, 1, 9, 9}},
      {"10 ( ) S 1 10 10", posix::ProcStat{10, 1, 10, 10}},
      {"3 (kworker/u8:3-events_unbound) I 2 0 0 0 -1", posix::ProcStat{3, 2, 0, 0}},
      {"5 (x) S 1 2", std::nullopt},
      {"5 x S 1 2 3", std::nullopt},
      {"abc (x) S 1 2 3", std::nullopt},
      {"5 (x) S 1 2 three", std::nullopt},
      {"5 (x) SS 1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_proc_stat(c.text);
    // Asserts that both sides agree on having a value, so past the next line c.expected can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.expected->pid) << c.text;
    EXPECT_EQ(got->ppid, c.expected->ppid) << c.text;
    EXPECT_EQ(got->pgrp, c.expected->pgrp) << c.text;
    EXPECT_EQ(got->session, c.expected->session) << c.text;
  }
}

TEST(ListeningSockets, ReportEveryAddressFormWithItsInodeAndOwner) {
  // The ::ffff: case turns v6only off because Linux does not let an IPv6-only socket bind a mapped
  // IPv4 address.
  struct Case {
    std::string_view address;
    SocketOptions options;
    IpFamily family;
  } cases[] = {
      {"127.0.0.1", {}, IpFamily::v4},         {"0.0.0.0", {}, IpFamily::v4},
      {"::1", {.v6only = true}, IpFamily::v6}, {"::", {.v6only = false}, IpFamily::v6},
      {"::", {.v6only = true}, IpFamily::v6},  {"::ffff:127.0.0.1", {.v6only = false}, IpFamily::v6},
  };
  for (const auto& c : cases) {
    auto s = listener(c.address, 0, c.options);
    const auto port = local_port(s);
    for (auto source : sources) {
      auto found = listening_on(port, source);
      // An assertion and not an expectation, since found[0] is read right after it.
      ASSERT_EQ(found.size(), 1u) << c.address << " from " << name_of(source);
      EXPECT_EQ(
          found[0],
          (ListeningSocket{.address = ip(c.address), .port = port, .inode = inode_of(s), .uid = ::getuid()}))
          << c.address << " from " << name_of(source);
      // A mapped address stays in the IPv6 family here: it is reported in the form it was bound
      // with, not turned into 127.0.0.1.
      EXPECT_EQ(found[0].address.family, c.family) << c.address;
      EXPECT_EQ(found[0].address.text(), c.address);
    }
  }
}

TEST(ListeningSockets, LeaveOutConnectionsBoundSocketsAndOtherPorts) {
  auto v4 = listener("127.0.0.1");
  const auto port = local_port(v4);
  // Shares the port number with the IPv4 listener, so one lookup has to return two sockets from
  // two families.
  auto v6 = listener("::1", port, {.v6only = true});
  auto elsewhere = listener("127.0.0.1");
  // Both ends of a connection to the port, one of them with the port as its local port.
  Socket client;
  ASSERT_EQ(connect_error(ip("127.0.0.1"), port, &client), 0);
  // The accepted end has the same local address and port as the listener, so nothing but its state
  // tells them apart.
  Socket accepted(::accept4(v4.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.get(), 0);
  auto bound_only = tcp_socket(ip("127.0.0.2"), {});
  ASSERT_EQ(bind_error(bound_only, ip("127.0.0.2"), port), 0);

  const std::uint32_t uid = ::getuid();
  // The order counts in the comparison: the IPv4 socket comes first, then the IPv6 one.
  const std::vector<ListeningSocket> expected = {
      {.address = ip("127.0.0.1"), .port = port, .inode = inode_of(v4), .uid = uid},
      {.address = ip("::1"), .port = port, .inode = inode_of(v6), .uid = uid},
  };
  const auto unused = static_cast<std::uint16_t>(test::unused_port());
  for (auto source : sources) {
    EXPECT_EQ(listening_on(port, source), expected) << name_of(source);
    EXPECT_EQ(listening_on(local_port(elsewhere), source).size(), 1u) << name_of(source);
    EXPECT_TRUE(listening_on(unused, source).empty()) << name_of(source);
  }
}

TEST(ListeningSockets, TellWhichListenersAConnectionMayReach) {
  struct Case {
    std::string_view address;
    SocketOptions options;
    // Reached by connections to 127.0.0.1, 127.0.0.2 and ::1.
    std::array<bool, 3> reached;
    // What may_receive answers, when the tables cannot tell IPV6_V6ONLY apart.
    std::optional<std::array<bool, 3>> claimed = std::nullopt;
  } cases[] = {
      {"127.0.0.1", {}, {true, false, false}},
      {"0.0.0.0", {}, {true, true, false}},
      {"::1", {.v6only = true}, {false, false, true}},
      {"::", {.v6only = false}, {true, true, true}},
      {"::", {.v6only = true}, {false, false, true}, std::array{true, true, true}},
      {"::ffff:127.0.0.1", {.v6only = false}, {true, false, false}},
      {"::ffff:0.0.0.0", {.v6only = false}, {true, true, false}},
  };
  // In the order of the columns of reached and claimed, which are indexed with the same i.
  const IpAddress destinations[] = {ip("127.0.0.1"), ip("127.0.0.2"), ip("::1")};
  for (const auto& c : cases) {
    auto s = listener(c.address, 0, c.options);
    const auto port = local_port(s);
    auto found = listening_on(port);
    ASSERT_EQ(found.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& destination = destinations[i];
      // A real connection shows what the kernel does, and may_receive is then held against it.
      // They may differ in one case: an IPv6-only listener on :: looks in the tables like one that
      // takes IPv4 too, so the answer there is yes for all three destinations.
      EXPECT_EQ(connect_error(destination, port) == 0, c.reached[i])
          << c.address << " from " << destination.text();
      EXPECT_EQ(may_receive(found[0], destination), c.claimed.value_or(c.reached)[i])
          << c.address << " from " << destination.text();
      // Connecting through the ::ffff: form of an IPv4 address is an IPv4 connection.
      if (destination.family == IpFamily::v4) {
        const auto mapped = ip("::ffff:" + destination.text());
        EXPECT_EQ(may_receive(found[0], mapped), may_receive(found[0], destination)) << c.address;
      }
    }
  }
}

// A child in a session of its own that listens, with a grandchild that holds the same socket.
class SessionListener {
 public:
  SessionListener() {
    // The report pipe carries the port and the grandchild's pid up to the test; the stop pipe is
    // never written to, and its closing tells both processes to end.
    int report[2], stop[2];
    if (::pipe(report) != 0 || ::pipe(stop) != 0) throw std::runtime_error("pipe");
    leader_ = ::fork();
    if (leader_ < 0) throw std::runtime_error("fork");
    // The child closes its copy of the stop pipe's write end before it forks again. If either
    // process kept one open, their reads would never reach end of file and the destructor would
    // wait forever.
    if (leader_ == 0) {
      ::close(report[0]);
      ::close(stop[1]);
      ::setsid();
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{
          .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      // Forked after setsid and listen, so the grandchild inherits both the session and the
      // listening socket.
      pid_t member = ::fork();
      char ignored;
      if (member == 0) {
        ::close(report[1]);
        // Until the test closes its end of the pipe.
        while (::read(stop[0], &ignored, 1) > 0) {
        }
        ::_exit(0);
      }
      // Sent once the socket listens and the grandchild exists, so whoever reads it can use both
      // at once.
      const int answer[2] = {ntohs(address.sin_port), member};
      if (::write(report[1], answer, sizeof answer) != sizeof answer) ::_exit(1);
      while (::read(stop[0], &ignored, 1) > 0) {
      }
      ::waitpid(member, nullptr, 0);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    int answer[2] = {0, 0};
    // Waits for the child's report. A child that exits early leaves no writer on the pipe, so the
    // read ends with 0 bytes and the constructor throws instead of hanging.
    bool reported = ::read(report[0], answer, sizeof answer) == sizeof answer;
    ::close(report[0]);
    if (!reported) throw std::runtime_error("the session child did not start");
    port_ = static_cast<std::uint16_t>(answer[0]);
    member_ = answer[1];
  }
  // Closing the pipe ends the grandchild and the leader; the leader reaps the grandchild before it
  // exits, and the wait here reaps the leader.
  ~SessionListener() {
    ::close(stop_);
    ::waitpid(leader_, nullptr, 0);
  }
  // A copy would close the pipe and wait for the leader a second time.
  SessionListener(const SessionListener&) = delete;
  SessionListener& operator=(const SessionListener&) = delete;

  int leader() const { return leader_; }
  int member() const { return member_; }
  std::uint16_t port() const { return port_; }

 private:
  int leader_ = -1;
  int member_ = -1;
  int stop_ = -1;
  std::uint16_t port_ = 0;
};

TEST(SocketOwners, AreFoundAmongTheMembersOfTheListenersSession) {
  SessionListener child;
  const std::vector<int> session = sorted({child.leader(), child.member()});

  // A process that calls setsid leads a session whose id is its own pid, so the leader's pid is
  // the expected answer for both processes.
  EXPECT_EQ(session_of(child.leader()).value_or(-1), child.leader());
  EXPECT_EQ(session_of(child.member()).value_or(-1), child.leader());
  auto members = session_members(child.leader());
  ASSERT_TRUE(members) << members.error();
  EXPECT_EQ(*members, session);
  auto own_session = session_of(::getpid());
  ASSERT_TRUE(own_session) << own_session.error();
  EXPECT_NE(*own_session, child.leader());
  auto own_members = session_members(*own_session);
  ASSERT_TRUE(own_members) << own_members.error();
  EXPECT_NE(std::find(own_members->begin(), own_members->end(), ::getpid()), own_members->end());
  EXPECT_EQ(std::find(own_members->begin(), own_members->end(), child.leader()), own_members->end());

  auto found = listening_on(child.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address.text(), "127.0.0.1");
  const auto inode = found[0].inode;
  // The fallback {-1} stands for a failed call. It equals neither a list of real pids nor an empty
  // one, so an error cannot pass for "no owner".
  EXPECT_EQ(socket_owner_pids(inode, *members).value_or(std::vector<int>{-1}), session);
  // Candidates that do not hold it, or are no process at all, are left out.
  const int gone = 99999999;
  const std::vector<int> mixed = {gone, ::getpid(), child.member(), 0, -1};
  EXPECT_EQ(socket_owner_pids(inode, mixed).value_or(std::vector<int>{-1}), std::vector<int>{child.member()});
  // Looking among processes that do not hold the socket succeeds with an empty list; it is not an
  // error.
  EXPECT_EQ(socket_owner_pids(inode, *own_members).value_or(std::vector<int>{-1}), std::vector<int>{});
  EXPECT_EQ(socket_owner_pids(inode).value_or(std::vector<int>{-1}), session);

  // The two calls treat a missing process differently: asking for its session fails, while asking
  // for the members of such a session gives an empty list.
  EXPECT_FALSE(session_of(gone));
  EXPECT_EQ(session_members(gone).value_or(std::vector<int>{-1}), std::vector<int>{});
}

// Debian's python3, which any user may run, as user nobody.
std::vector<std::string> python_as_nobody(std::string script) {
  // --clear-groups drops the supplementary groups that would otherwise be kept from root, and -I
  // makes Python ignore environment variables and the user's own packages.
  return {"setpriv",
          "--reuid",
          std::to_string(nobody),
          "--regid",
          std::to_string(nobody),
          "--clear-groups",
          "/usr/bin/python3",
          "-I",
          "-c",
          std::move(script)};
}

// The port is printed, and flushed, after listen(), so a reader that has the line can look the
// socket up at once. The script then holds the socket until its standard input ends.
constexpr const char* listen_script =
    "import socket, sys\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen()\n"
    "print(s.getsockname()[1], flush=True)\n"
    "sys.stdin.read()\n";

TEST(SocketOwners, AnotherUsersListenerHasItsUidAndNoOwnerWeCanSee) {
  if (!running_as_root()) GTEST_SKIP() << "runs a listener as another user";
  test::PipedProgram other(python_as_nobody(listen_script));
  auto line = other.read_line();
  ASSERT_TRUE(line) << "the listener of user nobody did not start";
  const auto port = static_cast<std::uint16_t>(std::stoi(*line));

  auto found = listening_on(port);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uid, nobody);
  const auto inode = found[0].inode;
  auto own_session = session_of(::getpid());
  ASSERT_TRUE(own_session) << own_session.error();
  // A precondition: if the listener shared our session, it would be among own_members and the
  // empty list expected below would be wrong.
  ASSERT_NE(session_of(other.pid()).value_or(-1), *own_session);
  auto own_members = session_members(*own_session);
  ASSERT_TRUE(own_members) << own_members.error();
  EXPECT_EQ(socket_owner_pids(inode, *own_members).value_or(std::vector<int>{-1}), std::vector<int>{});
  // Root may read every process's descriptors.
  EXPECT_EQ(socket_owner_pids(inode).value_or(std::vector<int>{}), std::vector<int>{other.pid()});

  // A third user sees the socket and its uid, but not who holds it; its own socket it does see.
  const int listener_pid = other.pid();
  // Privileges are dropped in a forked child because they cannot be regained; the test process
  // stays root for the rest.
  auto seen = test::run_forked([&]() -> std::string {
    const uid_t third = 65533;
    // Groups go first and the user id last, since a process that has given up root may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(third, third, third) != 0 ||
        ::setresuid(third, third, third) != 0)
      return "cannot drop privileges: " + last_system_error_text();
    auto sockets = posix::sock_diag_listening_sockets(port);
    auto others = socket_owner_pids(inode);
    auto named = socket_owner_pids(inode, std::vector<int>{listener_pid});
    // A control: finding the owner of its own socket shows that the empty answers come from
    // missing rights and not from a lookup that finds nothing for this user.
    auto mine = listener("127.0.0.1");
    auto own = socket_owner_pids(inode_of(mine));
    if (!sockets || sockets->size() != 1 || !others || !named || !own) return "a call failed";
    return "uid " + std::to_string((*sockets)[0].uid) + ", owners " + std::to_string(others->size()) +
           ", named owners " + std::to_string(named->size()) + ", own socket held by self " +
           (*own == std::vector<int>{::getpid()} ? "yes" : "no");
  });
  EXPECT_EQ(seen, "uid 65534, owners 0, named owners 0, own socket held by self yes");
  EXPECT_EQ(other.finish(), 0);
}

TEST(PortReservation, RefusesConnectionsAndKeepsEveryoneElseOff) {
  // Port 0 lets the kernel choose, so the number has to be taken from the reservation afterwards.
  auto reserved = reserve_tcp_port(ip("::1"), 0);
  ASSERT_TRUE(reserved) << reserved.error().text;
  ASSERT_TRUE(reserved->held());
  const auto port = reserved->port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(reserved->address(), ip("::1"));

  // The port is held by a socket that does not listen: connections are refused, and the listener
  // lookup reports nothing.
  EXPECT_EQ(connect_error(ip("::1"), port), ECONNREFUSED);
  EXPECT_TRUE(listening_on(port).empty());
  // Covers the same address and the wildcard, with and without the reuse options, since those are
  // what could let a second socket share the port.
  struct Attempt {
    std::string_view address;
    SocketOptions options;
  } attempts[] = {
      {"::1", {.v6only = true}},
      {"::1", {.v6only = true, .reuse_address = true, .reuse_port = true}},
      {"::1", {.v6only = false, .reuse_address = true, .reuse_port = true}},
      {"::", {.v6only = true, .reuse_address = true, .reuse_port = true}},
      {"::", {.v6only = false, .reuse_address = true, .reuse_port = true}},
  };
  for (const auto& a : attempts) {
    auto other = tcp_socket(ip(a.address), a.options);
    EXPECT_EQ(bind_error(other, ip(a.address), port), EADDRINUSE)
        << a.address << " v6only " << a.options.v6only;
  }
  auto again = reserve_tcp_port(ip("::1"), port);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ReservationFailure::in_use);
  EXPECT_EQ(again.error().text, "Address already in use (os error 98)");
  // Linux lets sockets share a port through SO_REUSEPORT only within one user. The attempts above
  // ran as the reserving user; this one runs as a different user.
  if (running_as_root()) {
    const std::string bind_script =
        "import socket\n"
        "s = socket.socket(socket.AF_INET6)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
        "try:\n"
        "    s.bind(('::1', " +
        std::to_string(port) +
        "))\n"
        "    s.listen()\n"
        "    print('listening', flush=True)\n"
        "except OSError as e:\n"
        "    print(e.errno, flush=True)\n";
    test::PipedProgram other_user(python_as_nobody(bind_script));
    EXPECT_EQ(other_user.read_line().value_or("no answer"), std::to_string(EADDRINUSE));
  }
  // Repeated after the failed attempts, which must leave the reservation as it was.
  EXPECT_TRUE(listening_on(port).empty());
  EXPECT_EQ(connect_error(ip("::1"), port), ECONNREFUSED);

  // The IPv4 side of the port stays free for the server; a client that tries ::1 first lands there.
  auto v4 = listener("127.0.0.1", port);
  Socket client;
  int reached = -1;
  const IpAddress order[] = {ip("::1"), ip("127.0.0.1")};
  for (int i = 0; i < 2 && reached < 0; ++i)
    if (connect_error(order[i], port, &client) == 0) reached = i;
  EXPECT_EQ(reached, 1);
  Socket accepted(::accept4(v4.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(accepted.get(), 0);

  // Moving keeps the hold; releasing ends it.
  PortReservation moved = std::move(*reserved);
  // The moved-from reservation must not count as holding the port, although the port is still
  // taken, as the next bind shows.
  EXPECT_FALSE(reserved->held());
  EXPECT_EQ(bind_error(tcp_socket(ip("::1"), {.v6only = true}), ip("::1"), port), EADDRINUSE);
  moved.release();
  EXPECT_FALSE(moved.held());
  // The same bind that failed a moment ago now succeeds, so release() gives the port up at once
  // and not when the object is destroyed.
  auto server = listener("::1", port, {.v6only = true});
  EXPECT_EQ(connect_error(ip("::1"), port), 0);
}

// A connection closed by the listener's side waits in TIME-WAIT on the listener's address: it does
// not block the reservation, and the reservation still keeps everyone else off, whatever options.
TEST(PortReservation, TakesAnAddressLeftInTimeWaitAndStillKeepsEveryoneElseOff) {
  for (std::string_view address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    const bool v6 = address == "::1";
    std::uint16_t port = 0;
    {
      // The inner block ends with every socket closed, so that nothing but the connection in
      // TIME-WAIT is left on the port when it is reserved.
      auto server = listener(address, 0, {.v6only = v6, .reuse_address = true});
      port = local_port(server);
      Socket client;
      ASSERT_EQ(connect_error(ip(address), port, &client), 0);
      Socket accepted(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
      ASSERT_GE(accepted.get(), 0);
      accepted = Socket(-1);  // the server's side closes first: its end goes to TIME-WAIT
      // Leaves time for the server's close to arrive before the client closes at the end of the
      // block. Were the client to close first, TIME-WAIT would fall on its side.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client's close is taken in
    auto reserved = reserve_tcp_port(ip(address), port);
    ASSERT_TRUE(reserved) << reserved.error().text;
    // Tries all four combinations. With a waiting connection on the port, a reservation that
    // relied on address reuse could let in another socket that sets the same option.
    for (bool reuse_address : {false, true}) {
      for (bool reuse_port : {false, true}) {
        auto other =
            tcp_socket(ip(address), {.v6only = v6, .reuse_address = reuse_address, .reuse_port = reuse_port});
        EXPECT_EQ(bind_error(other, ip(address), port), EADDRINUSE)
            << "SO_REUSEADDR " << reuse_address << " SO_REUSEPORT " << reuse_port;
      }
    }
    EXPECT_EQ(connect_error(ip(address), port), ECONNREFUSED);
  }
}

TEST(PortReservation, TellsAnAddressThisMachineLacksFromOneInUse) {
  struct Case {
    std::string_view address;
    ReservationFailure kind;
    std::string_view text;
  } cases[] = {
      {"192.0.2.1", ReservationFailure::unavailable, "Cannot assign requested address (os error 99)"},
      {"2001:db8::1", ReservationFailure::unavailable, "Cannot assign requested address (os error 99)"},
  };
  for (const auto& c : cases) {
    auto reserved = reserve_tcp_port(ip(c.address), 0);
    ASSERT_FALSE(reserved) << c.address;
    EXPECT_EQ(reserved.error().kind, c.kind) << c.address;
    EXPECT_EQ(reserved.error().text, c.text) << c.address;
  }
  // The contrast to the cases above: this address exists, but a listener has the port, so the
  // failure has to be in_use and not unavailable.
  auto v4 = listener("127.0.0.1");
  auto taken = reserve_tcp_port(ip("127.0.0.1"), local_port(v4));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ReservationFailure::in_use);
  // The ::ffff: form names the same IPv4 endpoint.
  auto mapped = reserve_tcp_port(ip("::ffff:127.0.0.1"), local_port(v4));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().kind, ReservationFailure::in_use);
}

bool write_text(const char* path, const char* text) {
  std::ofstream out(path);
  out << text;
  // The text stays in the stream's buffer until it is flushed, so a write the kernel refuses shows
  // up here. A file that could not be opened gives false as well.
  return static_cast<bool>(out.flush());
}

// The loopback interface of a new network namespace starts down; an error text when it stays so.
std::string bring_loopback_up() {
  ifreq request{};
  // Copies at most one byte less than the field holds; as the structure was zeroed, the name stays
  // terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  Socket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The current flags are read first so that IFF_UP is added to them and none is cleared by the
  // write below.
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return "SIOCGIFFLAGS: " + last_system_error_text();
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return "SIOCSIFFLAGS: " + last_system_error_text();
  return {};
}

// An IPv4 address beside the loopback one, as on a machine with an IPv4-only network.
std::string add_ipv4_address(const char* label, std::string_view address) {
  ifreq request{};
  std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  in->sin_family = AF_INET;
  std::memcpy(&in->sin_addr, ip(address).bytes.data(), 4);
  Socket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (::ioctl(control.get(), SIOCSIFADDR, &request) != 0) return "SIOCSIFADDR: " + last_system_error_text();
  return {};
}

TEST(PortReservation, ReportsIpv6UnavailableWhereIpv6IsDisabled) {
  if (!running_as_root()) GTEST_SKIP() << "needs a network namespace of its own";
  // unshare changes the namespace of the calling process, so it runs in a child and the other
  // tests keep their network.
  auto answer = test::run_forked([]() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) return "unshare: " + last_system_error_text();
    // These settings belong to the new network namespace. They are written before the loopback
    // interface comes up, so it gets no ::1.
    if (!write_text("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1") ||
        !write_text("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1"))
      return "cannot disable IPv6";
    if (auto up = bring_loopback_up(); !up.empty()) return up;
    auto v6 = reserve_tcp_port(ip("::1"), 0);
    // A control: the IPv4 loopback address must still work, so the IPv6 failure cannot come from
    // an interface that is down.
    auto v4 = reserve_tcp_port(ip("127.0.0.1"), 0);
    std::string kind = v6                                                   ? "held"
                       : v6.error().kind == ReservationFailure::unavailable ? "unavailable"
                                                                            : "other";
    return "::1 " + kind + (v6 ? "" : " (" + v6.error().text + ")") + ", 127.0.0.1 " +
           (v4 ? "held" : v4.error().text);
  });
  // A system that does not permit new namespaces skips the test; any other error text is compared
  // below and fails it.
  if (answer.starts_with("unshare: ")) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "::1 unavailable (Cannot assign requested address (os error 99)), 127.0.0.1 held");
}

// What the resolver gives from a hosts file of the test's own, on a machine with an IPv4 network and
// no IPv6 address but ::1 (namespaces of its own).
std::string resolved_with_hosts_file(const std::string& hosts, const std::vector<std::string>& names) {
  // Has to outlive the forked run, because the files in it are mounted over the system's own
  // there.
  test::TempDir dir;
  const auto hosts_file = dir.write("hosts", hosts);
  // Names are looked up in the hosts file alone, so no name server can add to the answers.
  const auto nsswitch = dir.write("nsswitch.conf", "hosts: files\n");
  return test::run_forked([&]() -> std::string {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "unshare: " + last_system_error_text();
    if (auto up = bring_loopback_up(); !up.empty()) return up;
    if (auto added = add_ipv4_address("lo:1", "192.0.2.7"); !added.empty()) return added;
    // The mounts are made private first. Where they are shared, the two bind mounts would
    // otherwise spread to the parent's namespace and replace the real files for the whole system.
    // This order must be kept.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
      return "mount: " + last_system_error_text();
    std::string answer;
    for (const auto& name : names) {
      auto addresses = resolve_host_addresses(name);
      answer += name + ":";
      // A failed name adds its error to its own line and the loop goes on, so one text shows the
      // result for every name.
      if (!addresses) answer += " failed: " + addresses.error();
      for (const auto& address : addresses.value_or(std::vector<IpAddress>{})) answer += " " + address.text();
      answer += "\n";
    }
    return answer;
  });
}

TEST(ResolveHostAddresses, GivesEveryAddressOfTheNameOnce) {
  auto numeric = resolve_host_addresses("::1");
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_EQ(*numeric, std::vector<IpAddress>{ip("::1")});
  auto localhost = resolve_host_addresses("localhost");
  ASSERT_TRUE(localhost) << localhost.error();
  // Searches instead of comparing the whole list, since the machine's own hosts file decides what
  // else localhost has.
  EXPECT_NE(std::find(localhost->begin(), localhost->end(), ip("127.0.0.1")), localhost->end());

  // Comes after the checks that need no privileges, so those have already run when the rest is
  // skipped.
  if (!running_as_root()) GTEST_SKIP() << "needs namespaces of its own";
  // ::1 although the machine has no IPv6 address but the loopback one; the repeated line once.
  auto answer = resolved_with_hosts_file(
      "127.0.0.1 localhost\n"
      "::1 localhost ip6-localhost\n"
      "127.0.0.1 localhost\n"
      "127.0.0.3 two\n"
      "127.0.0.2 two\n",
      {"localhost", "two", "ip6-localhost", "absent"});
  if (answer.starts_with("unshare: ")) GTEST_SKIP() << answer;
  EXPECT_EQ(answer,
            "localhost: ::1 127.0.0.1\n"
            "two: 127.0.0.3 127.0.0.2\n"
            "ip6-localhost: ::1\n"
            "absent: failed: Name or service not known\n");
}

}  // namespace
}  // namespace ulvetra
