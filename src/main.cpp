// Entry point of the Ulvetra desktop host.
#include <cstdlib>

#include "app/host_handlers.h"
#include "app/host_settings.h"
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
  auto ran = shell::run_app(app::host_settings(), std::move(menu), app::host_handlers());
  if (!ran) {
    log::err("[ERREUR] Échec de l'exécution de l'application : " + ran.error());
    return 1;
  }
  // The startup task or a command may still be running; the process ends with them, before any
  // static destructor.
  std::_Exit(*ran);
}
