#include "backend/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/errors.h"

namespace ulvetra::backend {

tl::expected<Sha256Digest, FileDigestError> digest_file(const std::filesystem::path& path,
                                                        Sha256Engine engine) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(FileDigestError{FileDigestError::Stage::open, last_system_error_text()});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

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
