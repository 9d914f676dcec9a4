#pragma once
// Where the configuration store keeps its copies, computed afresh on every call.
#include <filesystem>
#include <optional>
#include <string>

#include "settings/edition_profile.h"

namespace ulvetra::settings {

// "LOCALAPPDATA", else "APPDATA", each when set and valid UTF-8; then $XDG_DATA_HOME, then
// $HOME/.local/share (the per-user data folder on POSIX); "." when none is usable.
std::filesystem::path config_base_folder();
// The base folder joined with the edition's `appdata_subdir` and "config.json".
std::filesystem::path config_file_path(const EditionManifest& edition);
// The first bundle candidate below `install_dir` that exists; nullopt when none does.
std::optional<std::filesystem::path> find_config_bundle(const std::filesystem::path& install_dir);

}  // namespace ulvetra::settings
