/*
 * Prepares everything the startup task needs, then starts it: configuration, splash window, main
 * window, supervisor and token, in that order. Each step that can fail returns its error at once,
 * so the task never starts with a missing window or token.
 */
#include "app/setup_hook.h"

#include "app/host_settings.h"
#include "backend/security_token.h"
#include "backend/startup_sequence.h"
#include "platform/log.h"
#include "settings/config_store.h"

namespace ulvetra::app {

shell::WindowConfig splash_window_config(const settings::EditionManifest& edition,
                                         const std::string& language) {
  // The page name comes from the edition's id: "ulvetra" gives "splash_ulvetra.html". The event
  // payload is JSON text, so the language fr is sent with its quotes, as "fr".
  return {.label = splash_label,
          .page = "splash_" + edition.id + ".html",
          .title = edition.display_name,
          .width = 500,
          .height = 400,
          .visible = true,
          .decorations = false,
          .resizable = false,
          .focused = true,
          .skip_taskbar = false,
          .file_drop_to_page = true,
          .background = "#ffffff",
          // The page's first frame is already in the configured language, not English.
          .initial_events = {{.event = "set-language", .payload = to_compact_json(Json(language))}},
          // Its animations cost a fraction of a core painted in software, over a core composited.
          .gpu_compositing = false,
          .menu = shell::Menu{}};
}

Status run_setup_hook(shell::App& app, const backend::SupervisorHandle& supervisor) {
  const settings::EditionManifest& edition = settings::current_edition();
  const settings::AppConfig config = settings::load_config();
  const shell::WindowConfig splash_config = splash_window_config(edition, config.language);
  log::out("[Splash] Chargement : " + splash_config.page);
  auto splash = app.create_window(splash_config);
  if (!splash) return fail(splash.error());

  // This window comes from the host settings, not from here; a null result means no window bears
  // that label.
  auto main_window = app.window(std::string(main_label));
  if (!main_window) return fail("no window labelled \"main\"");

  // The state gets its own copy of the handle. It must be there before the task starts, since the
  // shutdown paths find the supervisor only through the state.
  app.state().manage(backend::SupervisorHandle(supervisor));

  auto token = backend::generate_security_token();
  if (!token) return fail("the security token could not be generated: " + token.error());
  log::out("[Security] Token de securite genere");
  app.state().manage(backend::SecurityToken{*token});

  // The task gets the same token as the state, but only a bare pointer to the supervisor, which
  // must therefore outlive it.
  backend::StartupInputs inputs{.splash = *splash,
                                .main = main_window,
                                .language = config.language,
                                .security_token = *token,
                                .network_mode = config.network_mode,
                                .supervisor = supervisor.get()};
  return backend::start_startup_sequence(std::move(inputs));
}

}  // namespace ulvetra::app
