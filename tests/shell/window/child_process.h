#pragma once
// Runs a piece of a test in a child process of its own (forked, not executed anew), for code that
// owns its process: the engine's event loop, its signal handling, its exit code. The child writes
// lines to a pipe; the parent collects them until the child ends or a deadline passes.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvetra::test {

// The child's end of the pipe: one whole line per call, from any thread of the child.
class ChildLines {
 public:
  explicit ChildLines(int fd) : fd_(fd) {}
  void add(std::string_view line) const;

 private:
  int fd_;
};

struct ChildRun {
  std::optional<int> exit_code;  // the child exited with it
  std::optional<int> signal;     // a signal ended the child
  bool timed_out = false;        // killed at the deadline
  std::vector<std::string> lines;
};

struct ChildOptions {
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  // Called in the parent for each line as it arrives, with the child's process id.
  std::function<void(pid_t child, const std::string& line)> on_line = {};
};

// Runs body in a forked child, which ends with body's return value and never returns into the
// test; test assertions belong in the parent, on what the child wrote.
ChildRun run_in_child(const std::function<int(const ChildLines&)>& body, const ChildOptions& options = {});

}  // namespace ulvetra::test
