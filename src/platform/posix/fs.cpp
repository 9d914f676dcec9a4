#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/memory.h"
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

constexpr size_t huge_page_bytes = size_t{2} << 20;

// Asks for pages of 2 MiB under the whole ones of them in [data, data + size); only advice.
void advise_huge_pages(char* data, size_t size) {
  const PageSpan pages = whole_pages(data, size, huge_page_bytes);
  if (pages.count > 0)
    ::madvise(reinterpret_cast<void*>(pages.first), pages.count * huge_page_bytes, MADV_HUGEPAGE);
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
    const auto size = static_cast<size_t>(st.st_size);
    if (size >= huge_page_bytes) {
      // A large file is read straight into its buffer, which is fresh memory: in pages of 2 MiB
      // where the system has them, it costs a third of the time it does in pages of 4 KiB.
      data.reserve(size);
      advise_huge_pages(data.data(), size);
      data.resize(size);
      size_t got = 0;
      while (got < size) {
        const ssize_t n = ::read(fd.get(), data.data() + got, size - got);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(last_system_error_text());
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
      if (got < size) return data;  // it has shrunk since
    } else {
      data.reserve(size);
    }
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

namespace {

// Where a write lands. A regular file is replaced by a new one beside the file a chain of links
// leads to; a missing path is created the same way; anything else is written in place.
struct WritePlan {
  bool in_place = true;
  std::filesystem::path target;
  std::optional<struct stat> old;  // the file replaced, when there is one
};

Result<WritePlan> plan_write(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return WritePlan{};
    std::error_code ec;
    auto target = std::filesystem::canonical(path, ec);
    if (ec) return fail(system_error_text(ec.value()));
    return WritePlan{false, std::move(target), st};
  }
  // A dangling link: its target is created by opening the link, as the user asked.
  if (errno != ENOENT || ::lstat(path.c_str(), &st) == 0) return WritePlan{};
  return WritePlan{false, path, std::nullopt};
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(rng()));
  // A name near the system's limit of 255 bytes keeps only its start, so that the new one fits.
  return target.parent_path() / ("." + target.filename().string().substr(0, 200) + suffix + ".tmp");
}

// Opens the path itself for writing; a FIFO nobody reads fails at once (ENXIO) instead of waiting
// for a reader.
Result<Fd> open_in_place(const std::filesystem::path& path, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  if (fd.get() < 0) return fail(last_system_error_text());
  if (!clear_nonblocking(fd.get())) return fail(last_system_error_text());
  return fd;
}

using Fill = std::function<Status(int fd)>;

Status fill_in_place(const std::filesystem::path& path, mode_t mode, const Fill& fill) {
  auto fd = open_in_place(path, mode);
  if (!fd) return fail(fd.error());
  if (auto filled = fill(fd->get()); !filled) return filled;
  if (::close(fd->release()) != 0) return fail(last_system_error_text());
  return {};
}

// The new file beside the target, filled, flushed and renamed over it; removed on any failure.
// `mode` is the new file's when there is no old one: less the umask, or exactly.
enum class NewBits { less_umask, exact };
Status fill_and_replace(const std::filesystem::path& path, mode_t mode, NewBits bits, const Fill& fill) {
  auto plan = plan_write(path);
  if (!plan) return fail(plan.error());
  if (plan->in_place) return fill_in_place(path, mode, fill);
  const auto temp = temporary_beside(plan->target);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, plan->old ? 0600 : mode));
  if (fd.get() < 0) {
    // A folder that takes no new entry may still hold a file the user may write.
    if (plan->old && (errno == EACCES || errno == EPERM)) return fill_in_place(plan->target, mode, fill);
    return fail(last_system_error_text());
  }
  Status done;
  if (plan->old) {
    // The owner and group are kept where the system lets us (ours, or root's); the bits always.
    if (plan->old->st_uid != ::geteuid() || plan->old->st_gid != ::getegid())
      (void)!::fchown(fd.get(), plan->old->st_uid, plan->old->st_gid);
    if (::fchmod(fd.get(), plan->old->st_mode & 07777) != 0) done = fail(last_system_error_text());
  } else if (bits == NewBits::exact && ::fchmod(fd.get(), mode) != 0) {
    done = fail(last_system_error_text());
  }
  if (done) done = fill(fd.get());
  if (done && ::fsync(fd.get()) != 0) done = fail(last_system_error_text());
  if (done && ::close(fd.release()) != 0) done = fail(last_system_error_text());
  if (done && ::rename(temp.c_str(), plan->target.c_str()) != 0) done = fail(last_system_error_text());
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return nul_in_path();
  return fill_and_replace(path, 0666, NewBits::less_umask, [bytes](int fd) { return write_fd(fd, bytes); });
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (holds_nul(from) || holds_nul(to)) return nul_in_path();
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return fail(last_system_error_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(last_system_error_text());
  if (int error = not_regular_file_error(st); error != 0) return fail(system_error_text(error));
  if (!clear_nonblocking(in.get())) return fail(last_system_error_text());
  // As cp(1) without -p: the set-user-ID, set-group-ID and sticky bits are not carried over.
  const mode_t source_bits = st.st_mode & 0777;
  return fill_and_replace(to, source_bits, NewBits::exact, [&](int out) -> Status {
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_system_error_text());
      }
      if (n == 0) return {};
      if (!posix::write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n))))
        return fail(last_system_error_text());
    }
  });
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
