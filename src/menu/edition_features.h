#pragma once
// Which features each edition offers; the menu shows or hides whole menus by them.
#include <string>
#include <string_view>

#include "settings/edition_profile.h"

namespace ulvetra::menu {

// Whether the edition offers the feature. Edition ids compare exactly; an id missing from the
// feature table has every feature.
bool edition_has_feature(std::string_view feature,
                         std::string_view edition_id = settings::current_edition().id);

}  // namespace ulvetra::menu
