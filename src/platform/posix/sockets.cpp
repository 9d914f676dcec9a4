/*
 * Gives the text of a getaddrinfo error; for EAI_SYSTEM the cause is in errno.
 */
#include <netdb.h>

#include "platform/errors.h"
#include "platform/socket_api.h"

namespace ulvetra::sockets {

void start() {}

std::string resolver_error_text(int code) {
  return code == EAI_SYSTEM ? last_system_error_text() : std::string(::gai_strerror(code));
}

}  // namespace ulvetra::sockets
