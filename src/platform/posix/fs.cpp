#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/posix/fd_write.h"
#include "platform/utf8.h"

namespace ulvetra {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write_all leaves errno as the failing write set it.
Status write_fd(int fd, std::string_view bytes) {
  if (!posix::write_all(fd, bytes)) return fail(last_system_error_text());
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_system_error_text());
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(last_system_error_text());
  auto written = write_fd(fd.get(), bytes);
  if (!written) return written;
  if (::close(fd.release()) != 0) return fail(last_system_error_text());
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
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
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return {};
}

}  // namespace ulvetra
