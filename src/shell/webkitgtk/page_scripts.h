#pragma once
// The page-side scripts: the page's window.ulvetraHost and the engine's bridge behind it.
#include <string_view>

namespace ulvetra::shell::webkitgtk {

extern const std::string_view page_api_script;  // page world
extern const std::string_view bridge_script;    // the bridge's isolated world

}  // namespace ulvetra::shell::webkitgtk
