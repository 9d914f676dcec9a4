// Writes edition_manifest.json for one edition of the known-editions catalogue, the way an
// installer places it beside the host:  ulvetra_edition_manifest <edition id> <output file>
// Members the catalogue does not hold take the default profile's values.
#include <fstream>
#include <iostream>
#include <string>

#include "platform/json.h"
#include "settings/edition_profile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ulvetra_edition_manifest <edition id> <output file>\n";
    return 2;
  }
  const std::string wanted = argv[1];
  const auto defaults = ulvetra::settings::default_edition();
  for (const auto& edition : ulvetra::settings::known_editions()) {
    if (edition.id != wanted) continue;
    ulvetra::Json manifest = ulvetra::Json::object();
    manifest["id"] = edition.id;
    manifest["display_name"] = edition.display_name;
    manifest["short_name"] = edition.display_name;
    manifest["backend_name"] = defaults.backend_name;
    manifest["appdata_subdir"] = defaults.appdata_subdir;
    manifest["hkcu_key"] = defaults.hkcu_key;
    manifest["install_dir"] = defaults.install_dir;
    manifest["family"] = edition.family;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << '\n';
    return out.good() ? 0 : 1;
  }
  std::cerr << "ulvetra_edition_manifest: no edition \"" << wanted << "\"; known:";
  for (const auto& edition : ulvetra::settings::known_editions()) std::cerr << ' ' << edition.id;
  std::cerr << '\n';
  return 2;
}
