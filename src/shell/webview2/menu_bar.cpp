/*
 * Builds a window's Win32 menu bar from the catalogue's entries and records which command id
 * belongs to which entry. One recursive walk fills the bar and its submenus, and the MenuCommands
 * it shares both numbers the commands and lets a later WM_COMMAND be traced back to its entry.
 */
#include "menu_bar.h"

#include "platform/windows/wide.h"

namespace ulvetra::shell::webview2 {

namespace {

// A label shown as written: '&' would otherwise mark a mnemonic and vanish.
std::wstring literal_label(const std::string& label) {
  std::wstring out;
  for (wchar_t c : windows::to_wide(label)) {
    // "R&D" becomes "R&&D", which Windows draws as "R&D".
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

void append_entries(HMENU menu, const std::vector<MenuEntry>& entries, MenuCommands& ids) {
  for (const MenuEntry& entry : entries) {
    // Ids follow the count of commands already in both maps, so they stay unique across submenus:
    // with two items and one native entry recorded, the next is 1003. Separators and submenus use
    // up none.
    const UINT next = first_menu_command + static_cast<UINT>(ids.items.size() + ids.natives.size());
    switch (entry.kind) {
      case MenuEntry::Kind::item:
        ids.items[next] = entry.id;
        AppendMenuW(menu, MF_STRING, next, literal_label(entry.label).c_str());
        break;
      case MenuEntry::Kind::separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuEntry::Kind::native:
        ids.natives[next] = entry.native;
        {
          // The menu's own language when the catalogue names the entry; the accelerator as Windows shows it.
          std::wstring label = native_label(entry.native);
          // The built-in label is kept from its tab on, so each text of native_label must hold a
          // tab.
          if (!entry.label.empty()) label = literal_label(entry.label) + label.substr(label.find(L'\t'));
          AppendMenuW(menu, MF_STRING, next, label.c_str());
        }
        break;
      case MenuEntry::Kind::submenu: {
        HMENU sub = CreatePopupMenu();
        append_entries(sub, entry.entries, ids);
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), literal_label(entry.label).c_str());
        break;
      }
    }
  }
}

}  // namespace

std::wstring native_label(NativeItem which) {
  switch (which) {
    case NativeItem::cut:
      return L"Cu&t\tCtrl+X";
    case NativeItem::copy:
      return L"&Copy\tCtrl+C";
    case NativeItem::paste:
      return L"&Paste\tCtrl+V";
    case NativeItem::select_all:
      return L"Select &All\tCtrl+A";
  }
  return L"";
}

HMENU build_menu_bar(const Menu& menu, MenuCommands& ids) {
  if (menu.empty()) return nullptr;
  HMENU bar = CreateMenu();
  append_entries(bar, menu, ids);
  return bar;
}

}  // namespace ulvetra::shell::webview2
