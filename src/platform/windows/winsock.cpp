#include "platform/windows/winsock.h"

#include "platform/errors.h"
#include "platform/socket_api.h"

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

namespace ulvetra::sockets {

void start() { windows::ensure_winsock(); }

std::string resolver_error_text(int code) { return system_error_text(code); }

}  // namespace ulvetra::sockets
