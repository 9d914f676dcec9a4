#pragma once
// Every download of every page goes through the host: the admitted page's own downloads are
// saved where the user chooses in a save dialog, modal to the window; all others never start.
#include <webkit2/webkit2.h>

namespace ulvetra::shell::webkitgtk {

class GtkApp;

// UI thread, once, before any page loads.
void handle_downloads(GtkApp& app);

// A frame's answer that would be saved as a file is not taken at all (the view's own policy), and
// a click on a link with `download` in a frame does nothing (a script of the host's own world in
// every frame but the top one).
void refuse_frame_downloads(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace ulvetra::shell::webkitgtk
