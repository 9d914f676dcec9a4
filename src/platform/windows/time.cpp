/*
 * Sleeps the calling thread, and reads the system clock as one 64-bit count of 100 ns units since
 * 1601 (UTC).
 */
#include "platform/time.h"

#include <windows.h>

#include <thread>

namespace ulvetra {

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

uint64_t system_time_100ns() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace ulvetra
