#pragma once
// What the web view keeps from one run to the next, and how its web process is confined.
#include <webkit2/webkit2.h>

namespace ulvetra::shell::webkitgtk {

// Removes every service worker's registration and the Cache Storage the pages left, and waits
// for it: a worker must not answer the next page. Cookies, local storage and IndexedDB stay.
// UI thread, before any page loads.
void remove_service_workers(WebKitWebContext* context);

// Confines the web process in WebKit's sandbox when bubblewrap and xdg-dbus-proxy can run here;
// otherwise the web process runs as it is and one "[Diagnostic]" line says why. Before any web
// process starts.
void confine_web_process(WebKitWebContext* context);

}  // namespace ulvetra::shell::webkitgtk
