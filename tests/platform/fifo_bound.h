#pragma once
// FIFOs for the tests of the host's file readers, which must never wait on one, and a bound for
// a reader that does all the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace ulvetra::test {

// Creates a FIFO at the path (its folder must exist); nobody holds either end.
inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

template <class T>
struct BoundedRun {
  T result;
  bool blocked = false;  // the read was found waiting on a FIFO and had to be released
};

// Runs `read` on a thread of its own. While it is still running after a few seconds, every FIFO
// below `folder` has its write end opened and closed again, so that a reader stuck in open(2) or
// read(2) on one sees the end of the file and returns: the test then fails on `blocked` instead
// of hanging.
template <class Read>
auto run_bounded(const std::filesystem::path& folder, Read read) -> BoundedRun<decltype(read())> {
  using namespace std::chrono_literals;
  auto pending = std::async(std::launch::async, std::move(read));
  bool blocked = false;
  if (pending.wait_for(5s) == std::future_status::ready) return {pending.get(), blocked};
  while (pending.wait_for(50ms) != std::future_status::ready) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_fifo(ec)) continue;
      // Without a reader waiting this fails with ENXIO, and there is nothing to release.
      int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      blocked = true;
      ::close(fd);
    }
  }
  return {pending.get(), blocked};
}

}  // namespace ulvetra::test
