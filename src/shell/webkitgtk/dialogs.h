#pragma once
// The dialog group: GTK's dialogs, modal to the page's window and shown without a nested main
// loop, so everything else the UI thread does (a command's answer, an event) goes on meanwhile.
// UI thread; each answers its reply once, when the user has chosen.
#include <gtk/gtk.h>

#include <string>

#include "shell/functions/dialog_options.h"
#include "shell/shell.h"

namespace ulvetra::shell::webkitgtk {

// Open: a path, a list of paths with multiple, or null on cancel. Save: a path or null.
void show_file_dialog(GtkWindow* parent, const functions::FileDialogOptions& options, Reply reply);
// Message: null once closed. Ask and confirm: true for Yes or OK, false otherwise.
void show_message_dialog(GtkWindow* parent, const functions::MessageDialogOptions& options, Reply reply);

}  // namespace ulvetra::shell::webkitgtk
