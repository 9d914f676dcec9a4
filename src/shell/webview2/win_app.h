#pragma once
// The Win32 engine's application: the windows by label, the shared state, the handlers and the
// message loop. Made once by run_app and never destroyed: the process ends with it.
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/functions/host_functions.h"
#include "shell/shell.h"

namespace ulvetra::shell::webview2 {

class WinWindow;

// Makes the web content of a window once the runtime is ready; absent: windows stay empty.
using ContentFactory = std::function<void(const std::shared_ptr<WinWindow>&)>;

class WinApp : public App {
 public:
  WinApp(const Settings& settings, Menu menu, Handlers handlers, functions::FileUrls file_urls);

  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::shared_ptr<Window> window(const std::string& label) override;
  AppState& state() override { return state_; }
  void quit(int exit_code) override;
  // Asks every window to close, as the user would, and ends with this code once they are gone:
  // the main window's close runs the backend shutdown.
  void close_all(int exit_code);

  // Runs the message loop until the last window is gone or quit() is called.
  int run();
  void set_content_factory(ContentFactory factory) { content_factory_ = std::move(factory); }
  const Settings& settings() const { return settings_; }
  functions::HostFunctions& host_functions() { return host_functions_; }

  // UI thread, from the windows.
  void window_event(WinWindow& window, const WindowEvent& event);
  void window_destroyed(const std::string& label);
  void menu_clicked(WinWindow& window, const std::string& item_id);
  void command(CommandCall call);
  void page_function(WinWindow& window, const std::string& name, const Json& args, Reply reply);
  bool admit_remote_page(WinWindow& window, const std::string& uri);
  void broadcast(const std::string& event, const std::string& payload_json);
  void end_session(int signal_number);

 private:
  Result<std::shared_ptr<Window>> create_on_ui(const WindowConfig& config);

  const Settings& settings_;
  Menu menu_;
  Handlers handlers_;
  AppState state_;
  functions::HostFunctions host_functions_;
  HICON icon_big_ = nullptr;
  ContentFactory content_factory_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<WinWindow>> windows_;
  std::atomic<int> exit_code_{0};
  std::atomic<int> failure_code_{0};  // the engine's own failure: a later quit(0) does not hide it
};

// An icon made from straight RGBA pixels, scaled to the size asked for; null for an empty image.
HICON icon_from_rgba(const WindowIcon& icon, int size);

}  // namespace ulvetra::shell::webview2
