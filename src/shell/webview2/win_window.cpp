#include "win_window.h"

#include "page_scripts.h"
#include "platform/json.h"
#include "platform/windows/wide.h"
#include "shell/bridge_message.h"
#include "shell/functions/download_rule.h"
#include "shell/functions/page_members.h"
#include "ui_thread.h"
#include "win_app.h"

namespace ulvetra::shell::webview2 {

namespace {

// Scripts and events held for a loading page: beyond the cap the newest are dropped, so a page
// that never finishes loading cannot make the host hold without end.
constexpr size_t max_held = 256;

DWORD style_of(const WindowConfig& config) {
  if (!config.decorations) return WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

DWORD ex_style_of(const WindowConfig& config) {
  // A frameless window gets a taskbar entry only when asked for one.
  return config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
}

}  // namespace

WinWindow::WinWindow(WinApp& app, const WindowConfig& config, PageAccess access)
    : app_(app), config_(config), label_(config.label), title_(config.title), gate_(std::move(access)) {}

WinWindow::~WinWindow() = default;

template <class F>
void WinWindow::on_ui(F&& op) {
  post_to_ui([weak = weak_from_this(), op = std::forward<F>(op)]() mutable {
    auto self = weak.lock();
    if (self && self->hwnd_ != nullptr) op(*self);
  });
}

Status WinWindow::build(const Menu& menu, HICON icon) {
  HMENU bar = build_menu_bar(menu, commands_);
  const DWORD style = style_of(config_);
  const DWORD ex_style = ex_style_of(config_);
  // The configured size is the page's, in logical pixels: scaled to the screen and framed.
  const UINT dpi = GetDpiForSystem();
  RECT frame{0, 0, MulDiv(config_.width, static_cast<int>(dpi), 96),
             MulDiv(config_.height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, style, bar != nullptr, ex_style, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  const std::wstring title = windows::to_wide(config_.title);
  hwnd_ = CreateWindowExW(ex_style, L"UlvetraWindow", title.c_str(), style, x, y, width, height, nullptr, bar,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) {
    if (bar != nullptr) DestroyMenu(bar);
    return fail("the window \"" + label_ + "\" could not be created (error " +
                std::to_string(GetLastError()) + ")");
  }
  if (icon != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  pending_uri_ = page_uri(config_.page);
  if (config_.visible) ShowWindow(hwnd_, config_.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  return {};
}

void WinWindow::attach(std::unique_ptr<WebContent> content) {
  if (hwnd_ == nullptr) {
    if (content) content->close();
    return;
  }
  content_ = std::move(content);
  layout();
  if (!pending_uri_.empty()) {
    content_->navigate(pending_uri_);
    pending_uri_.clear();
  }
}

void WinWindow::layout() {
  if (!content_ || hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  content_->set_bounds(client);
}

void WinWindow::eval(std::string script) {
  on_ui([script = std::move(script)](WinWindow& self) mutable {
    // While a page loads, a script would run in the document being replaced: it waits.
    if (self.loading_) return self.hold({true, std::move(script)});
    self.run_script(script);
  });
}

bool WinWindow::on_download_starting(const std::string& uri) const {
  // The runtime does not say which frame started it: taken as the top page's, whose origin and
  // standing the rule checks (a frame's blob: names the frame's origin and is refused).
  const bool remote = gate_.admitted() && gate_.access().kind_of(gate_.page_origin()) == PageKind::remote;
  return functions::decide_download(
             {.page_admitted = remote, .top_frame = true, .page_origin = gate_.page_origin(), .uri = uri}) ==
         functions::DownloadDecision::ask_user;
}

void WinWindow::revoke_page_access() {
  on_ui([](WinWindow& self) {
    self.gate_.revoke();
    self.held_.clear();  // what waited for this page is not for whoever serves the next one
  });
}

void WinWindow::load_page(std::string page) {
  on_ui([page = std::move(page)](WinWindow& self) {
    self.held_.clear();  // nothing sent for the page leaving is for this one
    if (!self.content_) {
      self.pending_uri_ = page_uri(page);
      return;
    }
    self.content_->navigate(page_uri(page));
  });
}

void WinWindow::emit(std::string event, std::string payload) {
  post_to_ui([&app = app_, event = std::move(event), payload = std::move(payload)] {
    app.broadcast(event, payload);
  });
}

void WinWindow::show() {
  on_ui([](WinWindow& self) {
    ShowWindow(self.hwnd_, SW_SHOWNORMAL);
    if (self.content_) self.content_->set_visible(true);
  });
}

void WinWindow::close() {
  on_ui([](WinWindow& self) { PostMessageW(self.hwnd_, WM_CLOSE, 0, 0); });
}

void WinWindow::focus() {
  on_ui([](WinWindow& self) {
    SetForegroundWindow(self.hwnd_);
    if (self.content_) self.content_->focus();
  });
}

void WinWindow::hold(Held item) {
  if (held_.size() < max_held) held_.push_back(std::move(item));
}

void WinWindow::run_script(const std::string& script) {
  if (content_ && gate_.admitted()) content_->execute_script(script);
}

void WinWindow::post_to_page(const std::string& text) {
  if (content_ && gate_.admitted()) content_->post_message(text);
}

void WinWindow::deliver_event(const std::string& envelope_json) {
  if (hwnd_ == nullptr) return;
  if (loading_) return hold({false, envelope_json});
  post_to_page(envelope_json);
}

void WinWindow::on_navigation_starting() {
  loading_ = true;
  gate_.navigation_starting();
}

void WinWindow::on_content_loading(const std::string& uri) {
  // Taken afresh for every page: an earlier page's answer never carries over.
  gate_.committed(uri, [this](const std::string& remote) { return app_.admit_remote_page(*this, remote); });
}

void WinWindow::on_navigation_completed() {
  loading_ = false;
  auto held = std::move(held_);
  held_.clear();
  // Sent for the page that was loading: each goes through the admission of the page shown now.
  for (const auto& item : held) {
    if (item.script) {
      run_script(item.text);
    } else {
      post_to_page(item.text);
    }
  }
}

void WinWindow::on_web_message(const std::string& source, const std::string& text) {
  // Nothing of a message from any other page is read, and it gets no answer: an answer would go
  // to whatever page the view shows now.
  if (!gate_.accepts(source)) return;
  auto message = decode_bridge_message(text);
  auto weak = weak_from_this();
  auto reply_for = [weak, source](const Json& id) {
    return Reply([weak, source, id](bool ok, std::string value_json) {
      post_to_ui([weak, source, id, ok, value_json = std::move(value_json)] {
        auto self = weak.lock();
        // Only to the page that asked: after a navigation the answer is dropped.
        if (self && self->gate_.accepts(source) && !self->loading_)
          self->post_to_page(bridge_reply(id, ok, value_json));
      });
    });
  };
  if (!message) return reply_for(message.error().id).reject(message.error().text);
  Reply answer = reply_for(message->id);
  switch (message->kind) {
    case BridgeCallKind::invoke:
      app_.command(CommandCall{std::move(message->command), std::move(message->args), std::move(answer),
                               gate_.access().kind_of(source) == PageKind::embedded});
      break;
    case BridgeCallKind::function:
      app_.page_function(*this, message->function, message->args, std::move(answer));
      break;
    case BridgeCallKind::emit:
      app_.broadcast(message->event, to_compact_json(message->payload));
      answer.resolve(Json());
      break;
    case BridgeCallKind::ready:
      answer.resolve(Json());
      break;
  }
}

std::string WinWindow::document_script() const {
  // The bridge and the page object, in the top frame of an admitted origin only; the host checks
  // every message's source as well, since a script guard is no boundary.
  const std::string with_table = functions::page_script_for(page_api_script, config_.initial_events);
  std::vector<std::string> origins{std::string(embedded_origin)};
  for (const auto& entry : app_.settings().remote_access) {
    if (entry.window_label == label_) origins.push_back(entry.origin);
  }
  return "if (window.top === window && " + to_compact_json(Json(origins)) +
         ".includes(location.origin)) {\n" + std::string(bridge_script) + "\n" + with_table + "\n}\n";
}

EmbeddedResponse WinWindow::on_embedded_request(const std::string& uri) const {
  return embedded_response(uri, app_.settings().content_security_policy);
}

void WinWindow::on_file_request(const FileRequest& request, std::string body,
                                std::function<void(FileResponse)> done) {
  auto decision = decide_file_request(app_.host_functions().urls(), request, gate_.page_origin());
  if (decision.now) return done(std::move(*decision.now));
  app_.host_functions().post_file_job(
      [job = std::move(*decision.job), body = std::move(body), done = std::move(done)] {
        post_to_ui([done, response = run_file_job(job, body)] { done(response); });
      });
}

LRESULT CALLBACK WinWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WinWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT WinWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      app_.window_event(*this, {.kind = WindowEventKind::close_requested});
      DestroyWindow(hwnd_);  // the close goes on
      return 0;
    case WM_DESTROY: {
      auto keep = shared_from_this();
      app_.window_event(*this, {.kind = WindowEventKind::destroyed});
      if (content_) content_->close();
      content_.reset();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      app_.window_destroyed(label_);
      return 0;
    }
    case WM_ACTIVATE: {
      const bool focused = LOWORD(wparam) != WA_INACTIVE;
      if (focused != focused_) {
        focused_ = focused;
        app_.window_event(*this, {.kind = WindowEventKind::focus_changed, .focused = focused});
      }
      if (focused && content_) content_->focus();
      break;
    }
    case WM_SIZE:
      layout();
      if (content_) content_->set_visible(wparam != SIZE_MINIMIZED);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      // A menu's click: no control sends it, and its notification code is 0.
      if (HIWORD(wparam) == 0 && lparam == 0) {
        const UINT id = LOWORD(wparam);
        if (auto item = commands_.items.find(id); item != commands_.items.end()) {
          const std::string item_id = item->second;
          app_.menu_clicked(*this, item_id);
          return 0;
        }
        if (auto native = commands_.natives.find(id); native != commands_.natives.end()) {
          if (content_) content_->edit(native->second);
          return 0;
        }
      }
      break;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends once every window has answered: the backend shutdown runs now.
      if (wparam) app_.end_session((lparam & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace ulvetra::shell::webview2
