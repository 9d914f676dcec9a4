#pragma once
// One window of the Win32 engine: the HWND with its menu, the web content inside it, and the
// page's standing. The runtime reports its events through the on_* members (UI thread).
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_requests.h"
#include "menu_bar.h"
#include "page_gate.h"
#include "shell/shell.h"
#include "web_content.h"

namespace ulvetra::shell::webview2 {

class WinApp;

class WinWindow : public Window, public std::enable_shared_from_this<WinWindow> {
 public:
  WinWindow(WinApp& app, const WindowConfig& config, PageAccess access);
  ~WinWindow() override;

  // Makes the HWND (UI thread); the page loads once the web content is attached.
  Status build(const Menu& menu, HICON icon);
  void attach(std::unique_ptr<WebContent> content);

  const std::string& label() const override { return label_; }
  void eval(std::string script) override;
  void emit(std::string event, std::string payload) override;
  void show() override;
  void close() override;
  void focus() override;
  void revoke_page_access() override;
  void load_page(std::string page) override;

  HWND hwnd() const { return hwnd_; }
  const std::string& title() const { return title_; }
  // An event envelope for this window's page (UI thread).
  void deliver_event(const std::string& envelope_json);

  // ---- From the runtime, UI thread, in the order the runtime raises them ----
  void on_navigation_starting();
  void on_content_loading(const std::string& uri);
  void on_navigation_completed();
  // A web message with the Source the runtime reports for it.
  void on_web_message(const std::string& source, const std::string& text);
  EmbeddedResponse on_embedded_request(const std::string& uri) const;
  // A request for a local-file URL from this window's view, with its body for a write; the
  // answer comes to `done` on the UI thread, the file read or written on the file worker.
  void on_file_request(const FileRequest& request, std::string body, std::function<void(FileResponse)> done);
  bool on_new_window_requested(const std::string& uri) const { return may_open_new_window(uri); }
  // Only the admitted remote page's own downloads reach the user, through a save dialog.
  bool on_download_starting(const std::string& uri) const;
  // The scripts every document of this window gets at its creation.
  std::string document_script() const;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Held {
    bool script;
    std::string text;
  };
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void hold(Held item);
  void run_script(const std::string& script);
  void post_to_page(const std::string& text);
  void layout();
  template <class F>
  void on_ui(F&& op);

  WinApp& app_;
  WindowConfig config_;
  std::string label_;
  std::string title_;
  PageGate gate_;
  HWND hwnd_ = nullptr;
  MenuCommands commands_;
  std::unique_ptr<WebContent> content_;
  std::string pending_uri_;
  bool loading_ = true;
  bool focused_ = false;
  std::vector<Held> held_;
};

}  // namespace ulvetra::shell::webview2
