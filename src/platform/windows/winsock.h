#pragma once
// Windows sockets, started once for the whole process before the first use.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace ulvetra::windows {

// Starts Winsock 2.2 on the first call; later calls return at once.
void ensure_winsock();

}  // namespace ulvetra::windows
