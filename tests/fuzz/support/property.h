#pragma once
// A violated property ends the run with a trap, which libFuzzer reports as a crash and saves the
// input for.
#include <string_view>

namespace ulvetra::fuzz {

// Restores the standard streams, prints what was expected and traps.
[[noreturn]] void property_failed(std::string_view what, std::string_view detail = {});

inline void expect(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) property_failed(what, detail);
}

}  // namespace ulvetra::fuzz
