#include "shell/webkitgtk/gtk_window.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "shell/bridge_message.h"
#include "shell/embedded_pages.h"
#include "shell/functions/page_members.h"
#include "shell/webkitgtk/developer_tools.h"
#include "shell/webkitgtk/downloads.h"
#include "shell/webkitgtk/embedded_scheme.h"
#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/menu_bar.h"
#include "shell/webkitgtk/owned_bytes.h"
#include "shell/webkitgtk/page_scripts.h"
#include "shell/webkitgtk/ui_thread.h"

namespace ulvetra::shell::webkitgtk {

namespace {

constexpr const char* bridge_world = "ulvetra-bridge";
constexpr const char* message_channel = "ulvetraHost";
// Scripts and events held for a loading page, together: a page that never finishes loading must
// not make the host hold without end, so beyond the cap the newest are dropped.
constexpr size_t max_held = 256;
// A call text this short is read before the bound of waiting calls is applied.
constexpr double small_message_units = 4096;

template <class Fn>
GCallback callback(Fn fn) {
  return reinterpret_cast<GCallback>(fn);
}

// The page's URL: an http(s) URL as given, anything else names an embedded page.
std::string page_uri(const std::string& page) {
  if (page.starts_with("http://") || page.starts_with("https://")) return page;
  return embedded_page_uri(page);
}

// Until the web process paints its first frame (seconds on a busy machine) the window shows its
// own background: the page's colour, not the theme's grey, from the first frame the X server maps.
// The CSS paints inside the frame only; the window-system background would also fill the margins
// where a client-side decorated window (Wayland, a compositing X11 desktop) draws its shadow, so it
// is left to windows without them.
void paint_before_the_page(GtkWidget* window, const std::string& colour, const GdkRGBA& rgba) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window, window > box { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto on_realize = +[](GtkWidget* widget, GdkRGBA* background) {
    if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), GTK_STYLE_CLASS_CSD)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), background);
    G_GNUC_END_IGNORE_DEPRECATIONS
  };
  g_signal_connect_data(
      window, "realize", G_CALLBACK(on_realize), gdk_rgba_copy(&rgba),
      [](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); }, GConnectFlags{});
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

// A text answer from this size on is held for the page to fetch over the local-file scheme;
// a smaller one goes in the reply as a string of its own.
constexpr size_t min_held_text = size_t{4} << 20;

// Holds a page's pending reply until the host answers; released on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Json id;
  std::weak_ptr<GtkShellWindow> window;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, Json call_id, std::weak_ptr<GtkShellWindow> w)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        id(std::move(call_id)),
        window(std::move(w)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    post_to_ui([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  // UI thread.
  void answer(bool ok, const std::string& value_json) const { answer_with(bridge_reply(id, ok, value_json)); }
  void answer_with(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // UI thread. A large text result: the envelope says where the page fetches it, or, for a
  // smaller one, comes without the value beside the text as a string of its own, which the
  // bridge hands the page as it is.
  std::string text_envelope(const Json& text) const {
    return "{\"id\":" + to_compact_json(id) + ",\"ok\":true,\"text\":" + to_compact_json(text) + "}";
  }
  void answer_text(std::string text) const {
    if (text.size() >= min_held_text) {
      if (auto shown = window.lock(); shown && shown->view() != nullptr) {
        const size_t size = text.size();
        const std::string path = shown->hold_text(std::move(text));
        answer_with(text_envelope({{"url", shown->text_origin() + path}, {"size", size}}));
        return;
      }
    }
    const std::string head = text_envelope(Json(true));
    GBytes* bytes = owned_bytes(std::move(text));
    JSCValue* text_value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);  // the bytes are the string's now: ours go at once
    JSCValue* value =
        jsc_value_new_array(context, G_TYPE_STRING, head.c_str(), JSC_TYPE_VALUE, text_value, G_TYPE_NONE);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(text_value);
  }
};

// ULVETRA_TRACE_PAGES=1 writes a line when a page's scripts start, for the start-up benchmark.
bool trace_pages() {
  static const bool on = env_var("ULVETRA_TRACE_PAGES").value_or("") == "1";
  return on;
}

// The answer channel of one message, with the id to echo; the call stops counting against the
// page's bound when it is answered.
Reply reply_to(WebKitScriptMessageReply* reply, JSCContext* context, Json id,
               std::shared_ptr<functions::PendingCalls::Ticket> ticket = nullptr,
               std::weak_ptr<GtkShellWindow> window = {}) {
  auto pending = std::make_shared<PendingReply>(reply, context, std::move(id), std::move(window));
  return Reply(
      [pending, ticket](bool ok, std::string json_text) {
        if (ticket) ticket->release();
        post_to_ui([pending, ok, text = std::move(json_text)] { pending->answer(ok, text); });
      },
      [pending, ticket](std::string text) {
        if (ticket) ticket->release();
        post_to_ui([pending, text = std::move(text)]() mutable { pending->answer_text(std::move(text)); });
      });
}

// The length of a string value in UTF-16 units, read without copying its text. A UTF-8 copy is
// never shorter, so a length over the limit is a text over it.
double string_length(JSCValue* value) {
  constexpr const char* key = "ulvetra-length-of";
  JSCContext* context = jsc_value_get_context(value);
  auto* length_of = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), key));
  if (length_of == nullptr) {
    length_of = jsc_context_evaluate(context, "(text) => text.length", -1);
    g_object_set_data_full(G_OBJECT(context), key, length_of, g_object_unref);
  }
  if (!jsc_value_is_function(length_of)) return 0;
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  return units;
}

