// Entry point of the Ulvetra desktop host.
#include <memory>

#include "app/host_handlers.h"
#include "app/host_settings.h"
#include "backend/supervisor.h"
#include "menu/menu_catalogue.h"
#include "platform/log.h"
#include "platform/process.h"
#include "settings/config_store.h"
#include "shell/engine.h"

int main() {
  using namespace ulvetra;
  // A reader of the log that goes away must not end the host, and its server with it.
  ignore_broken_pipes();
  const settings::AppConfig config = settings::load_config();
  log::out("[Startup] Language: " + config.language);
  shell::Menu menu = menu::build_menu(config.language);
  auto supervisor = std::make_shared<backend::Supervisor>();
  auto ran = shell::run_app(app::host_settings(), std::move(menu), app::host_handlers(supervisor));
  // A startup task still probing ends at its next step and the watch with it; the server itself
  // was stopped by the close, the quit item or the session's end.
  supervisor->finish();
  if (!ran) {
    log::err("[ERREUR] Échec de l'exécution de l'application : " + ran.error());
    return 1;
  }
  return *ran;
}
