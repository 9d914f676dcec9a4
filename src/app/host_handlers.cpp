#include "app/host_handlers.h"

#include "app/backend_shutdown.h"
#include "app/setup_hook.h"
#include "app/window_events.h"
#include "commands/dispatcher.h"
#include "menu/menu_event.h"
#include "platform/log.h"

namespace ulvetra::app {

shell::Handlers host_handlers(backend::SupervisorHandle supervisor) {
  return {
      .setup = [supervisor](shell::App& app) { return run_setup_hook(app, supervisor); },
      .window_event = [](shell::App& app, shell::Window& window,
                         const shell::WindowEvent& event) { handle_window_event(app, window, event); },
      .menu_event =
          [](shell::App& app, shell::Window& window, const std::string& item_id) {
            menu::handle_menu_event(window, item_id, [&app] {
              shutdown_backend(app);
              app.quit(0);  // the loop ends after this click; nothing waits for the web processes
            });
          },
      .command = commands::command_handler({}),
      // A log-out, a hang-up or Ctrl+C: the server is stopped as a window close stops it.
      .end_session =
          [](shell::App& app, int signal_number) {
            shutdown_backend(app);
            app.quit(128 + signal_number);
          },
      // Each server page that loads in the main window: still our server behind the port?
      .admit_remote_page =
          [](shell::App& app, shell::Window&, const std::string& uri) {
            auto owner = supervisor_of(app);
            if (!owner) return false;
            auto peer = owner->check_peer();
            if (!peer) log::err("[ERREUR] Page refusée " + uri + " : " + backend::relay_text(peer.error()));
            return peer.has_value();
          },
  };
}

}  // namespace ulvetra::app
