#pragma once
// What the connection code needs of each system: one connection attempt with a deadline.
#include "platform/socket_api.h"
#include "platform/tcp.h"

namespace ulvetra::tcp {

// A non-blocking connect to one resolved address, waited for until it completes or the deadline
// passes.
Result<Socket> connect_one(const addrinfo& address, Deadline deadline);

}  // namespace ulvetra::tcp
