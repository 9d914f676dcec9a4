// The known-editions catalogue and the three edition commands the pages call.
#include "settings/edition_profile.h"

namespace ulvetra::settings {
namespace {

// clang-format off
constexpr KnownEdition kKnownEditions[] = {
    // id                   display_name          family        accent_color_hex
    {"ulvetra",             "Ulvetra",            "generalist", "#0F3474"},
    {"ulvetra_essential",   "Ulvetra Essential",  "free",       "#3B6BC7"},
    {"brelvan",             "Brelvan",            "vertical",   "#A0522D"},
    {"castivo",             "Castivo",            "vertical",   "#2C3E50"},
    {"dornelia",            "Dornelia",           "vertical",   "#2D5F3F"},
    {"fennova",             "Fennova",            "vertical",   "#16A085"},
    {"gravik",              "Gravik",             "vertical",   "#7C1F2E"},
};
// clang-format on

// The edition in force always reports this colour, whatever the edition.
constexpr std::string_view kCurrentEditionAccent = "#0F3474";

// French text handed back as the error by switch_edition below; the edition is read from the
// manifest at startup and is not changed by a command.
constexpr std::string_view kSwitchEditionRefused = "switch_edition non disponible en mode release";

}  // namespace

// The span views a table with static storage, so it and the string views inside it stay valid for
// the whole process.
std::span<const KnownEdition> known_editions() { return kKnownEditions; }

// Both edition commands build their objects here, so a list entry and the current edition carry
// the same five keys.
Json to_json(const EditionInfo& info) {
  Json object = Json::object();
  object["id"] = info.id;
  object["display_name"] = info.display_name;
  object["family"] = info.family;
  object["accent_color_hex"] = info.accent_color_hex;
  object["is_current"] = info.is_current;
  return object;
}

// The current row is found by exact id: with "brelvan" in force only the third entry has
// is_current true. A manifest whose id is not in the table leaves it false in every entry.
Json list_known_editions(const EditionManifest& current) {
  Json editions = Json::array();
  for (const auto& row : kKnownEditions) {
    editions.push_back(to_json(EditionInfo{
        .id = std::string(row.id),
        .display_name = std::string(row.display_name),
        .family = std::string(row.family),
        .accent_color_hex = std::string(row.accent_color_hex),
        .is_current = row.id == current.id,
    }));
  }
  return editions;
}

// Names and family come from the manifest, not from the catalogue row, so an edition the catalogue
// does not know is still described.
Json current_edition_info(const EditionManifest& current) {
  return to_json(EditionInfo{
      .id = current.id,
      .display_name = current.display_name,
      .family = current.family,
      .accent_color_hex = std::string(kCurrentEditionAccent),
      .is_current = true,
  });
}

// The id is not looked at: every call returns the error and changes nothing.
Result<Json> switch_edition(const std::string& /*edition_id*/) {
  return fail(std::string(kSwitchEditionRefused));
}

}  // namespace ulvetra::settings
