#include "shell/engine.h"

#include <windows.h>

#include <chrono>
#include <future>

#include "file_requests.h"
#include "platform/app_dir.h"
#include "platform/console_events.h"
#include "platform/log.h"
#include "platform/windows/wide.h"
#include "runtime_content.h"
#include "runtime_loader.h"
#include "runtime_missing.h"
#include "settings/config_locations.h"
#include "settings/config_store.h"
#include "ui_thread.h"
#include "win_app.h"

namespace ulvetra::shell {

namespace {

using webview2::WinApp;

// The web view's profile lives with the edition's other per-user data: beside the executable it
// could not be written under Program Files.
std::filesystem::path user_data_folder() {
  return settings::config_base_folder() / settings::current_edition().appdata_subdir / "WebView2";
}

void tell_runtime_missing() {
  const auto text = webview2::runtime_missing_text(settings::load_config().language);
  MessageBoxW(nullptr, windows::to_wide(text.text).c_str(), windows::to_wide(text.title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The console's close, a log-off or a shutdown ends the process once the handler returns: the
// session's end runs on the UI thread meanwhile, for at most the few seconds the system waits.
void watch_console(WinApp& app) {
  watch_console_events([&app](int event) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    webview2::post_to_ui([&app, event, done] {
      app.end_session(event);
      done->set_value();
    });
    finished.wait_for(std::chrono::milliseconds(4500));
  });
}

}  // namespace

Result<int> run_app(const Settings& settings, Menu menu, Handlers handlers) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The runtime's objects belong to a single-threaded apartment: the UI thread's.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("COM could not be initialised");
  if (!webview2::mark_ui_thread()) return fail("the UI thread's message window could not be created");
  // Before any window or the setup hook: with no runtime no window opens and no server starts.
  auto loader = webview2::load_runtime_loader(application_directory());
  Result<std::string> version = loader ? webview2::installed_runtime_version(*loader) : fail(loader.error());
  if (!version) {
    tell_runtime_missing();
    return fail("the Microsoft Edge WebView2 Runtime is needed: " + version.error());
  }

  auto file_urls = functions::FileUrls::with_fresh_capability(std::string(webview2::local_file_origin));
  if (!file_urls) return fail("no capability for the local-file URLs: " + file_urls.error());
  auto setup = std::move(handlers.setup);
  // Never destroyed: when the loop ends the process ends, while the startup task or the
  // file-system worker may still be using the application's state.
  auto& app = *new WinApp(settings, std::move(menu), std::move(handlers), std::move(*file_urls));
  // A runtime that fails after the start leaves windows without pages: they close, and a server
  // already started goes with the main window's shutdown.
  webview2::start_runtime(app, *loader, user_data_folder(), [&app](const std::string& failure) {
    log::err("[ERREUR] " + failure);
    app.close_all(1);
  });
  watch_console(app);
  for (const auto& config : settings.windows) {
    if (auto created = app.create_window(config); !created) return fail(created.error());
  }
  if (setup) {
    if (auto ready = setup(app); !ready) return fail(ready.error());
  }
  return app.run();
}

}  // namespace ulvetra::shell
