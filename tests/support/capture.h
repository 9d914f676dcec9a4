#pragma once
#include <string>

namespace ulvetra::test {

// Redirects the process's standard output and standard error (the file descriptors, as the
// host's logger writes them) into temporary files until stop() or destruction.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  void stop();
  const std::string& out();  // stops first
  const std::string& err();

 private:
  int saved_out_ = -1, saved_err_ = -1, file_out_ = -1, file_err_ = -1;
  bool stopped_ = false;
  std::string out_, err_;
};

}  // namespace ulvetra::test
