/*
 * Runs the body in a forked child and sends its text, or a text made from its exception, to the
 * parent through a pipe. The parent reads up to the end of the pipe, then reaps the child.
 */
#include "support/forked_call.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace ulvetra::test {

std::string run_forked(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    // An exception must not reach the test framework's copy in the child.
    try {
      answer = body();
    } catch (const std::exception& e) {
      answer = std::string("exception: ") + e.what();
    } catch (...) {
      answer = "exception";
    }
    // One write may take only part of a long answer.
    for (std::size_t at = 0; at < answer.size();) {
      ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // No gtest teardown or atexit handlers in the copy.
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read before waitpid: a child whose answer overfills the pipe cannot exit until someone reads
  // it.
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (answer.empty()) return "child ended without an answer";
  return answer;
}

}  // namespace ulvetra::test
