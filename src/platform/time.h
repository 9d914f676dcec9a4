#pragma once
#include <chrono>
#include <cstdint>

namespace ulvetra {

void sleep_for(std::chrono::milliseconds duration);

// The raw system time for diagnostics: 100-ns intervals since 1601-01-01 00:00 UTC.
uint64_t system_time_100ns();

}  // namespace ulvetra
