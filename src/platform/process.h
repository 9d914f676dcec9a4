#pragma once
// Child processes: one primitive, spawn_process, driven by an options record. The POSIX
// implementation lives in posix/process.cpp, the Windows one (CreateProcessW, CREATE_NO_WINDOW,
// a job object that kills on close) in windows/process.cpp.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace ulvetra {

struct SpawnOptions {
  // A bare name ("taskkill") is found through PATH; any other path is taken as it is.
  std::filesystem::path executable{};
  // The arguments after the program's own name; none by default.
  std::vector<std::string> arguments{};
  // Empty: the host's own.
  std::filesystem::path working_directory{};
  // Added to the inherited environment, each set or replaced.
  std::vector<std::pair<std::string, std::string>> extra_env{};
  // The child heads a tree of its own (a session on POSIX, a job object on Windows) that is
  // ended with it and never outlives the host, however the host ends.
  bool die_with_parent = true;
  // Not a child of the host at all: it outlives the host (a relaunched host). The handle only
  // tells its pid; it cannot be waited for or ended.
  bool detached = false;
  // Standard input, output and error on the null device instead of the host's.
  bool discard_output = false;
  // The child gets no descriptor or handle of the host's beyond the three standard streams.
  bool close_descriptors = true;
};

// An owning handle to a started child and, when it was started with die_with_parent, the
// processes it starts in turn. Destroying the handle releases it; it does not end anything.
class ChildProcess {
 public:
  ChildProcess() = default;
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
  // Waits for the child to end, without time-out; returns its exit status (on POSIX 128 + the
  // signal number for a process ended by a signal). Later calls return the same status.
  Result<int> wait();

 private:
  friend Result<ChildProcess> spawn_process(const SpawnOptions& options);
  void release();

  int pid_ = -1;
  bool owned_ = false;  // false for a detached program
  bool tree_ = false;   // started with die_with_parent
  bool reaped_ = false;
  int status_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE
  void* job_ = nullptr;      // HANDLE of the job that kills the tree on close
#endif
};

// Starts the program as the options say; a failure to start it is reported at once as the system
// error text. With die_with_parent the child is the head of a tree that neither outlives the host
// nor is reached by a terminal's signals to the host.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

// Whether spawn_process can start the program: a regular file this process may execute. Checked
// before anything is stopped for a program that replaces the host.
Status check_startable(const std::filesystem::path& executable);

// Every process of the tree headed by the child with this pid (started with die_with_parent and
// still held), in increasing pid order: on POSIX the members of its session, on Windows those of
// its job. A pid that heads no tree gives none.
Result<std::vector<int>> process_tree_members(int head_pid);

// A write to a pipe or socket whose reader has gone fails with an error instead of ending the
// process; children get the default back. Nothing to do on Windows.
void ignore_broken_pipes();

}  // namespace ulvetra
