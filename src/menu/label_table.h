#pragma once
// The French and English texts of the menu's titles and items, looked up by label key.
#include <string>
#include <string_view>

namespace ulvetra::menu {

enum class Language { french, english };

// "en" exactly selects English; every other code ("fr", "", "EN", "de") selects French.
Language language_from_code(std::string_view code);

// The key's text in the given language, or the key itself when the table has no such key.
std::string label_for(std::string_view key, Language language);

}  // namespace ulvetra::menu
