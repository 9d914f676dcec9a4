#pragma once
// The edition profile (edition_manifest.json beside the executable), its built-in default and the
// known-editions catalogue.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::settings {

struct EditionManifest {
  std::string id;
  std::string display_name;
  std::string short_name;
  std::string backend_name;
  std::string appdata_subdir;
  std::string hkcu_key;
  std::string install_dir;
  std::string family;
};

struct EditionInfo {
  std::string id;
  std::string display_name;
  std::string family;
  std::string accent_color_hex;
  bool is_current = false;
};

struct KnownEdition {
  std::string_view id;
  std::string_view display_name;
  std::string_view family;
  std::string_view accent_color_hex;
};

EditionManifest default_edition();
// Decodes a manifest document: required, defaulted and rejected members.
Result<EditionManifest> parse_edition_manifest(std::string_view text);
// The load with its log lines, from the given executable folder (nullopt: cannot be had).
EditionManifest load_edition_profile(const std::optional<std::filesystem::path>& exe_dir);
// The current edition profile: loaded once per process on first use; callers during the load
// wait for it.
const EditionManifest& current_edition();

std::span<const KnownEdition> known_editions();
Json to_json(const EditionInfo& info);

// Bodies of the three edition commands.
Json list_known_editions(const EditionManifest& current = current_edition());
Json current_edition_info(const EditionManifest& current = current_edition());
Result<Json> switch_edition(const std::string& edition_id);

}  // namespace ulvetra::settings
