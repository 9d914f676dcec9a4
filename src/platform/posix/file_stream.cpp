#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/fd.h"

namespace ulvetra {
namespace {

tl::unexpected<FileStreamError> failure(FileStreamError::Stage stage, std::string text) {
  return tl::unexpected(FileStreamError{stage, std::move(text)});
}

}  // namespace

tl::expected<void, FileStreamError> stream_file(
    const std::filesystem::path& path, std::span<std::byte> buffer,
    const std::function<void(std::span<const std::byte>)>& consume) {
  using Stage = FileStreamError::Stage;
  // Without O_NONBLOCK a FIFO under the file's name would hold the open until a writer came.
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return failure(Stage::open, last_system_error_text());
  // Only a regular file has an end: a FIFO or a device such as /dev/zero is refused as unreadable,
  // a folder as read(2) refuses it.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(Stage::read, last_system_error_text());
  if (!S_ISREG(st.st_mode))
    return failure(Stage::read, system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(Stage::read, last_system_error_text());
    }
    if (got == 0) return {};
    consume(buffer.first(static_cast<size_t>(got)));
  }
}

}  // namespace ulvetra
