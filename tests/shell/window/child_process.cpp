#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

namespace ulvetra::test {

void ChildLines::add(std::string_view line) const {
  static std::mutex lock;
  std::string text(line);
  text += '\n';
  std::lock_guard guard(lock);
  for (size_t written = 0; written < text.size();) {
    ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n < 0) return;
    written += static_cast<size_t>(n);
  }
}

ChildRun run_in_child(const std::function<int(const ChildLines&)>& body, const ChildOptions& options) {
  ChildRun run;
  int fds[2];
  // Close-on-exec: the web processes the child starts must not keep the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const int code = body(ChildLines(fds[1]));
    ::_exit(code);  // no static destructors and no gtest teardown, as the host ends
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  std::string pending;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child has ended
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      run.lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      if (options.on_line) options.on_line(child, run.lines.back());
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace ulvetra::test
