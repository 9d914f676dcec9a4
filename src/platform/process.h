#pragma once
// Child processes. The POSIX implementation lives in posix/process.cpp; CREATE_NO_WINDOW, the job
// object and the rest of the Windows process machinery belong to the Windows implementation.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace ulvetra {

struct SpawnOptions {
  std::filesystem::path executable{};  // started with no arguments
  std::filesystem::path working_directory{};
  // Added to the inherited environment, each set or replaced.
  std::vector<std::pair<std::string, std::string>> extra_env{};
};

// An owning handle to a started child and the processes it starts in turn (its tree: on POSIX its
// own session and process group). Destroying the handle releases it; it does not end anything.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // Whether the child itself has not ended yet; it is not reaped by asking.
  bool running() const;
  // Ends the child and every process of its tree by force and returns once none of them runs
  // any more; a process that has already ended counts as terminated.
  Status terminate(int exit_code = 1);
  // Waits for the child to end, without time-out; returns its exit status (128 + the signal
  // number for a process ended by a signal). Later calls return the same status.
  Result<int> wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Starts the executable at the head of a tree of its own; an exec failure is reported at once as
// the system error text. The child gets only the standard streams of the host, and neither it
// nor any process of its tree outlives the host, however the host ends.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

// Runs a program found through PATH with the arguments, its output captured and discarded, and
// waits for it. The exit status is returned when it could be had.
Result<int> run_program_quietly(const std::string& program, const std::vector<std::string>& args);

// A write to a pipe or socket whose reader has gone fails with an error instead of ending the
// process; children get the default back.
void ignore_broken_pipes();

}  // namespace ulvetra
