#pragma once
// Checks every file function makes of a path before the system sees it, on every platform.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra::platform_detail {

inline constexpr std::string_view nul_in_path_text = "path contains a NUL character";

// The system takes a path up to its first NUL, which would name another file than the one given.
inline bool holds_nul(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos;
}

inline tl::unexpected<std::string> nul_in_path() { return fail(std::string(nul_in_path_text)); }

}  // namespace ulvetra::platform_detail
