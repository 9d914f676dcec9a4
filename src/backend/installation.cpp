/*
 * Builds the server's file names and folders from the loaded edition and the application
 * directory; the names are put together from backend_name on each call.
 */
#include "backend/installation.h"

#include "backend/contract.h"
#include "platform/app_dir.h"
#include "settings/edition_profile.h"

namespace ulvetra::backend {

std::string Installation::target_triple_file_name() const {
  return backend_name + std::string(contract::target_triple_suffix);
}

std::string Installation::plain_file_name() const {
  return backend_name + std::string(contract::plain_suffix);
}

Installation current_installation() {
  const auto& edition = settings::current_edition();
  return {.app_dir = application_directory(), .backend_name = edition.backend_name, .edition_id = edition.id};
}

// The empty part is handled apart because dir / "" would end in a separator: "app" would become
// "app/".
std::filesystem::path join(const std::filesystem::path& dir, std::string_view relative) {
  // The table's parts are written with '/'; the joined path uses the system's separator.
  return relative.empty() ? dir : dir / std::filesystem::path(relative).make_preferred();
}

}  // namespace ulvetra::backend
