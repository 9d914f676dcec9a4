#include "backend/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/errors.h"

namespace ulvetra::backend {

tl::expected<Sha256Digest, FileDigestError> digest_file(const std::filesystem::path& path,
                                                        Sha256Engine engine) {
  // Without O_NONBLOCK a FIFO under the executable's name would hold the open until a writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(FileDigestError{FileDigestError::Stage::open, last_system_error_text()});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Only a regular file has an end: a FIFO or a device such as /dev/zero is refused as unreadable,
  // a folder as read(2) refuses it.
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return tl::unexpected(FileDigestError{FileDigestError::Stage::read, last_system_error_text()});
  if (!S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return tl::unexpected(FileDigestError{FileDigestError::Stage::read, system_error_text(code)});
  }

  auto buffer = std::make_unique<uint8_t[]>(file_read_buffer_bytes);
  Sha256 hasher(engine);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), file_read_buffer_bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(FileDigestError{FileDigestError::Stage::read, last_system_error_text()});
    }
    if (got == 0) break;
    hasher.update(buffer.get(), static_cast<size_t>(got));
  }
  return hasher.finish();
}

}  // namespace ulvetra::backend
