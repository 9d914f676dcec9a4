#pragma once
// The native menu bar of a window: the catalogue's submenus, items and separators, and the
// predefined edit entries, with the command ids that WM_COMMAND reports.
#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace ulvetra::shell::webview2 {

struct MenuCommands {
  std::map<UINT, std::string> items;   // command id -> the item id a click reports
  std::map<UINT, NativeItem> natives;  // command id -> the edit entry
};

// The first command id of custom items; ids below it are left to the system.
inline constexpr UINT first_menu_command = 1000;

// A menu bar for the entries, null for an empty menu; the commands it holds are added to ids.
HMENU build_menu_bar(const Menu& menu, MenuCommands& ids);
// The label of an edit entry, with its mnemonic and shortcut.
std::wstring native_label(NativeItem which);

}  // namespace ulvetra::shell::webview2
