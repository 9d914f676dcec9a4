/*
 * Suspends the calling thread, and reads the wall clock as 100 ns ticks since 1601.
 */
#include <ctime>
#include <thread>

#include "platform/time.h"

namespace ulvetra {

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

uint64_t system_time_100ns() {
  // Seconds from 1601-01-01 to 1970-01-01.
  constexpr uint64_t epoch_offset_s = 11644473600ULL;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // At the Unix epoch this gives 116444736000000000; a remainder under 100 ns is dropped.
  return (static_cast<uint64_t>(now.tv_sec) + epoch_offset_s) * 10'000'000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

}  // namespace ulvetra
