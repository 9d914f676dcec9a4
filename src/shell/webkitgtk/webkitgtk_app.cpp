#include "shell/webkitgtk_app.h"

#include <gtk/gtk.h>

#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/session_signals.h"
#include "shell/webkitgtk/ui_thread.h"

namespace ulvetra::shell {

Result<int> run_webkitgtk_app(const Settings& settings, Menu menu, Handlers handlers) {
  g_set_prgname(settings.identity.product_name.c_str());
  g_set_application_name(settings.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  webkitgtk::mark_ui_thread();
  if (const auto& icon = settings.icon;
      icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4);
    gtk_window_set_default_icon(image);
    g_object_unref(image);
    g_bytes_unref(pixels);
  }

  auto file_urls = functions::FileUrls::with_fresh_capability();
  if (!file_urls) return fail("no capability for the local-file URLs: " + file_urls.error());
  auto setup = std::move(handlers.setup);
  // Never destroyed: when the loop ends the process ends, while the command thread or the startup
  // task may still be using the application's state.
  auto& app = *new webkitgtk::GtkApp(settings, std::move(menu), std::move(handlers), std::move(*file_urls));
  // Before the setup hook, so that a signal sent while it runs is not lost.
  webkitgtk::watch_session_signals([&app](int signal_number) { app.end_session(signal_number); });
  for (const auto& config : settings.windows) {
    if (auto created = app.create_window(config); !created) return fail(created.error());
  }
  if (setup) {
    if (auto ready = setup(app); !ready) return fail(ready.error());
  }
  app.schedule_hidden_loads();
  gtk_main();
  return app.exit_code();
}

}  // namespace ulvetra::shell
