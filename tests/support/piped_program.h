#pragma once
// A program run by a test with its standard input and output on pipes: the test reads the lines it
// prints and ends it by closing its input.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ulvetra::test {

class PipedProgram {
 public:
  // argv[0] is found through PATH; the program starts in "/", so that any user may run it, and in a
  // session of its own.
  explicit PipedProgram(const std::vector<std::string>& argv);
  ~PipedProgram();  // closes its input and waits for it
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  int pid() const { return pid_; }
  // The next line it prints, without the newline; nothing when it ends first or the time is up.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Closes its input and waits for it to end; its exit status, or 128 + the signal number.
  int finish();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace ulvetra::test
