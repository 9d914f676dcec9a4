/*
 * Captures what the process writes to descriptors 1 and 2 by pointing them at temporary files. The
 * constructor saves the real descriptors first; stop() puts them back and reads the files into
 * strings. out() and err() call stop() themselves, so reading either one ends the capture of both.
 */
#include "support/capture.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

namespace ulvetra::test {
namespace {
#ifdef _WIN32
// Removed by the system once closed: an open file cannot be unlinked on Windows.
int temp_fd() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, L"ucp", 0, name);
  return ::_wopen(name, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
}
#else
int temp_fd() {
  char name[] = "/tmp/ulvetra-capture-XXXXXX";
  // The name is removed at once; the file lives on until its descriptor is closed.
  int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}
#endif
std::string slurp(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  int n;
  while ((n = static_cast<int>(::read(fd, buffer, sizeof buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}
}  // namespace

CapturedOutput::CapturedOutput() {
  // Text buffered before the capture belongs to the real output.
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
  // Text still buffered belongs to the capture, so it is flushed before the descriptors change
  // back.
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
