// The edition profile: edition_manifest.json beside the executable, or the built-in default.
#include "settings/edition_profile.h"

#include "platform/app_dir.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace ulvetra::settings {
namespace {

constexpr std::string_view kManifestFileName = "edition_manifest.json";

// A member that must hold a string when present; without a fallback it is required.
Status read_string_member(const Json& object, const char* key, std::optional<std::string_view> fallback,
                          std::string& field) {
  // A key holding JSON null counts as present, so it fails the string test below instead of taking
  // the fallback.
  auto it = object.find(key);
  if (it == object.end()) {
    // A fallback of "" is still a fallback: only nullopt makes the key required. A missing
    // "family" gives an empty string, a missing "id" an error.
    if (!fallback) return fail(std::string("missing field `") + key + "`");
    field = std::string(*fallback);
    return {};
  }
  if (!it->is_string()) return fail(json_type_error(*it, "a string"));
  field = it->get<std::string>();
  return {};
}

// Pairs a JSON key with the struct field it fills, so that one loop can read the whole manifest; a
// new manifest field needs a row in the table below to be read.
struct ManifestMember {
  const char* key;
  std::string EditionManifest::*field;
  std::optional<std::string_view> fallback;  // nullopt: the key is required
};

// The manifest's members in record order, with the value a missing key takes.
const ManifestMember kManifestMembers[] = {
    {"id", &EditionManifest::id, std::nullopt},
    {"display_name", &EditionManifest::display_name, std::nullopt},
    {"short_name", &EditionManifest::short_name, ""},
    {"backend_name", &EditionManifest::backend_name, "ulvetra_backend"},
    {"appdata_subdir", &EditionManifest::appdata_subdir, "Ulvetra"},
    {"hkcu_key", &EditionManifest::hkcu_key, "Software\\Ulvetra"},
    {"install_dir", &EditionManifest::install_dir, "Ulvetra"},
    {"family", &EditionManifest::family, ""},
};

}  // namespace

// Used whole, when no manifest can be used. It is not the same as the per-key fallbacks above:
// those leave short_name and family empty, while here they are "Ulvetra" and "generalist".
EditionManifest default_edition() {
  return EditionManifest{
      .id = "ulvetra",
      .display_name = "Ulvetra",
      .short_name = "Ulvetra",
      .backend_name = "ulvetra_backend",
      .appdata_subdir = "Ulvetra",
      .hkcu_key = "Software\\Ulvetra",
      .install_dir = "Ulvetra",
      .family = "generalist",
  };
}

// Members are read in table order and the first bad one ends the parse: {"id":"x"} fails with
// missing field `display_name`. Keys outside the table are ignored.
Result<EditionManifest> parse_edition_manifest(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail(json_type_error(*document, "struct EditionManifest"));
  EditionManifest manifest;
  for (const auto& member : kManifestMembers) {
    auto read = read_string_member(*document, member.key, member.fallback, manifest.*member.field);
    if (!read) return fail(read.error());
  }
  return manifest;
}

// Has no error result: a missing, unreadable or malformed manifest is logged and answered with the
// complete default edition, never with a partly filled one.
EditionManifest load_edition_profile(const std::optional<std::filesystem::path>& exe_dir) {
  // An unknown executable folder becomes an empty path, which the next test handles together with
  // a file that does not exist.
  auto path = exe_dir ? std::optional(*exe_dir / kManifestFileName) : std::nullopt;
  if (!path || !path_exists(*path)) {
    log::err("[Edition] edition_manifest.json introuvable, fallback sur Ulvetra par defaut");
    return default_edition();
  }
  auto text = read_text_file(*path, settings_file_limits);
  if (!text) {
    log::err("[Edition] Lecture " + path->string() + " impossible : " + text.error() + ", fallback Ulvetra");
    return default_edition();
  }
  auto manifest = parse_edition_manifest(*text);
  if (!manifest) {
    log::err("[Edition] Parsing JSON echoue : " + manifest.error() + ", fallback Ulvetra");
    return default_edition();
  }
  log::out("[Edition] Profil charge : " + manifest->display_name + " (" + manifest->id + ")");
  return std::move(*manifest);
}

// The reference stays valid until static destruction at exit, so callers may keep it while the
// program runs. A manifest edited after the first call has no effect until the next start.
const EditionManifest& current_edition() {
  // A function-local static: the first caller loads, callers during the load wait for it.
  static const EditionManifest profile = load_edition_profile(executable_dir());
  return profile;
}

}  // namespace ulvetra::settings