// The message read and decoded; a text over the size limit is refused before it is copied.
tl::expected<BridgeMessage, BridgeMessageError> read_message(JSCValue* value) {
  if (string_length(value) > static_cast<double>(max_bridge_message_bytes)) {
    return tl::unexpected(oversized_bridge_message());
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  auto message = decode_bridge_message(std::string_view(data != nullptr ? data : "", size));
  if (bytes != nullptr) g_bytes_unref(bytes);
  return message;
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, std::string label, PageAccess access)
    : app_(app), label_(std::move(label)), access_(std::move(access)) {}

GtkShellWindow::~GtkShellWindow() { drop_held_texts(false); }

namespace {
// Held texts a window keeps at most, and how long one waits for its page.
constexpr size_t max_held_texts = 4;
constexpr std::chrono::seconds held_text_wait{60};
}  // namespace

std::string GtkShellWindow::text_origin() const { return app_.host_functions().urls().origin(); }

std::string GtkShellWindow::hold_text(std::string text) {
  drop_held_texts(true);
  if (held_texts_.size() >= max_held_texts) {
    g_bytes_unref(held_texts_.front().bytes);
    held_texts_.erase(held_texts_.begin());
  }
  std::string path(held_text_prefix);
  auto token = secure_random_hex(16);
  // No token: the page's fetch finds nothing and says the answer is no longer held.
  if (!token) return path;
  path += *token;
  held_texts_.push_back(
      {path, owned_bytes(std::move(text)), 0, {}, std::chrono::steady_clock::now() + held_text_wait});
  return path;
}

namespace {

// A range of a held text as bytes of their own, which keep the text's alive; when WebKit lets
// them go, it has sent them on, and their pages are no longer needed: a large text's memory is
// given back part by part as the page fetches it, not all at its end.
GBytes* given_part(GBytes* text, uintmax_t first, uintmax_t length) {
  struct Part {
    GBytes* text;
    char* data;
    size_t length;
  };
  auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(text, nullptr)));
  auto* part = new Part{g_bytes_ref(text), data + first, static_cast<size_t>(length)};
  return g_bytes_new_with_free_func(part->data, part->length, [](gpointer p) {
    auto* given = static_cast<Part*>(p);
    discard_pages(given->data, given->length);
    g_bytes_unref(given->text);
    delete given;
  }, part);
}

}  // namespace

