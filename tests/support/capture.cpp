#include "support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ulvetra::test {
namespace {
int temp_fd() {
  char name[] = "/tmp/ulvetra-capture-XXXXXX";
  int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}
std::string slurp(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}
}  // namespace

CapturedOutput::CapturedOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_ = ::dup(1);
  saved_err_ = ::dup(2);
  file_out_ = temp_fd();
  file_err_ = temp_fd();
  ::dup2(file_out_, 1);
  ::dup2(file_err_, 2);
}

CapturedOutput::~CapturedOutput() {
  stop();
  ::close(file_out_);
  ::close(file_err_);
}

void CapturedOutput::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out_, 1);
  ::dup2(saved_err_, 2);
  ::close(saved_out_);
  ::close(saved_err_);
  out_ = slurp(file_out_);
  err_ = slurp(file_err_);
}

const std::string& CapturedOutput::out() {
  stop();
  return out_;
}
const std::string& CapturedOutput::err() {
  stop();
  return err_;
}

}  // namespace ulvetra::test
