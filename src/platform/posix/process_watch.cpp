#include "platform/process_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/fd.h"

namespace ulvetra {

Status wait_for_process_end(int pid, std::stop_token stop) {
  // A pidfd names this very process: an unreaped child's pid is not given to another.
  const int raw = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (raw < 0) return fail(last_system_error_text());
  posix::Fd pidfd(raw);
  // Short polls keep a stop request answered within a tenth of a second.
  while (!stop.stop_requested()) {
    pollfd entry{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, 100);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return fail(last_system_error_text());
  }
  return fail("stopped");
}

}  // namespace ulvetra
