#pragma once
// What a click on a custom menu item does: a log line, then a fixed script in the clicked window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::menu {

// Prints "Menu: " and the item's log text, then queues the item's page script in window; the
// quit item runs `quit` instead (the host passes the backend shutdown followed by exit code 0).
// An id outside the action table does nothing at all.
void handle_menu_event(shell::Window& window, const std::string& item_id, const std::function<void()>& quit);

// One row of the menu action table as the page sees it: the id, the text after "Menu: ", and the
// script the click runs (empty for the item that ends the host).
struct MenuActionRow {
  std::string_view id;
  std::string_view log_text;
  std::string script;
  bool ends_host = false;
};

// The whole table in menu order, for the tools that document and check the page globals.
std::vector<MenuActionRow> menu_action_table();

}  // namespace ulvetra::menu
