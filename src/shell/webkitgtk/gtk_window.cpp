#include "shell/webkitgtk/gtk_window.h"

#include <vector>

#include "platform/env.h"
#include "platform/json.h"
#include "platform/log.h"
#include "shell/embedded_pages.h"
#include "shell/webkitgtk/embedded_scheme.h"
#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/menu_bar.h"
#include "shell/webkitgtk/page_scripts.h"
#include "shell/webkitgtk/ui_thread.h"

namespace ulvetra::shell::webkitgtk {

namespace {

constexpr const char* bridge_world = "ulvetra-bridge";
constexpr const char* message_channel = "ulvetraHost";
constexpr size_t max_held_events_and_scripts = 256;

template <class Fn>
GCallback callback(Fn fn) {
  return reinterpret_cast<GCallback>(fn);
}

// The page's URL: an http(s) URL as given, anything else names an embedded page.
std::string page_uri(const std::string& page) {
  if (page.starts_with("http://") || page.starts_with("https://")) return page;
  return embedded_page_uri(page);
}

std::string background_of(const WindowConfig& config) {
  if (const EmbeddedPage* page = find_embedded_page(config.page); page && !page->background.empty()) {
    return std::string(page->background);
  }
  return config.background;
}

// The script, run only when the page's origin is one of the admitted ones: WebKit's allow-list
// cannot tell ports apart.
std::string guarded(std::string_view source, const std::vector<std::string>& origins) {
  return "if (" + to_compact_json(Json(origins)) + ".includes(location.origin)) {\n" + std::string(source) +
         "\n}\n";
}

void add_user_script(WebKitUserContentManager* content, const std::string& text, const char* world,
                     const std::vector<std::string>& patterns) {
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow.data(), nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Holds a page's pending reply until the host answers; released on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Json id;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, Json call_id)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        id(std::move(call_id)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    post_to_ui([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  // UI thread.
  void answer(bool ok, const std::string& value_json) const {
    std::string text = "{\"id\":" + to_compact_json(id) + ",\"ok\":" + (ok ? "true" : "false") +
                       ",\"value\":" + value_json + "}";
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// ULVETRA_TRACE_PAGES=1 writes a line when a page's scripts start, for the start-up benchmark.
bool trace_pages() {
  static const bool on = env_var("ULVETRA_TRACE_PAGES").value_or("") == "1";
  return on;
}

std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply reply_to(std::shared_ptr<PendingReply> pending) {
  return Reply([pending](bool ok, std::string json_text) {
    post_to_ui([pending, ok, text = std::move(json_text)] { pending->answer(ok, text); });
  });
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, std::string label, PageAccess access)
    : app_(app), label_(std::move(label)), access_(std::move(access)) {}

GtkShellWindow::~GtkShellWindow() = default;

template <class F>
void GtkShellWindow::on_ui(F&& op) {
  post_to_ui([weak = weak_from_this(), op = std::forward<F>(op)]() mutable {
    auto self = weak.lock();
    if (self && self->window_ != nullptr) op(*self);
  });
}

Status GtkShellWindow::build(const WindowConfig& config, const Menu& menu,
                             std::function<void(const std::string&)> on_click) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focused);

  content_ = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, message_channel,
                                                                              bridge_world)) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    return fail("the page bridge of window \"" + label_ + "\" could not be registered");
  }
  const auto patterns = access_.url_patterns();
  const auto origins = access_.origins();
  add_user_script(content_, guarded(bridge_script, origins), bridge_world, patterns);
  add_user_script(content_, guarded(page_api_script, origins), nullptr, patterns);
  g_signal_connect(content_, "script-message-with-reply-received::ulvetraHost", callback(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context(),
                                       "user-content-manager", content_, nullptr));
  g_object_unref(content_);  // the view holds it from here

  GdkRGBA background;
  if (gdk_rgba_parse(&background, background_of(config).c_str())) {
    webkit_web_view_set_background_color(view_, &background);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (!menu.empty()) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    g_object_unref(accelerators);  // the window holds it
    GtkWidget* menu_bar = build_menu_bar(menu, std::move(on_click), accelerators, view_);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    // The configured size is the page's: the menu bar comes on top of it.
    gtk_widget_show_all(menu_bar);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
    gtk_window_set_default_size(window, config.width, config.height + menu_height);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // A window that cannot be resized keeps its content at the configured size.
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(view_, "load-changed", callback(on_load_changed), this);
  g_signal_connect(window_, "delete-event", callback(on_delete), this);
  g_signal_connect(window_, "destroy", callback(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", callback(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", callback(on_focus_out), this);

  // A hidden window's page waits for the visible one's to start, so the first page on screen gets
  // the first web process (at most a second: see GtkApp).
  pending_uri_ = page_uri(config.page);
  if (config.visible) start_load();
  gtk_widget_show_all(box);
  if (config.visible) gtk_widget_show(window_);
  return {};
}

void GtkShellWindow::start_load() {
  if (view_ == nullptr || pending_uri_.empty()) return;
  webkit_web_view_load_uri(view_, pending_uri_.c_str());
  pending_uri_.clear();
}

void GtkShellWindow::eval(std::string script) {
  on_ui([script = std::move(script)](GtkShellWindow& self) {
    // While a page loads, a script would run in the document being replaced: it waits.
    if (self.loading_) {
      self.held_.push_back({.script = true, .text = script});
      self.start_load();
      return;
    }
    webkit_web_view_evaluate_javascript(self.view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void GtkShellWindow::emit(std::string event, std::string payload) {
  post_to_ui([&app = app_, event = std::move(event), payload = std::move(payload)] {
    app.broadcast(event, payload);
  });
}

void GtkShellWindow::show() {
  on_ui([](GtkShellWindow& self) {
    self.start_load();
    gtk_widget_show(self.window_);
  });
}

void GtkShellWindow::close() {
  on_ui([](GtkShellWindow& self) { gtk_window_close(GTK_WINDOW(self.window_)); });
}

void GtkShellWindow::focus() {
  on_ui([](GtkShellWindow& self) {
    gtk_window_present(GTK_WINDOW(self.window_));
    gtk_widget_grab_focus(GTK_WIDGET(self.view_));
  });
}

bool GtkShellWindow::current_page_admitted() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && access_.admits(uri);
}

void GtkShellWindow::deliver_event(const std::string& envelope_json) {
  if (window_ == nullptr) return;
  if (loading_) {
    if (held_.size() < max_held_events_and_scripts) held_.push_back({.script = false, .text = envelope_json});
    return;
  }
  evaluate_in_bridge(envelope_json);
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window.loading_ = true;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window.loading_ = false;
    auto held = std::move(window.held_);
    window.held_.clear();
    for (const auto& item : held) {
      if (item.script) {
        webkit_web_view_evaluate_javascript(window.view_, item.text.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      } else {
        window.evaluate_in_bridge(item.text);
      }
    }
  }
}

void GtkShellWindow::evaluate_in_bridge(const std::string& envelope_json) {
  if (!current_page_admitted()) return;
  std::string script = "globalThis.ulvetraDeliverEvent && globalThis.ulvetraDeliverEvent(" +
                       to_compact_json(Json(envelope_json)) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, bridge_world, nullptr, nullptr, nullptr,
                                      nullptr);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  window.app_.window_event(window, {.kind = WindowEventKind::close_requested});
  return FALSE;  // the close goes on
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  auto keep = window.shared_from_this();
  if (window.content_ != nullptr) g_signal_handlers_disconnect_by_data(window.content_, self);
  if (window.view_ != nullptr) g_signal_handlers_disconnect_by_data(window.view_, self);
  window.app_.window_event(window, {.kind = WindowEventKind::destroyed});
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.content_ = nullptr;
  window.app_.window_destroyed(window.label_);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->focus_changed(true);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->focus_changed(false);
  return FALSE;
}

void GtkShellWindow::focus_changed(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  app_.window_event(*this, {.kind = WindowEventKind::focus_changed, .focused = focused});
}

gboolean GtkShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShellWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

void GtkShellWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) return;  // not from the bridge: answered with undefined
  char* raw = jsc_value_to_string(value);
  auto message = parse_json(raw);
  g_free(raw);
  if (!message || !message->is_object()) return;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                message->contains("id") ? (*message)["id"] : Json());
  Reply answer = reply_to(pending);
  pending.reset();

  // The allow-list keeps the bridge out of other pages; the view's current page is checked too.
  if (!current_page_admitted()) {
    answer.reject("this page may not call the host");
    return;
  }
  const std::string kind = string_member(*message, "kind");
  if (kind == "invoke") {
    std::string command = string_member(*message, "command");
    if (command.empty()) {
      answer.reject("invoke needs a command name");
      return;
    }
    Json args = message->contains("args") ? (*message)["args"] : Json::object();
    app_.command(CommandCall{std::move(command), std::move(args), std::move(answer)});
  } else if (kind == "emit") {
    std::string event = string_member(*message, "event");
    if (event.empty()) {
      answer.reject("emit needs an event name");
      return;
    }
    app_.broadcast(event, to_compact_json(message->contains("payload") ? (*message)["payload"] : Json()));
    answer.resolve(Json());
  } else if (kind == "ready") {
    if (trace_pages()) log::err("[Shell] page script start: " + label_);
    app_.page_started();
    answer.resolve(Json());
  } else {
    answer.reject("unknown host call \"" + kind + "\"");
  }
}

}  // namespace ulvetra::shell::webkitgtk
