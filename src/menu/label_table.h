#pragma once
// The French and English texts of the menu's titles and items, looked up by label key.
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace ulvetra::menu {

enum class Language { french, english };

// "en" exactly selects English; every other code ("fr", "", "EN", "de") selects French.
Language language_from_code(std::string_view code);

// The key's text in the given language, or the key itself when the table has no such key.
std::string label_for(std::string_view key, Language language);

// The label of one of the shell's predefined edit entries (Cut, Copy, Paste, Select All), so
// that they speak the menu's language rather than the desktop's.
std::string native_item_label(shell::NativeItem which, Language language);

}  // namespace ulvetra::menu
