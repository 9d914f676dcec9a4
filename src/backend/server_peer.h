#pragma once
// Who answers on the server's port: the page of the main window, the admitted origin and every
// relay must reach only the server process tree this host started, never another program that
// listens on one of the addresses "localhost" stands for.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "backend/contract.h"
#include "platform/result.h"
#include "platform/tcp_listeners.h"

namespace ulvetra::backend {

struct PeerProblem {
  enum class Kind {
    not_running,    // no process of the server's tree runs any more
    held_by_other,  // another program listens where the host's pages or relays would connect
    not_listening,  // the server listens on none of the addresses
    check_failed,   // the socket tables could not be read
  };
  Kind kind = Kind::check_failed;
  int pid = -1;        // held_by_other: the other program's process, when it can be known
  int64_t uid = -1;    // held_by_other: the user it runs as
  std::string detail;  // check_failed: the system's text
  uint16_t port = contract::port;
};

struct PeerCheckOptions {
  uint16_t port = contract::port;
  // The names and addresses the pages and the relays connect to. Web engines take "localhost" for
  // both loopback addresses whatever the hosts file says, so ::1 is always among them.
  std::vector<std::string> hosts{"localhost", "127.0.0.1", "::1"};
};

// The addresses the host holds (bound, never listening) so that nobody else can listen there;
// released with their owner.
class PortReservations {
 public:
  bool holds(const IpAddress& address, uint16_t port) const;
  void add(PortReservation reservation) { held_.push_back(std::move(reservation)); }
  void clear() { held_.clear(); }
  // Taken for a whole check, so that two checks do not reserve the same address.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::vector<PortReservation> held_;
};

// Checks, for every address the hosts resolve to, that each listener a connection there could
// reach belongs to the server's process tree (headed by the pid server_tree); an address nobody
// listens on is added to the reservations, so no one can take it later.
tl::expected<void, PeerProblem> verify_server_peer(int server_tree, PortReservations& reservations,
                                                   const PeerCheckOptions& options = {});

// For the splash page ("Le port 8001 est occupé par un autre programme (pid 1234)") and for the
// relays' rejections ("port 8001 is held by another program (pid 1234)").
std::string splash_text(const PeerProblem& problem);
std::string relay_text(const PeerProblem& problem);

}  // namespace ulvetra::backend
