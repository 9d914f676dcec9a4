/*
 * Keeps the application's windows by label and passes their events, menu clicks and commands to
 * the handlers given at construction. Windows are built on the UI thread, whichever thread asks.
 * The window map is read and changed under lock_, which is released before a window is built,
 * closed or sent an event. run pumps the messages that also carry posted work, until the last
 * window is gone or quit is called, and the exit codes set meanwhile decide its result.
 */
#include "win_app.h"

#include <future>

#include "page_functions.h"
#include "shell/icon_pixels.h"
#include "ui_thread.h"
#include "win_window.h"

namespace ulvetra::shell::webview2 {

// The result is null when there are no pixels or a bitmap or icon cannot be made; otherwise the
// caller owns the icon.
HICON icon_from_rgba(const WindowIcon& icon, int size) {
  const std::vector<unsigned char> pixels = square_bgra(icon, size);
  if (pixels.empty()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // As little-endian 32-bit values, these masks describe bytes in the order blue, green, red,
  // alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  // Rows of 32-bit pixels need no padding, so the whole buffer is copied in one run.
  std::copy(pixels.begin(), pixels.end(), static_cast<unsigned char*>(bits));
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON made = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeded.
  DeleteObject(mask);
  DeleteObject(colour);
  return made;
}

WinApp::WinApp(const Settings& settings, Menu menu, Handlers handlers, functions::FileUrls file_urls)
    : settings_(settings),
      menu_(std::move(menu)),
      handlers_(std::move(handlers)),
      host_functions_(settings.identity, std::move(file_urls)) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = WinWindow::window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = L"UlvetraWindow";
  // The resource icon of the executable, else the one drawn from the settings.
  icon_big_ = LoadIconW(cls.hInstance, MAKEINTRESOURCEW(1));
  if (icon_big_ == nullptr) icon_big_ = icon_from_rgba(settings.icon, GetSystemMetrics(SM_CXICON));
  cls.hIcon = icon_big_;
  cls.hIconSm = icon_big_;
  RegisterClassExW(&cls);
}

Result<std::shared_ptr<Window>> WinApp::create_window(const WindowConfig& config) {
  if (on_ui_thread()) return create_on_ui(config);
  std::promise<Result<std::shared_ptr<Window>>> created;
  auto result = created.get_future();
  // Capturing by reference holds because this thread waits in result.get() until the work has run;
  // that in turn needs the UI thread to be pumping messages.
  post_to_ui([&] { created.set_value(create_on_ui(config)); });
  return result.get();
}

Result<std::shared_ptr<Window>> WinApp::create_on_ui(const WindowConfig& config) {
  {
    std::lock_guard guard(lock_);
    if (windows_.contains(config.label))
      return fail("a window labelled \"" + config.label + "\" already exists");
  }
  auto window = std::make_shared<WinWindow>(*this, config, PageAccess(config.label, settings_.remote_access));
  // A window is recorded only once it is built, so a failed build leaves its label free for
  // another try.
  if (auto built = window->build(config.menu ? *config.menu : menu_, icon_big_); !built)
    return fail(built.error());
  {
    std::lock_guard guard(lock_);
    windows_[config.label] = window;
  }
  if (content_factory_) content_factory_(window);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> WinApp::window(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

int WinApp::run() {
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A failure code outranks the ordinary one: after close_all(3) and then quit(0), the result is
  // 3.
  return failure_code_ != 0 ? failure_code_.load() : exit_code_.load();
}

void WinApp::quit(int exit_code) {
  exit_code_ = exit_code;
  // PostQuitMessage acts on the queue of the calling thread, so it has to run on the UI thread.
  post_to_ui([] { PostQuitMessage(0); });
}

void WinApp::close_all(int exit_code) {
  failure_code_ = exit_code;
  std::vector<std::shared_ptr<WinWindow>> targets;
  {
    std::lock_guard guard(lock_);
    for (auto& [label, window] : windows_) targets.push_back(window);
  }
  // Works on a copy, outside lock_: window_destroyed takes the same lock and erases from the map,
  // which must not happen in the middle of a loop over it.
  for (auto& window : targets) window->close();
}

void WinApp::window_event(WinWindow& window, const WindowEvent& event) {
  if (handlers_.window_event) handlers_.window_event(*this, window, event);
}

void WinApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard guard(lock_);
    // Kept alive until the message has been handled: the window is still on the stack.
    if (auto it = windows_.find(label); it != windows_.end()) {
      // The work is empty on purpose: its captured pointer is what counts, and it is released
      // after run_all has run it.
      post_to_ui([gone = it->second] {});
      windows_.erase(it);
    }
    last = windows_.empty();
  }
  if (last) PostQuitMessage(0);
}

void WinApp::menu_clicked(WinWindow& window, const std::string& item_id) {
  if (handlers_.menu_event) handlers_.menu_event(*this, window, item_id);
}

void WinApp::command(CommandCall call) {
  // Without a handler the call is still answered, so the caller is not left waiting for a reply.
  if (!handlers_.command) return call.reply.reject("command " + call.name + " not found");
  handlers_.command(*this, std::move(call));
}

void WinApp::page_function(WinWindow& window, const std::string& name, const Json& args, Reply reply) {
  answer_page_function(*this, window, name, args, std::move(reply));
}

bool WinApp::admit_remote_page(WinWindow& window, const std::string& uri) {
  return !handlers_.admit_remote_page || handlers_.admit_remote_page(*this, window, uri);
}

void WinApp::end_session(int signal_number) {
  // Every top-level window hears of the end of the session: the work is done once.
  static std::atomic<bool> ended{false};
  // exchange returns the previous value, so only the first call in the process goes on.
  if (ended.exchange(true)) return;
  if (handlers_.end_session) {
    handlers_.end_session(*this, signal_number);
  } else {
    // Signal 15, for example, gives exit code 143.
    quit(128 + signal_number);
  }
}

void WinApp::broadcast(const std::string& event, const std::string& payload_json) {
  auto payload = parse_json(payload_json);
  // A payload that parses is embedded as JSON, any other as a plain string: {"a":1} arrives as an
  // object, the bare word hello as "hello".
  Json envelope = {{"event", event}, {"payload", payload ? *payload : Json(payload_json)}};
  const std::string text = to_compact_json(envelope);
  std::vector<std::shared_ptr<WinWindow>> targets;
  {
    std::lock_guard guard(lock_);
    for (auto& [label, window] : windows_) targets.push_back(window);
  }
  for (auto& window : targets) window->deliver_event(text);
}

}  // namespace ulvetra::shell::webview2
