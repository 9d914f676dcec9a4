#include "platform/windows/winsock.h"

namespace ulvetra::windows {

void ensure_winsock() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

}  // namespace ulvetra::windows
