#pragma once
// The per-user configuration: registry mirror, config.json, first-launch bundle, defaults.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "settings/edition_profile.h"

namespace ulvetra::settings {

// What the store writes when no copy of the configuration yields a record.
inline constexpr std::string_view default_language = "fr";
inline constexpr std::string_view default_network_mode = "standard";

struct AppConfig {
  std::string language{default_language};
  std::string network_mode{default_network_mode};
};

// Where the store looks; the defaults are the running host's.
struct ConfigOptions {
  const EditionManifest* edition = nullptr;  // nullptr: current_edition()
  // Folder of the bundle candidates; nullopt here means the executable's folder.
  std::optional<std::filesystem::path> bundle_dir;
};

AppConfig load_config(const ConfigOptions& options = {});
Status save_config(const AppConfig& config, const ConfigOptions& options = {});

}  // namespace ulvetra::settings
