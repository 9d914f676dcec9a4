#pragma once
// Paths and the UTF-8 texts of the host (settings, page arguments, log lines). A plain
// std::string converts through the system's narrow code page on Windows; these never do.
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvetra {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ulvetra
