#include "shell/webkitgtk/web_data.h"

#include <string>

#include "platform/log.h"

namespace ulvetra::shell::webkitgtk {

namespace {

// Where WebKit looks for its sandbox's programs.
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";
constexpr guint clear_timeout_ms = 15000;

struct Clearing {
  GMainLoop* loop;
  bool done = false;
  bool abandoned = false;
  std::string error;
};

// Why the sandbox cannot run here; empty when it can.
std::string sandbox_missing() {
  for (const char* program : {bubblewrap, dbus_proxy}) {
    if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE)) return std::string(program) + " is not installed";
  }
  // A container may forbid the namespaces bubblewrap makes: try one, as WebKit will.
  const char* argv[] = {bubblewrap,      "--ro-bind",     "/",  "/",         "--unshare-pid",
                        "--unshare-ipc", "--unshare-uts", "--", "/bin/true", nullptr};
  gint status = 0;
  gchar* errors = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    std::string text = std::string(bubblewrap) + " cannot start: " + error->message;
    g_error_free(error);
    return text;
  }
  std::string text;
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string said = errors != nullptr ? g_strstrip(errors) : "";
    text = std::string(bubblewrap) + " cannot make a sandbox here" + (said.empty() ? "" : ": " + said);
  }
  g_free(errors);
  return text;
}

}  // namespace

void remove_service_workers(WebKitWebContext* context) {
  // The context makes its data store with its first view: one is made, never shown nor loaded.
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_ref_sink(view);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (manager == nullptr) {
    gtk_widget_destroy(view);
    g_object_unref(view);
    return;
  }
  // WebKit answers through the default main context: it is run here, before any window exists.
  auto* clearing =
      new Clearing{.loop = g_main_loop_new(nullptr, FALSE), .done = false, .abandoned = false, .error = {}};
  const auto kinds = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
                                                         WEBKIT_WEBSITE_DATA_DOM_CACHE);
  webkit_website_data_manager_clear(
      manager, kinds, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Clearing*>(data);
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          state->error = error != nullptr ? error->message : "unknown error";
          if (error != nullptr) g_error_free(error);
        }
        state->done = true;
        if (state->abandoned) {
          g_main_loop_unref(state->loop);
          delete state;
          return;
        }
        g_main_loop_quit(state->loop);
      },
      clearing);
  const guint timeout = g_timeout_add(
      clear_timeout_ms,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      clearing->loop);
  g_main_loop_run(clearing->loop);
  gtk_widget_destroy(view);
  g_object_unref(view);
  if (!clearing->done) {
    // The time-out ended the wait; the answer may still come, and frees the state then.
    clearing->abandoned = true;
    log::err("[Diagnostic] the service workers of the last run could not be removed in time");
    return;
  }
  g_source_remove(timeout);
  if (!clearing->error.empty())
    log::err("[Diagnostic] the service workers of the last run could not be removed: " + clearing->error);
  g_main_loop_unref(clearing->loop);
  delete clearing;
}

void confine_web_process(WebKitWebContext* context) {
  if (const std::string missing = sandbox_missing(); !missing.empty()) {
    log::err("[Diagnostic] the web process runs without its sandbox: " + missing);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace ulvetra::shell::webkitgtk
