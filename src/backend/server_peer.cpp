/*
 * Decides whether connections to the server's port can reach only the started process tree. The
 * check resolves the hosts to addresses, lists the listeners on the port, matches their owners
 * with the tree and reserves the addresses where nobody listens. A PeerProblem carries the first
 * obstacle found, and two functions turn it into text, French for the splash page and English for
 * the relays. The reservations outlive a check, so a repeated one skips the addresses already
 * held.
 */
#include "backend/server_peer.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/tcp_listeners.h"

namespace ulvetra::backend {

// Takes no lock itself; check holds reservations.lock() around this and add.
bool PortReservations::holds(const IpAddress& address, uint16_t port) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const PortReservation& r) { return r.address() == address && r.port() == port; });
}

namespace {

// -1 marks an unknown pid or user. The port is the default until verify_server_peer sets the
// checked one.
PeerProblem problem_of(PeerProblem::Kind kind) {
  return {.kind = kind, .pid = -1, .uid = -1, .detail = {}, .port = contract::port};
}

PeerProblem check_failed(std::string detail) {
  return {.kind = PeerProblem::Kind::check_failed,
          .pid = -1,
          .uid = -1,
          .detail = std::move(detail),
          .port = contract::port};
}

PeerProblem held_by(const ListeningSocket& listener) {
  PeerProblem problem{.kind = PeerProblem::Kind::held_by_other,
                      .pid = -1,
                      .uid = listener.uid,
                      .detail = {},
                      .port = contract::port};
  // A failed or empty lookup is no error here: pid stays -1 and the texts name the user instead.
  if (auto owners = listener_owner_pids(listener); owners && !owners->empty()) problem.pid = owners->front();
  return problem;
}

Result<std::vector<IpAddress>> destinations(const PeerCheckOptions& options) {
  std::vector<IpAddress> all;
  for (const auto& host : options.hosts) {
    auto addresses = resolve_host_addresses(host);
    if (!addresses) return fail(addresses.error());
    for (const auto& address : *addresses)
      if (std::find(all.begin(), all.end(), address) == all.end()) all.push_back(address);
  }
  return all;
}

}  // namespace

namespace {

tl::expected<void, PeerProblem> check(int server_tree, PortReservations& reservations,
                                      const PeerCheckOptions& options) {
  using Kind = PeerProblem::Kind;
  auto members = process_tree_members(server_tree);
  if (!members) return tl::unexpected(check_failed(members.error()));
  auto addresses = destinations(options);
  if (!addresses) return tl::unexpected(check_failed(addresses.error()));

  // Taken after the name resolution, which can be slow, and held until the return.
  std::lock_guard guard(reservations.lock());
  // Two rounds: an address found free is reserved, and a program that bound it in between makes
  // the reservation fail and is then found in the second round.
  for (int round = 0; round < 2; ++round) {
    auto listeners = listening_sockets(options.port);
    if (!listeners) return tl::unexpected(check_failed(listeners.error()));
    // Pointers into this round's listeners, compared by address below, so that vector must not
    // change while they are in use.
    std::vector<const ListeningSocket*> ours;
    for (const auto& listener : *listeners) {
      auto owners = listener_owner_pids(listener, *members);
      if (!owners) return tl::unexpected(check_failed(owners.error()));
      if (!owners->empty()) ours.push_back(&listener);
    }
    bool served = false;
    std::vector<IpAddress> free;
    for (const auto& address : *addresses) {
      bool covered = false;
      for (const auto& listener : *listeners) {
        if (!may_receive(listener, address)) continue;
        // One foreign listener that may receive the connection is enough to fail, even if the
        // server listens there too.
        if (std::find(ours.begin(), ours.end(), &listener) == ours.end())
          return tl::unexpected(held_by(listener));
        covered = true;
      }
      served = served || covered;
      if (!covered && !reservations.holds(address, options.port)) free.push_back(address);
    }
    // Another program on the port says more than "not running": it is checked first.
    if (members->empty()) return tl::unexpected(problem_of(Kind::not_running));
    // Tested before reserving: a server still starting up must find its addresses free to bind.
    if (!served) return tl::unexpected(problem_of(Kind::not_listening));
    bool raced = false;
    for (const auto& address : free) {
      auto reservation = reserve_tcp_port(address, options.port);
      if (reservation) {
        reservations.add(std::move(*reservation));
      } else if (reservation.error().kind == ReservationFailure::in_use) {
        // Does not stop the loop: the other free addresses are still reserved, and the next round
        // lists the port again to find the holder.
        raced = true;
      } else if (reservation.error().kind == ReservationFailure::other) {
        return tl::unexpected(check_failed(reservation.error().text));
      }  // unavailable: nobody can listen there either
    }
    if (!raced) return {};
  }
  return tl::unexpected(check_failed("port " + std::to_string(options.port) + " keeps changing hands"));
}

}  // namespace

tl::expected<void, PeerProblem> verify_server_peer(int server_tree, PortReservations& reservations,
                                                   const PeerCheckOptions& options) {
  auto checked = check(server_tree, reservations, options);
  // The helpers fill in contract::port; the texts must name the port that was checked.
  if (!checked) checked.error().port = options.port;
  return checked;
}

std::string splash_text(const PeerProblem& problem) {
  const std::string p = std::to_string(problem.port);
  switch (problem.kind) {
    case PeerProblem::Kind::not_running:
      return "Le serveur s'est arrêté avant de prendre le port " + p;
    case PeerProblem::Kind::held_by_other:
      if (problem.pid > 0)
        return "Le port " + p + " est occupé par un autre programme (pid " + std::to_string(problem.pid) +
               ")";
      return "Le port " + p + " est occupé par un autre programme (utilisateur " +
             std::to_string(problem.uid) + ")";
    case PeerProblem::Kind::not_listening:
      return "Le serveur n'écoute pas sur le port " + p;
    case PeerProblem::Kind::check_failed:
      break;
  }
  return "Vérification du port " + p + " impossible : " + problem.detail;
}

// Same cases as splash_text, so a new Kind needs a text in both.
std::string relay_text(const PeerProblem& problem) {
  const std::string p = std::to_string(problem.port);
  switch (problem.kind) {
    case PeerProblem::Kind::not_running:
      return "the analysis server is not running";
    case PeerProblem::Kind::held_by_other:
      if (problem.pid > 0)
        return "port " + p + " is held by another program (pid " + std::to_string(problem.pid) + ")";
      return "port " + p + " is held by another program (user " + std::to_string(problem.uid) + ")";
    case PeerProblem::Kind::not_listening:
      return "the analysis server does not listen on port " + p;
    case PeerProblem::Kind::check_failed:
      break;
  }
  return "the listener of port " + p + " could not be checked: " + problem.detail;
}

}  // namespace ulvetra::backend
