#pragma once
// Renders the host's menu tree as a GTK menu bar.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace ulvetra::shell::webkitgtk {

// Builds a menu bar for one window. Custom items report their id through on_click; the native
// Cut, Copy, Paste and Select All entries run WebKit's editing commands on web_view themselves,
// with their usual shortcuts registered on accel_group, and never reach on_click. The returned
// widget is floating (owned by whoever packs it).
GtkWidget* build_menu_bar(const Menu& menu, std::function<void(const std::string& id)> on_click,
                          GtkAccelGroup* accel_group, WebKitWebView* web_view);

}  // namespace ulvetra::shell::webkitgtk
