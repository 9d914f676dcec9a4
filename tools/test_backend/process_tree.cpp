#include "process_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace test_backend {
namespace {

// Records the process, tells the server, and sleeps until killed. The standard streams go to
// /dev/null so that a host reading the server's output never waits on these processes.
[[noreturn]] void record_and_sleep(const Recorder& recorder, const char* role, int ready_fd) {
  recorder.write(Json{{"event", "spawned"}, {"role", role}, {"pid", ::getpid()}});
  char byte = 1;
  ssize_t ignored = ::write(ready_fd, &byte, 1);
  (void)ignored;
  ::close(ready_fd);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
  ::signal(SIGTERM, SIG_DFL);
  for (;;) ::pause();
}

}  // namespace

void spawn_process_tree(const Recorder& recorder) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::fork() == 0) {
    ::close(ready[0]);
    if (::fork() == 0) record_and_sleep(recorder, "grandchild", ready[1]);
    record_and_sleep(recorder, "child", ready[1]);
  }
  ::close(ready[1]);
  char byte;
  for (int got = 0; got < 2 && ::read(ready[0], &byte, 1) == 1; ++got) {
  }
  ::close(ready[0]);
}

}  // namespace test_backend
