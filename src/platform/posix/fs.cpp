#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/path_checks.h"
#include "platform/posix/fd.h"
#include "platform/posix/fd_write.h"

namespace ulvetra {
namespace {

using platform_detail::holds_nul;
using platform_detail::nul_in_path;

using posix::Fd;

// A read limited to a regular file: a folder reads as EISDIR, anything else that is not a
// regular file as EINVAL, the code read(2) gives for a descriptor unsuitable for reading.
int not_regular_file_error(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// Opened without blocking so that the open never waits; read and written the ordinary way.
bool clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// write_all leaves errno as the failing write set it.
Status write_fd(int fd, std::string_view bytes) {
  if (!posix::write_all(fd, bytes)) return fail(last_system_error_text());
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return !holds_nul(path) && ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, const ReadLimits& limits) {
  if (holds_nul(path)) return nul_in_path();
  // Opening a FIFO without O_NONBLOCK waits for a writer, maybe for ever; a terminal must not
  // become ours. The reads themselves block: a FIFO nobody writes to then reads as empty.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(last_system_error_text());
  if (!clear_nonblocking(fd.get())) return fail(last_system_error_text());
  std::string data;
  if (limits.regular_only) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_system_error_text());
    if (int error = not_regular_file_error(st); error != 0) return fail(system_error_text(error));
    if (static_cast<uintmax_t>(st.st_size) > limits.max_bytes) return fail(system_error_text(EFBIG));
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    if (n == 0) break;
    // The size seen by fstat does not bind a file that grows, nor one that is no regular file.
    if (static_cast<size_t>(n) > limits.max_bytes - data.size()) return fail(system_error_text(EFBIG));
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

Result<ReadableFile> probe_readable_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return nul_in_path();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(last_system_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_system_error_text());
  if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return ReadableFile{};
  return ReadableFile{.regular = true, .size = static_cast<uintmax_t>(st.st_size)};
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  // A FIFO nobody reads fails at once (ENXIO) instead of waiting for a reader.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (fd.get() < 0) return fail(last_system_error_text());
  if (!clear_nonblocking(fd.get())) return fail(last_system_error_text());
  auto written = write_fd(fd.get(), bytes);
  if (!written) return written;
  if (::close(fd.release()) != 0) return fail(last_system_error_text());
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() & 0xffffff);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(last_system_error_text());
    auto written = write_fd(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = fail(last_system_error_text());
    if (written && ::close(fd.release()) != 0) written = fail(last_system_error_text());
    if (!written) {
      ::unlink(temp.c_str());
      return written;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = last_system_error_text();
    ::unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

Status make_directories(const std::filesystem::path& path) {
  if (holds_nul(path)) return nul_in_path();
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return {};
}

// A rename over a file replaces it whoever holds it open.
Status write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes);
}

}  // namespace ulvetra
