#pragma once
// window.state() and window.monitors(): what GTK and GDK say of a window and of the screens, in
// physical pixels (GDK's logical pixels times the scale factor). UI thread.
#include <gtk/gtk.h>

#include "platform/json.h"

namespace ulvetra::shell::webkitgtk {

// page: the widget that shows the page, whose size is the window's inner size.
Json window_state(GtkWindow* window, GtkWidget* page);
Json monitors_of(GtkWidget* window);

}  // namespace ulvetra::shell::webkitgtk
