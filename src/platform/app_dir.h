#pragma once
#include <filesystem>
#include <optional>

namespace ulvetra {

// Path of the running executable, when the system can give it.
std::optional<std::filesystem::path> executable_path();
// Folder of the running executable; nullopt when the path or its parent cannot be had.
std::optional<std::filesystem::path> executable_dir();
// The application directory: the executable's folder, "." when it cannot be had.
std::filesystem::path application_directory();

}  // namespace ulvetra
