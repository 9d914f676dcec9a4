/*
 * Wires the shared web context at construction, then acts as the hub between the windows and the
 * host's handlers. A window enters the label map once it is built and leaves it when its widget is
 * destroyed; the last one to leave ends the GTK main loop. Calls, menu clicks and window events
 * from a window are passed to the handler set for them, while broadcasts go the other way, to each
 * window. The lock guards the map alone and is released before windows or handlers are called,
 * because they may call back in.
 */
#include "shell/webkitgtk/gtk_app.h"

#include <algorithm>
#include <future>

#include "shell/webkitgtk/downloads.h"
#include "shell/webkitgtk/embedded_scheme.h"
#include "shell/webkitgtk/file_scheme.h"
#include "shell/webkitgtk/gtk_window.h"
#include "shell/webkitgtk/page_access.h"
#include "shell/webkitgtk/page_functions.h"
#include "shell/webkitgtk/ui_thread.h"
#include "shell/webkitgtk/web_data.h"

namespace ulvetra::shell::webkitgtk {

namespace {
constexpr guint hidden_load_delay_ms = 1000;
}  // namespace

GtkApp::GtkApp(const Settings& settings, Menu menu, Handlers handlers, functions::FileUrls file_urls)
    : settings_(settings),
      menu_(std::move(menu)),
      handlers_(std::move(handlers)),
      host_functions_(settings.identity, std::move(file_urls)) {
  // Borrowed: WebKit owns the default context, so no reference is released here.
  context_ = webkit_web_context_get_default();
  // The pages come from the executable and the local server: no memory or page cache needed.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  confine_web_process(context_);
  remove_service_workers(context_);
  handle_downloads(*this);
  register_embedded_scheme(context_, settings_.content_security_policy);
  register_file_scheme(context_, *this);
}

GtkApp::~GtkApp() = default;

// Off the UI thread this blocks until the UI thread has built the window, which is why the posted
// lambda may capture locals by reference. The UI thread must not be waiting for the caller
// meanwhile, or neither moves on.
Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  if (on_ui_thread()) return create_on_ui(config);
  std::promise<Result<std::shared_ptr<Window>>> created;
  auto result = created.get_future();
  post_to_ui([&] { created.set_value(create_on_ui(config)); });
  return result.get();
}

Result<std::shared_ptr<Window>> GtkApp::create_on_ui(const WindowConfig& config) {
  {
    // The lock is dropped during the build, yet the label stays free until the insertion below:
    // windows are added only here, on the UI thread. A failed build leaves the map untouched.
    std::lock_guard guard(lock_);
    if (windows_.contains(config.label))
      return fail("a window labelled \"" + config.label + "\" already exists");
  }
  auto window = std::make_shared<GtkShellWindow>(*this, config.label,
                                                 PageAccess(config.label, settings_.remote_access));
  const Menu& menu = config.menu ? *config.menu : menu_;
  // Weak, so that the menu's callback does not keep its own window alive.
  auto on_click = [this, weak = std::weak_ptr<GtkShellWindow>(window)](const std::string& id) {
    if (auto clicked = weak.lock()) menu_clicked(*clicked, id);
  };
  if (auto built = window->build(config, menu, on_click); !built) return fail(built.error());
  std::lock_guard guard(lock_);
  windows_[config.label] = window;
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkApp::schedule_hidden_loads() {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, hidden_load_delay_ms,
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<GtkApp*>(data);
        std::vector<std::shared_ptr<GtkShellWindow>> targets;
        {
          std::lock_guard guard(self.lock_);
          for (auto& [label, window] : self.windows_) targets.push_back(window);
        }
        const bool any_shown =
            std::ranges::any_of(targets, [](const auto& window) { return window->shown(); });
        if (!any_shown) {
          for (auto& window : targets) window->start_load();
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::window_event(GtkShellWindow& window, const WindowEvent& event) {
  if (handlers_.window_event) handlers_.window_event(*this, window, event);
}

// A handler that opens another window on the destroyed event, sent before this call, keeps the
// application running.
void GtkApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard guard(lock_);
    windows_.erase(label);
    last = windows_.empty();
  }
  if (last) gtk_main_quit();
}

void GtkApp::quit(int exit_code) {
  exit_code_ = exit_code;
  post_to_ui([] { gtk_main_quit(); });
}

void GtkApp::menu_clicked(GtkShellWindow& window, const std::string& item_id) {
  if (handlers_.menu_event) handlers_.menu_event(*this, window, item_id);
}

void GtkApp::command(CommandCall call) {
  if (!handlers_.command) {
    call.reply.reject("command " + call.name + " not found");
    return;
  }
  handlers_.command(*this, std::move(call));
}

void GtkApp::page_function(GtkShellWindow& window, const std::string& name, const Json& args, Reply reply) {
  answer_page_function(*this, window, name, args, std::move(reply));
}

std::shared_ptr<GtkShellWindow> GtkApp::window_of_view(WebKitWebView* view) {
  // A window being destroyed has no view but is still in the map, so null must not reach the
  // comparison.
  if (view == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  for (auto& [label, window] : windows_) {
    if (window->view() == view) return window;
  }
  return nullptr;
}

bool GtkApp::admit_remote_page(GtkShellWindow& window, const std::string& uri) {
  return !handlers_.admit_remote_page || handlers_.admit_remote_page(*this, window, uri);
}

void GtkApp::end_session(int signal_number) {
  if (handlers_.end_session) {
    handlers_.end_session(*this, signal_number);
  } else {
    // SIGTERM, signal 15, gives exit code 143.
    quit(128 + signal_number);
  }
}

void GtkApp::broadcast(const std::string& event, const std::string& payload_json) {
  auto payload = parse_json(payload_json);
  // Text that does not parse as JSON is sent as a string: {"n":1} arrives as an object, plain
  // hello as "hello".
  Json envelope = {{"event", event}, {"payload", payload ? *payload : Json(payload_json)}};
  const std::string text = to_compact_json(envelope);
  std::vector<std::shared_ptr<GtkShellWindow>> targets;
  {
    std::lock_guard guard(lock_);
    for (auto& [label, window] : windows_) targets.push_back(window);
  }
  for (auto& window : targets) window->deliver_event(text);
}

}  // namespace ulvetra::shell::webkitgtk
