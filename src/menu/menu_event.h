#pragma once
// What a click on a custom menu item does: a log line, then a fixed script in the clicked window.
#include <functional>
#include <string>

#include "shell/shell.h"

namespace ulvetra::menu {

// Prints "Menu: " and the item's log text, then queues the item's page script in window; the
// quit item runs `quit` instead (the host passes the backend shutdown followed by exit code 0).
// An id outside the action table does nothing at all.
void handle_menu_event(shell::Window& window, const std::string& item_id, const std::function<void()>& quit);

}  // namespace ulvetra::menu
