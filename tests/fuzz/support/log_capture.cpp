/*
 * Points descriptors 1 and 2 at two in-memory files and later reads those files back as text. Both
 * files, the saved real descriptors and the capturing flag live in one process-wide object, so
 * captures must follow one another and not overlap. The constructor empties the files and
 * redirects; the first stop, reached from out, err or the destructor, restores the streams and
 * then drains the files into strings.
 */
#include "support/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ULVETRA_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVETRA_FUZZ_ASAN 1
#endif
#endif
#ifdef ULVETRA_FUZZ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace ulvetra::fuzz {
namespace {

// The real descriptors, saved once; the capture files, reused and emptied for every input.
struct Streams {
  int real_out = -1, real_err = -1;
  int file_out = -1, file_err = -1;
  bool capturing = false;
};

Streams& streams() {
  static Streams s = [] {
    Streams made;
    made.real_out = ::dup(1);
    made.real_err = ::dup(2);
    made.file_out = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
    made.file_err = ::memfd_create("fuzz-stderr", MFD_CLOEXEC);
    if (made.real_out < 0 || made.real_err < 0 || made.file_out < 0 || made.file_err < 0) std::abort();
#ifdef ULVETRA_FUZZ_ASAN
    // A report raised while the logger is captured must still reach the real standard error.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(made.real_err)));
#endif
    return made;
  }();
  return s;
}

std::string drain(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

LogCapture::LogCapture() {
  Streams& s = streams();
  // Text that stdio still buffers belongs to the real streams, so it must leave before the
  // descriptors are swapped.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::ftruncate(s.file_out, 0) != 0 || ::ftruncate(s.file_err, 0) != 0) std::abort();
  ::lseek(s.file_out, 0, SEEK_SET);
  ::lseek(s.file_err, 0, SEEK_SET);
  ::dup2(s.file_out, 1);
  ::dup2(s.file_err, 2);
  s.capturing = true;
}

LogCapture::~LogCapture() { stop(); }

void LogCapture::restore_streams() {
  Streams& s = streams();
  if (!s.capturing) return;
  // The flush comes before the swap back: text still buffered would otherwise reach the real
  // streams and be missing from the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(s.real_out, 1);
  ::dup2(s.real_err, 2);
  s.capturing = false;
}

void LogCapture::stop() {
  if (stopped_) return;
  stopped_ = true;
  restore_streams();
  out_ = drain(streams().file_out);
  err_ = drain(streams().file_err);
}

const std::string& LogCapture::out() {
  stop();
  return out_;
}

const std::string& LogCapture::err() {
  stop();
  return err_;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without a break runs to the end of the text: "a\n\nb" gives "a", "" and "b",
    // while "a\n" gives just "a".
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

}  // namespace ulvetra::fuzz
