#pragma once
// One window of the engine: a GtkWindow holding a WebKitWebView with a user-content manager of
// its own, so that the bridge and its allow-list belong to that window alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/functions/byte_range.h"
#include "shell/functions/page_bounds.h"
#include "shell/shell.h"
#include "shell/webkitgtk/page_access.h"

namespace ulvetra::shell::webkitgtk {

class GtkApp;

// The URL paths of the texts a window holds for its page start so.
inline constexpr std::string_view held_text_prefix = "/text/";

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkApp& app, std::string label, PageAccess access);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  void eval(std::string script) override;
  void emit(std::string event, std::string payload) override;
  void show() override;
  void close() override;
  void focus() override;
  void revoke_page_access() override;
  void load_page(std::string page) override;

  // UI thread only.
  // An empty menu gives no menu bar.
  Status build(const WindowConfig& config, const Menu& menu,
               std::function<void(const std::string&)> on_click);
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  GtkWidget* page_widget() const { return GTK_WIDGET(view_); }
  // Whether the page shown now may take the host's calls, scripts, events and files.
  bool page_admitted() const;
  // Whether the page shown now is one of the host's own.
  bool shown_page_is_embedded() const;
  // The origin of the page shown now ("http://localhost:8001"), empty when it has none.
  std::string page_origin() const;
  // Hands an event envelope ({"event":..,"payload":..}) to the page when it is admitted. While a
  // page is loading, events and scripts wait for it, in order, so a page learns what was sent
  // before its scripts ran and no script runs in a document that is being replaced; they are
  // replayed when it has loaded, and only if that page is admitted.
  void deliver_event(const std::string& envelope_json);
  // Loads the window's first page if it has not been loaded yet.
  void start_load();
  bool shown() const;

  // A large text answer of this window's page, kept for the page to fetch over the local-file
  // scheme in parts: the bytes cross to the page once, as a file's do, and no string of them is
  // made in this process. A held text goes when all of it has been fetched, when another page
  // commits, when it has waited too long, or when newer ones push it out.
  // Gives the URL path of the text ("/text/<token>").
  std::string hold_text(std::string text);
  // Where the paths of held texts are fetched from: the local-file scheme's origin.
  std::string text_origin() const;
  // The bytes a Range asks for of a held text (all of it without one), counted as fetched; null
  // with no such text, or when the range takes in bytes given before: each is given once, and its
  // memory goes back to the system when WebKit has sent it on. Sets `choice` to what was asked.
  GBytes* take_held_text(std::string_view url_path, const std::string& range, functions::RangeChoice& choice,
                         uintmax_t& size);

 private:
  template <class F>
  void on_ui(F&& op);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // The page's web process ended: the page is loaded once more; a second end within a minute
  // shows the host's page with a reload button instead.
  // A web page that fails to load, or does not finish within the bound, gives the host's error
  // page with a retry button instead of a blank window.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_load_timeout(gpointer self);
  void show_load_error(const std::string& uri, const std::string& error);
  void stop_load_timer();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void focus_changed(bool focused);
  bool admit_committed_page();
  struct Held {
    bool script;  // a script for the page; else an event envelope for the bridge
    std::string text;
  };
  void hold(Held item);
  void run_script(const std::string& script);
  void evaluate_in_bridge(const std::string& envelope_json);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  GtkApp& app_;
  std::string label_;
  PageAccess access_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::optional<bool> focused_;
  bool loading_ = true;
  bool page_admitted_ = false;  // the answer taken when the current page committed
  std::string pending_uri_;     // the first page, until it is loaded
  std::vector<Held> held_;
  struct HeldText {
    std::string path;
    GBytes* bytes;
    uintmax_t fetched = 0;
    std::vector<std::pair<uintmax_t, uintmax_t>> given;  // [first, end) of each range given
    std::chrono::steady_clock::time_point until;
  };
  std::vector<HeldText> held_texts_;
  void drop_held_texts(bool expired_only);
  // The calls of this window's pages that wait for an answer, bounded.
  std::shared_ptr<functions::PendingCalls> pending_calls_ = std::make_shared<functions::PendingCalls>();
  std::optional<std::chrono::steady_clock::time_point> last_page_death_;
  guint load_timer_ = 0;
};

}  // namespace ulvetra::shell::webkitgtk
