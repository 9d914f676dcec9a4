/*
 * Repeats write(2) from where the last one stopped until nothing is left; stream numbers serve
 * directly as descriptors.
 */
#include "platform/posix/fd_write.h"
#include "platform/stream_write.h"

#include <unistd.h>
#include <cerrno>

namespace ulvetra::posix {

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // The interrupted call wrote nothing, so p and left still hold.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace ulvetra::posix

namespace ulvetra {

bool write_to_stream(int stream, std::string_view bytes) { return posix::write_all(stream, bytes); }

}  // namespace ulvetra
