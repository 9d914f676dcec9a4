#pragma once
// UTF-8 and the UTF-16 of the Windows API.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace ulvetra::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);
// nullopt when the text holds an unpaired surrogate, so is not valid Unicode.
std::optional<std::string> to_utf8_strict(std::wstring_view utf16);

}  // namespace ulvetra::windows
