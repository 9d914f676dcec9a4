#pragma once
// The quoted form of a path used in log lines and error texts.
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvetra {

// The text between double quotes, with backslash, double quote and control characters escaped
// by a backslash (\n, \r, \t, \0, else \u{hex}).
std::string quoted_text(std::string_view text);
std::string quoted_path(const std::filesystem::path& path);

}  // namespace ulvetra
