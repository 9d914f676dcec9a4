#include "settings/config_locations.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace ulvetra::settings {
namespace {

constexpr std::string_view kConfigFileName = "config.json";

// The bundle candidates, relative to the executable's folder, in the order they are tried.
const std::array<std::initializer_list<std::string_view>, 4> kBundleCandidates = {{
    {"config.json"},
    {"config", "config.json"},
    {"resources", "config.json"},
    {"resources", "config", "config.json"},
}};

#ifndef _WIN32
// XDG folders count only when absolute; an empty or relative value is ignored.
std::optional<std::filesystem::path> absolute_env_folder(const char* name) {
  auto value = env_var(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return path_from_utf8(*value);
}
#endif

}  // namespace

std::filesystem::path config_base_folder() {
  if (auto local = env_var("LOCALAPPDATA")) return path_from_utf8(*local);
  if (auto roaming = env_var("APPDATA")) return path_from_utf8(*roaming);
#ifndef _WIN32
  // A Linux desktop has no LOCALAPPDATA: the XDG data folder stands in for it.
  if (auto data_home = absolute_env_folder("XDG_DATA_HOME")) return *data_home;
  if (auto home = absolute_env_folder("HOME")) return *home / ".local" / "share";
#endif
  return ".";
}

std::filesystem::path config_file_path(const EditionManifest& edition) {
  return config_base_folder() / path_from_utf8(edition.appdata_subdir) / kConfigFileName;
}

std::optional<std::filesystem::path> find_config_bundle(const std::filesystem::path& install_dir) {
  for (const auto& parts : kBundleCandidates) {
    auto candidate = install_dir;
    for (auto part : parts) candidate /= part;
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ulvetra::settings
