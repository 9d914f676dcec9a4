#include "app/host_handlers.h"

#include <cstdlib>

#include "app/backend_shutdown.h"
#include "app/setup_hook.h"
#include "app/window_events.h"
#include "backend/server_peer.h"
#include "backend/shared_state.h"
#include "commands/dispatcher.h"
#include "menu/menu_event.h"
#include "platform/log.h"

namespace ulvetra::app {

namespace {

int server_tree(shell::App& app) {
  auto slot = app.state().try_get<backend::BackendSlotHandle>();
  return slot && *slot ? (*slot)->server_tree.load() : -1;
}

Status server_trusted(shell::App& app) {
  if (auto peer = backend::verify_server_peer(server_tree(app)); !peer)
    return fail(backend::relay_text(peer.error()));
  return {};
}

commands::CommandContext command_context() {
  commands::CommandContext context;
  context.shutdown_backend = [](shell::App& app) { shutdown_backend(app); };
  context.verify_server = server_trusted;
  return context;
}

}  // namespace

shell::Handlers host_handlers() {
  return {
      .setup = run_setup_hook,
      .window_event = [](shell::App& app, shell::Window& window,
                         const shell::WindowEvent& event) { handle_window_event(app, window, event); },
      .menu_event =
          [](shell::App& app, shell::Window& window, const std::string& item_id) {
            menu::handle_menu_event(window, item_id, [&app] {
              shutdown_backend(app);
              std::_Exit(0);  // at once: the web processes and the startup task are not waited for
            });
          },
      .command = commands::command_handler(command_context()),
      // A log-out, a hang-up or Ctrl+C: the server is stopped as a window close stops it.
      .end_session =
          [](shell::App& app, int signal_number) {
            shutdown_backend(app);
            app.quit(128 + signal_number);
          },
      // Each server page that loads in the main window: still our server behind the port?
      .admit_remote_page =
          [](shell::App& app, shell::Window&, const std::string& uri) {
            auto trusted = server_trusted(app);
            if (!trusted) log::err("[ERREUR] Page refusée " + uri + " : " + trusted.error());
            return trusted.has_value();
          },
  };
}

}  // namespace ulvetra::app