GBytes* GtkShellWindow::take_held_text(std::string_view url_path, const std::string& range,
                                       functions::RangeChoice& choice, uintmax_t& size) {
  drop_held_texts(true);
  for (auto it = held_texts_.begin(); it != held_texts_.end(); ++it) {
    if (it->path != url_path) continue;
    size = g_bytes_get_size(it->bytes);
    choice = functions::choose_range(range, size);
    if (choice.kind == functions::RangeChoice::Kind::unsatisfiable) return nullptr;
    const uintmax_t first = choice.kind == functions::RangeChoice::Kind::part ? choice.first : 0;
    const uintmax_t length = choice.kind == functions::RangeChoice::Kind::part ? choice.length : size;
    const uintmax_t end = first + length;
    if (std::ranges::any_of(it->given, [&](const auto& given) { return first < given.second && given.first < end; }))
      return nullptr;
    it->given.emplace_back(first, end);
    GBytes* part = given_part(it->bytes, first, length);
    it->fetched += length;
    it->until = std::chrono::steady_clock::now() + held_text_wait;
    if (it->fetched >= size) {
      g_bytes_unref(it->bytes);
      held_texts_.erase(it);
    }
    return part;
  }
  return nullptr;
}

void GtkShellWindow::drop_held_texts(bool expired_only) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(held_texts_, [&](const HeldText& held) {
    if (expired_only && held.until > now) return false;
    g_bytes_unref(held.bytes);
    return true;
  });
}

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
    g_object_unref(content_);
    content_ = nullptr;
    gtk_widget_destroy(window_);
    window_ = nullptr;
    return fail("the page bridge of window \"" + label_ + "\" could not be registered");
  }
  const auto patterns = access_.url_patterns();
  const auto origins = access_.origins();
  add_user_script(content_, guarded(bridge_script, origins), bridge_world, patterns);
  add_user_script(content_,
                  guarded(functions::page_script_for(page_api_script, config.initial_events), origins),
                  nullptr, patterns);
  g_signal_connect(content_, "script-message-with-reply-received::ulvetraHost", callback(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context(),
                                       "user-content-manager", content_, nullptr));
  g_object_unref(content_);  // the view holds it from here
  refuse_frame_downloads(view_, content_);
  if (app_.settings().developer_tools) enable_developer_tools(view_, content_);
  if (!config.gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  GdkRGBA background;
  if (const std::string colour = background_of(config); gdk_rgba_parse(&background, colour.c_str())) {
    webkit_web_view_set_background_color(view_, &background);
    paint_before_the_page(window_, colour, background);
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
  g_signal_connect(view_, "web-process-terminated", callback(on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", callback(on_load_failed), this);
  g_signal_connect(window_, "delete-event", callback(on_delete), this);
  g_signal_connect(window_, "destroy", callback(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", callback(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", callback(on_focus_out), this);

  // A hidden window's page waits until it is needed (see GtkApp::schedule_hidden_loads).
  pending_uri_ = page_uri(config.page);
  if (config.visible) start_load();
  gtk_widget_show_all(box);
  if (config.visible) gtk_widget_show(window_);
  return {};
}

void GtkShellWindow::start_load() {
  if (view_ == nullptr || pending_uri_.empty()) return;
  loading_ = true;
  webkit_web_view_load_uri(view_, pending_uri_.c_str());
  pending_uri_.clear();
}

bool GtkShellWindow::shown() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

void GtkShellWindow::eval(std::string script) {
  on_ui([script = std::move(script)](GtkShellWindow& self) mutable {
    // While a page loads, a script would run in the document being replaced: it waits; a page not
    // loaded yet starts loading for it.
    if (self.loading_ || !self.pending_uri_.empty()) {
      self.hold({.script = true, .text = std::move(script)});
      self.start_load();
      return;
    }
    self.run_script(script);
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

bool GtkShellWindow::admit_committed_page() {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return false;
  switch (access_.kind_of(uri)) {
    case PageKind::embedded:
      return true;
    case PageKind::remote:
      return app_.admit_remote_page(*this, uri);
    case PageKind::other:
      break;
  }
  return false;
}

void GtkShellWindow::revoke_page_access() {
  on_ui([](GtkShellWindow& self) {
    self.page_admitted_ = false;
    self.held_.clear();  // what waited for this page is not for whoever serves the next one
    self.drop_held_texts(false);
  });
}

void GtkShellWindow::load_page(std::string page) {
  on_ui([page = std::move(page)](GtkShellWindow& self) {
    if (self.view_ == nullptr) return;
    self.pending_uri_.clear();
    self.held_.clear();  // nothing sent for the page leaving is for this one
    self.loading_ = true;
    webkit_web_view_load_uri(self.view_, page_uri(page).c_str());
  });
}

bool GtkShellWindow::page_admitted() const {
  // While another page is on its way the view shows its URI: the page leaving is no longer
  // admitted unless that one would be by origin too.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return page_admitted_ && uri != nullptr && access_.admits(uri);
}

bool GtkShellWindow::shown_page_is_embedded() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && access_.kind_of(uri) == PageKind::embedded;
}

std::string GtkShellWindow::page_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  auto origin = uri != nullptr ? origin_of(uri) : std::nullopt;
  return origin.value_or("");
}

void GtkShellWindow::hold(Held item) {
  if (held_.size() < max_held) held_.push_back(std::move(item));
}

void GtkShellWindow::run_script(const std::string& script) {
  if (!page_admitted()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShellWindow::deliver_event(const std::string& envelope_json) {
  if (window_ == nullptr) return;
  if (loading_) {
    hold({.script = false, .text = envelope_json});
    return;
  }
  evaluate_in_bridge(envelope_json);
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window.loading_ = true;
    // Armed for every load: the view may not show a script's navigation target yet, and an
    // embedded page ends its load long before.
    window.stop_load_timer();
    window.load_timer_ =
        g_timeout_add_seconds(static_cast<guint>(page_load_bound.count()), on_load_timeout, self);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // Taken afresh for every page: an earlier page's answer never carries over.
    window.page_admitted_ = window.admit_committed_page();
    window.drop_held_texts(false);  // the texts of the page that left are not for this one
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window.loading_ = false;
    window.stop_load_timer();
    auto held = std::move(window.held_);
    window.held_.clear();
    // Sent for the page that was loading; the page that has loaded may be another one, so each
    // goes through the admission of the page shown now.
    for (const auto& item : held) {
      if (item.script) {
        window.run_script(item.text);
      } else {
        window.evaluate_in_bridge(item.text);
      }
    }
  }
}

void GtkShellWindow::stop_load_timer() {
  if (load_timer_ != 0) g_source_remove(load_timer_);
  load_timer_ = 0;
}

gboolean GtkShellWindow::on_load_timeout(gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  window.load_timer_ = 0;
  const char* uri = window.view_ ? webkit_web_view_get_uri(window.view_) : nullptr;
  std::string page = uri != nullptr ? uri : "";
  // A script's navigation may not show in the view yet: what timed out is then the window's server.
  if (const auto origins = window.access_.origins();
      window.access_.kind_of(page) == PageKind::embedded && origins.size() > 1)
    page = origins[1] + "/";
  if (window.view_ != nullptr)
    webkit_web_view_stop_loading(window.view_);  // its failure is a cancel: ignored
  window.show_load_error(page, "timeout");
  return G_SOURCE_REMOVE;
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  // A load replaced by another, a stop, or a download: not a failure the user must see.
  if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR ||
      (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  if (uri == nullptr || window.access_.kind_of(uri) == PageKind::embedded) return FALSE;
  window.stop_load_timer();
  window.show_load_error(uri, error->message != nullptr ? error->message : "");
  return TRUE;
}

void GtkShellWindow::show_load_error(const std::string& uri, const std::string& error) {
  g_autofree char* page = g_uri_escape_string(uri.c_str(), nullptr, FALSE);
  g_autofree char* text = g_uri_escape_string(error.c_str(), nullptr, FALSE);
  // Posted: a new load is not started from inside the failing one's signal.
  load_page(std::string(load_failed_page) + "?page=" + page + "&error=" + text);
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  // What was admitted died with its process; the page loaded next is checked afresh.
  window.page_admitted_ = false;
  window.held_.clear();
  window.loading_ = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window.view_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  const bool again = window.last_page_death_ && now - *window.last_page_death_ < page_death_window;
  window.last_page_death_ = now;
  const char* uri = webkit_web_view_get_uri(window.view_);
  const std::string page = uri != nullptr ? uri : "";
  if (trace_pages()) log::err("[Shell] web process ended: " + window.label_);
  if (!again && !page.empty()) {
    window.loading_ = true;
    webkit_web_view_load_uri(window.view_, page.c_str());
    return;
  }
  // A page that keeps killing its process is not loaded again behind the user's back.
  g_autofree char* escaped = g_uri_escape_string(page.c_str(), nullptr, FALSE);
  window.loading_ = true;
  webkit_web_view_load_uri(window.view_,
                           embedded_page_uri(std::string(page_stopped_page) + "?page=" + escaped).c_str());
}

void GtkShellWindow::evaluate_in_bridge(const std::string& envelope_json) {
  if (!page_admitted()) return;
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
  window.stop_load_timer();
  if (window.content_ != nullptr) g_signal_handlers_disconnect_by_data(window.content_, self);
  if (window.view_ != nullptr) g_signal_handlers_disconnect_by_data(window.view_, self);
  window.app_.window_event(window, {.kind = WindowEventKind::destroyed});
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.content_ = nullptr;
  window.drop_held_texts(false);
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
  JSCContext* context = jsc_value_get_context(value);
  // The allow-list keeps the bridge out of other pages; the page shown is checked too, before
  // anything of its message is read. A null id: the bridge answers the call it posted.
  if (!page_admitted()) {
    reply_to(reply, context, Json()).reject("this page may not call the host");
    return;
  }
  // Counted in UTF-16 units (no more than its UTF-8 bytes). A large call of a page over its share
  // of waiting calls is refused before it is copied; a small one is read first, so that the
  // bridge's word on a service worker is always heard.
  const double units = string_length(value);
  std::optional<tl::expected<BridgeMessage, BridgeMessageError>> message;
  if (units <= small_message_units) message = read_message(value);
  auto ticket = functions::PendingCalls::admit(pending_calls_, static_cast<size_t>(units));
  if (message && *message && (*message)->kind == BridgeCallKind::ready && (*message)->served_by_worker) {
    // The page came from a service worker, not from the server: never admitted.
    page_admitted_ = false;
    log::err("[Diagnostic] a page served by a service worker is not admitted: " + page_origin());
  }
  if (!ticket) {
    reply_to(reply, context, message && *message ? (*message)->id : Json()).reject(ticket.error());
    return;
  }
  if (!message) message = read_message(value);
  if (!*message) {
    reply_to(reply, context, message->error().id).reject(message->error().text);
    return;
  }
  BridgeMessage& call = **message;
  if (!page_admitted()) {
    reply_to(reply, context, call.id).reject("this page may not call the host");
    return;
  }
  Reply answer = reply_to(reply, context, call.id, std::move(*ticket), weak_from_this());
  switch (call.kind) {
    case BridgeCallKind::invoke:
      app_.command(CommandCall{std::move(call.command), std::move(call.args), std::move(answer),
                               shown_page_is_embedded()});
      break;
    case BridgeCallKind::function:
      app_.page_function(*this, call.function, call.args, std::move(answer));
      break;
    case BridgeCallKind::emit:
      app_.broadcast(call.event, to_compact_json(call.payload));
      answer.resolve(Json());
      break;
    case BridgeCallKind::ready:
      if (trace_pages()) log::err("[Shell] page script start: " + label_);
      answer.resolve(Json());
      break;
  }
}

}  // namespace ulvetra::shell::webkitgtk
