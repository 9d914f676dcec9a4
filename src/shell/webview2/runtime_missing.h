#pragma once
// What the user is told when the host cannot find the WebView2 Runtime: a GUI program has no
// console, so a message box says it, in the configured language.
#include <string>

namespace ulvetra::shell::webview2 {

struct RuntimeMissingText {
  std::string title;
  std::string text;
};

// "fr" and "en"; any other language gets the French text, the host's default.
RuntimeMissingText runtime_missing_text(const std::string& language);

}  // namespace ulvetra::shell::webview2
