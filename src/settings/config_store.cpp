// The configuration store: registry mirror, then config.json, then the first-launch bundle,
// then the defaults; every load reads the copies afresh, every save writes them again.
#include "settings/config_store.h"

#include "platform/app_dir.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path_text.h"
#include "platform/registry.h"
#include "settings/config_file_format.h"
#include "settings/config_locations.h"

namespace ulvetra::settings {
namespace {

constexpr std::string_view kLanguageValue = "Language";
constexpr std::string_view kNetworkModeValue = "NetworkMode";

const EditionManifest& edition_of(const ConfigOptions& options) {
  return options.edition != nullptr ? *options.edition : current_edition();
}

std::optional<AppConfig> read_config_file(const std::filesystem::path& path) {
  auto text = read_text_file(path, settings_file_limits);
  if (!text) return std::nullopt;
  auto config = parse_config(*text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::optional<AppConfig> from_registry(const EditionManifest& edition, const std::filesystem::path& file) {
  auto key = registry::Key::open_current_user(edition.hkcu_key);
  if (!key) return std::nullopt;
  auto language = key->read_string(kLanguageValue);
  if (!language) return std::nullopt;
  auto network_mode = key->read_string(kNetworkModeValue);
  key->close();
  if (!network_mode) {
    // Without "NetworkMode" the file's mode is kept rather than lost when the file is rewritten.
    auto stored = read_config_file(file);
    network_mode = stored ? stored->network_mode : std::string(default_network_mode);
  }
  return AppConfig{.language = std::move(*language), .network_mode = std::move(*network_mode)};
}

std::optional<AppConfig> from_bundle(const ConfigOptions& options, const std::filesystem::path& file) {
  auto install_dir = options.bundle_dir ? options.bundle_dir : executable_dir();
  if (!install_dir) return std::nullopt;
  auto bundle = find_config_bundle(*install_dir);
  if (!bundle) return std::nullopt;
  log::out("[Config] Config bundle trouvee: " + path_to_utf8(*bundle));
  auto text = read_text_file(*bundle, settings_file_limits);
  if (!text) return std::nullopt;
  auto config = parse_config(*text);
  if (!config) return std::nullopt;
  log::out("[Config] Premier lancement - config bundle (" + config->language + ")");
  // Both steps are best effort: the bundle's record is returned either way.
  (void)make_directories(file.parent_path());
  (void)write_file_atomic(file, *text);
  return std::move(*config);
}

void mirror_language(const EditionManifest& edition, const std::string& language) {
  auto key = registry::Key::create_current_user(edition.hkcu_key);
  if (!key) return;
  (void)key->set_string(kLanguageValue, language);
}

}  // namespace

AppConfig load_config(const ConfigOptions& options) {
  const EditionManifest& edition = edition_of(options);
  auto file = config_file_path(edition);

  if (auto config = from_registry(edition, file)) {
    log::out("[Config] Loaded from registry: language=" + config->language);
    (void)save_config(*config, options);
    return std::move(*config);
  }
  if (auto config = read_config_file(file)) {
    log::out("[Config] Loaded language: " + config->language);
    return std::move(*config);
  }
  if (auto config = from_bundle(options, file)) return std::move(*config);

  log::out("[Config] Aucun config.json, creation du defaut (" + std::string(default_language) + ")");
  const AppConfig defaults{};
  (void)save_config(defaults, options);
  return defaults;
}

Status save_config(const AppConfig& config, const ConfigOptions& options) {
  const EditionManifest& edition = edition_of(options);
  auto file = config_file_path(edition);
  if (file.has_parent_path()) {
    if (auto made = make_directories(file.parent_path()); !made)
      return fail("Failed to create config directory: " + made.error());
  }
  auto text = serialize_config(config);
  if (!text) return fail("Failed to serialize config: " + text.error());
  // Replaced atomically where no other program holds it open, so a crash or a full disk never
  // leaves a truncated file; a file that already holds these bytes (every load from the registry
  // saves) is left as it is, which spares a flush to disk on each such load.
  if (auto current = read_file_bytes(file, settings_file_limits); !current || *current != *text) {
    if (auto written = write_settings_file(file, *text); !written)
      return fail("Failed to write config: " + written.error());
  }
  mirror_language(edition, config.language);
  log::out("[Config] Saved language: " + config.language);
  return {};
}

}  // namespace ulvetra::settings
