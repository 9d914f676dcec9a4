#pragma once
// The page-side scripts: the page's window.ulvetraHost and the engine's bridge behind it.
#include <string_view>

namespace ulvetra::shell::webview2 {

extern const std::string_view page_api_script;
extern const std::string_view bridge_script;

}  // namespace ulvetra::shell::webview2
