/*
 * Copies the line and its break into one buffer before locking, so the mutex shared by both
 * streams is held only for the write itself.
 */
#include "platform/log.h"

#include <mutex>
#include <string>

#include "platform/stream_write.h"

namespace ulvetra::log {
namespace {
std::mutex g_lock;

void write_line(int fd, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::lock_guard guard(g_lock);
  write_to_stream(fd, whole);
}
}  // namespace

void out(std::string_view line) { write_line(1, line); }
void err(std::string_view line) { write_line(2, line); }

}  // namespace ulvetra::log
