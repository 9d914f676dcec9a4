/*
 * Routes each event by window label: losing the splash window ends the start, a close request on
 * the main window shuts the backend down, and its destroyed and focus events are only logged.
 * Other windows are ignored.
 */
#include "app/window_events.h"

#include <string>

#include "app/host_settings.h"
#include "app/setup_hook.h"
#include "platform/log.h"
#include "platform/time.h"

namespace ulvetra::app {

void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() == splash_label) {
    if (event.kind == shell::WindowEventKind::destroyed) end_after_failed_start(app);
    return;
  }
  if (window.label() != main_label) return;
  // Read before the switch, so the logged time is the arrival, not the end of the shutdown.
  const std::string stamp = std::to_string(system_time_100ns());
  switch (event.kind) {
    case shell::WindowEventKind::close_requested:
      log::err("[Diagnostic] CloseRequested recu a " + stamp);
      shutdown_backend(app);
      break;
    case shell::WindowEventKind::destroyed:
      log::err("[Diagnostic] Destroyed recu a " + stamp);
      break;
    case shell::WindowEventKind::focus_changed:
      log::err(std::string("[Diagnostic] Focused=") + (event.focused ? "true" : "false") + " a " + stamp);
      break;
    case shell::WindowEventKind::other:
      break;
  }
}

}  // namespace ulvetra::app
