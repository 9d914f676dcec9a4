#pragma once
// The system's socket API for the platform files that are written once for every system (name
// lookup, address texts), with what differs reduced to two functions.
#ifdef _WIN32
#include "platform/windows/winsock.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <memory>
#include <string>

namespace ulvetra::sockets {

// Makes the socket API ready on the first call (Winsock's start-up); nothing to do on POSIX.
void start();

// The text of a getaddrinfo failure code, read right after the failing call.
std::string resolver_error_text(int code);

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

}  // namespace ulvetra::sockets
