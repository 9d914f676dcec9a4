#pragma once
// The application menu: every menu, item and separator, labelled in the configured language and
// gated by the edition's features.
#include <string>
#include <string_view>

#include "settings/edition_profile.h"
#include "shell/shell.h"

namespace ulvetra::menu {

struct BuildMenuOptions {
  std::string edition_id = settings::current_edition().id;
};

// The top-level menu (a list of submenus) for the language code; "en" exactly is English.
shell::Menu build_menu(std::string_view language, const BuildMenuOptions& options = {});

}  // namespace ulvetra::menu
