#pragma once
// Catches what the host's logger writes to file descriptors 1 and 2 during one fuzz input, so a
// target can check the log lines. Sanitizer reports keep going to the real standard error.
#include <string>
#include <vector>

namespace ulvetra::fuzz {

class LogCapture {
 public:
  LogCapture();  // redirects both descriptors into fresh, empty in-memory files
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture (once) and gives what was written.
  const std::string& out();
  const std::string& err();

  // Puts the real streams back if a capture is running; for the property check before it traps.
  static void restore_streams();

 private:
  void stop();
  bool stopped_ = false;
  std::string out_, err_;
};

// The lines of a captured stream, each without its line break.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace ulvetra::fuzz
