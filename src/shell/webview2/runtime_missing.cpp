/*
 * Picks the title and body of the message shown when the WebView2 Runtime is absent, by language
 * code.
 */
#include "runtime_missing.h"

namespace ulvetra::shell::webview2 {

RuntimeMissingText runtime_missing_text(const std::string& language) {
  // The match is exact, so "EN" or "en-GB" gets the French text too.
  if (language == "en") {
    return {"Ulvetra - WebView2 Runtime needed",
            "Ulvetra needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.\n\n"
            "Install the WebView2 Runtime from Microsoft, then start Ulvetra again."};
  }
  return {"Ulvetra - Runtime WebView2 requis",
          "Ulvetra a besoin du Runtime Microsoft Edge WebView2, qui est introuvable sur cet ordinateur.\n\n"
          "Installez le Runtime WebView2 de Microsoft, puis relancez Ulvetra."};
}

}  // namespace ulvetra::shell::webview2
