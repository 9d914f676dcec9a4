#pragma once
// The engine's application: the windows by label, the shared state and the handlers. Made once by
// run_webkitgtk_app and never destroyed: the process ends with it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/functions/host_functions.h"
#include "shell/shell.h"

namespace ulvetra::shell::webkitgtk {

class GtkShellWindow;

class GtkApp : public App {
 public:
  GtkApp(const Settings& settings, Menu menu, Handlers handlers, functions::FileUrls file_urls);
  ~GtkApp() override;

  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::shared_ptr<Window> window(const std::string& label) override;
  AppState& state() override { return state_; }
  void quit(int exit_code) override;
  // The code quit() was given; 0 when the application ended with its last window.
  int exit_code() const { return exit_code_.load(); }

  // UI thread only, from the windows.
  WebKitWebContext* context() const { return context_; }
  const Settings& settings() const { return settings_; }
  // After the setup hook: a hidden window loads its page when it is shown, navigated or given a
  // script; when no window is on screen a second later, at once. While the splash is up, the
  // main window's first page is the server's and no web process starts for a page never seen.
  void schedule_hidden_loads();
  void window_event(GtkShellWindow& window, const WindowEvent& event);
  void window_destroyed(const std::string& label);
  void menu_clicked(GtkShellWindow& window, const std::string& item_id);
  void command(CommandCall call);
  void page_function(GtkShellWindow& window, const std::string& name, const Json& args, Reply reply);
  functions::HostFunctions& host_functions() { return host_functions_; }
  // The window whose web view this is; null for a view of no window of ours.
  std::shared_ptr<GtkShellWindow> window_of_view(WebKitWebView* view);
  void broadcast(const std::string& event, const std::string& payload_json);
  // Whether the remote page just committed in the window may call the host (the handler's answer).
  bool admit_remote_page(GtkShellWindow& window, const std::string& uri);
  // The session asks the application to end: the handler's, or a quit with 128 + the signal.
  void end_session(int signal_number);

 private:
  Result<std::shared_ptr<Window>> create_on_ui(const WindowConfig& config);

  const Settings& settings_;
  Menu menu_;
  Handlers handlers_;
  AppState state_;
  functions::HostFunctions host_functions_;
  WebKitWebContext* context_ = nullptr;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;
  std::atomic<int> exit_code_{0};
};

}  // namespace ulvetra::shell::webkitgtk
