/*
 * Ends the server and the application through the supervisor looked up in the application state at
 * each call, so a call made before setup registers it finds nothing to stop.
 */
#include "app/backend_shutdown.h"

#include "platform/log.h"

namespace ulvetra::app {

backend::SupervisorHandle supervisor_of(shell::App& app) {
  auto handle = app.state().try_get<backend::SupervisorHandle>();
  return handle ? *handle : nullptr;
}

void shutdown_backend(shell::App& app) {
  if (auto supervisor = supervisor_of(app)) {
    supervisor->stop();
  } else {
    log::out("[App] Fermeture demandée - arrêt du backend...");
  }
}

void end_after_failed_start(shell::App& app) {
  auto supervisor = supervisor_of(app);
  // After the handover the main window is in charge, so the splash closing must not end anything.
  if (supervisor && supervisor->handed_over()) return;
  shutdown_backend(app);
  app.quit(0);
}

}  // namespace ulvetra::app
