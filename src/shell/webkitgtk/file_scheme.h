#pragma once
// The local-file scheme ("ulvetra-file"): serves a file from disk, and takes a page's bytes for
// one, to the pages the host admits. A request is answered only when its web view shows an
// admitted page now, its URL carries this run's seal of its path, and its Origin, when it has one, is
// that page's own; a POST must carry that Origin. Reads and writes run on the file worker.
typedef struct _WebKitWebContext WebKitWebContext;

namespace ulvetra::shell::webkitgtk {

class GtkApp;

// Registers the scheme on the context as a secure one that takes cross-origin requests.
void register_file_scheme(WebKitWebContext* context, GtkApp& app);

}  // namespace ulvetra::shell::webkitgtk
