/*
 * Forwards the engine-neutral entry point to WebKitGTK, handing over the menu and handlers.
 */
#include "shell/engine.h"

#include "shell/webkitgtk_app.h"

namespace ulvetra::shell {

Result<int> run_app(const Settings& settings, Menu menu, Handlers handlers) {
  return run_webkitgtk_app(settings, std::move(menu), std::move(handlers));
}

}  // namespace ulvetra::shell
