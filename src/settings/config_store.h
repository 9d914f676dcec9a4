#pragma once
// The per-user configuration: registry mirror, config.json, first-launch bundle, defaults.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "settings/edition_profile.h"

namespace ulvetra::settings {

struct AppConfig {
  std::string language = "fr";
  std::string network_mode = "standard";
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
