/*
 * Fills the buffer from the kernel's random source, going on after short reads and interrupted
 * calls until it is full or a call fails.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/errors.h"

namespace ulvetra {

Status fill_secure_random(std::span<std::byte> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace ulvetra
