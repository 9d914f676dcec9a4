#pragma once
// Paths of MAX_PATH characters and more: the wide-character file functions take them only in the
// "\\?\" form, which the system no longer normalises, so the path is made whole first.
#include <filesystem>
#include <string>

namespace ulvetra::windows {

// The path as given when it is short enough for every file function (CreateDirectoryW stops at
// MAX_PATH - 12), otherwise its full form behind "\\?\" ("\\?\UNC\" for a share).
std::wstring extended_path(const std::filesystem::path& path);

}  // namespace ulvetra::windows
