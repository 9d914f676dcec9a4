#include "shell/webkitgtk_app.h"

#include <gtk/gtk.h>

#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/ui_thread.h"

namespace ulvetra::shell {

Status run_webkitgtk_app(const Settings& settings, Menu menu, Handlers handlers) {
  g_set_prgname(settings.identity.product_name.c_str());
  g_set_application_name(settings.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  webkitgtk::mark_ui_thread();

  auto setup = std::move(handlers.setup);
  webkitgtk::GtkApp app(settings, std::move(menu), std::move(handlers));
  for (const auto& config : settings.windows) {
    if (auto created = app.create_window(config); !created) return fail(created.error());
  }
  if (setup) {
    if (auto ready = setup(app); !ready) return ready;
  }
  app.schedule_hidden_loads();
  gtk_main();
  return {};
}

}  // namespace ulvetra::shell
