#pragma once
// What the host asks of a web-view shell. The engine (webkitgtk/ now) implements it; tests use a
// recording double. Every window operation may be called from any thread: the engine posts it to
// the UI thread and returns at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/app_state.h"

namespace ulvetra::shell {

// ---- Menus -------------------------------------------------------------------------------------

enum class NativeItem { cut, copy, paste, select_all };

struct MenuEntry {
  enum class Kind { item, separator, native, submenu };
  Kind kind = Kind::item;
  std::string id;     // item: the id a click reports
  std::string label;  // item: the label; submenu: the title; native: the label in the menu's language
  NativeItem native = NativeItem::cut;
  std::vector<MenuEntry> entries;  // submenu: its entries

  static MenuEntry item(std::string id, std::string label) {
    return {Kind::item, std::move(id), std::move(label), NativeItem::cut, {}};
  }
  static MenuEntry separator() { return {Kind::separator, {}, {}, NativeItem::cut, {}}; }
  // An empty label leaves the engine's own text.
  static MenuEntry native_item(NativeItem which, std::string label = {}) {
    return {Kind::native, {}, std::move(label), which, {}};
  }
  static MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
    return {Kind::submenu, {}, std::move(title), NativeItem::cut, std::move(entries)};
  }
};

using Menu = std::vector<MenuEntry>;  // the top level: a list of submenus

// ---- Windows -----------------------------------------------------------------------------------

struct PageEvent {
  std::string event;
  std::string payload;  // JSON text
};

struct WindowConfig {
  std::string label;
  std::string page;  // an embedded page path ("index.html") or an http(s) URL
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool focused = true;
  bool skip_taskbar = false;
  bool file_drop_to_page = true;       // the shell's own drop handling off, drops left to the page
  std::string background = "#ffffff";  // painted before the page's first frame
  // Handed to each page the window loads, to every listener of the event as it registers, before
  // the page paints: what it must show from its first frame (the splash page's language).
  std::vector<PageEvent> initial_events;
  // Off: the page is painted in software without the engine's GPU compositing, far cheaper for a
  // small animated page (the splash) on a machine without a GPU, where compositing is emulated.
  bool gpu_compositing = true;
  // nullopt: the application menu; an empty menu: no menu bar at all.
  std::optional<Menu> menu;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Queues the script for the window's page; the outcome is never reported.
  virtual void eval(std::string script) = 0;
  // Emits a named event to every page that listens for it; payload is JSON text (a JSON string
  // such as "\"fr\"" for the splash events).
  virtual void emit(std::string event, std::string payload) = 0;
  virtual void show() = 0;
  virtual void close() = 0;
  virtual void focus() = 0;
  // The page shown now loses the host for good: its calls reject and no script or event reaches
  // it. The next page to load is admitted or refused as any other. Any thread.
  virtual void revoke_page_access() = 0;
  // Loads an embedded page ("server_stopped.html?lang=fr") or an http(s) URL in the window; the
  // new page is admitted or refused as any other. Any thread.
  virtual void load_page(std::string page) = 0;
};

enum class WindowEventKind { close_requested, destroyed, focus_changed, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  bool focused = false;  // focus_changed: gained (true) or lost (false)
};

// ---- Page commands -----------------------------------------------------------------------------

// The answer channel of one page call: the first of resolve or reject answers, later ones are
// dropped. Safe to use from any thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  // Takes a large text result as it is, valid UTF-8, for an engine that hands a page a string
  // without JSON text to write and parse.
  using TextSink = std::function<void(std::string text)>;
  explicit Reply(Sink sink, TextSink text_sink = nullptr);
  void resolve(const Json& value) const;
  void resolve(Json&& value) const;
  void reject(const std::string& message) const;  // rejected with a JSON string
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Json args;  // the argument object
  Reply reply;
  // Sent by one of the host's own pages, not by a server's: some commands answer only those.
  bool from_embedded_page = false;
};

// ---- The application ---------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  virtual AppState& state() = 0;
  // Ends the event loop once the current event has been handled; the engine's run then returns
  // this exit code. Any thread.
  virtual void quit(int exit_code) = 0;
};

struct Handlers {
  std::function<Status(App&)> setup;
  std::function<void(App&, Window&, const WindowEvent&)> window_event;
  std::function<void(App&, Window&, const std::string& item_id)> menu_event;
  std::function<void(App&, CommandCall)> command;
  // The session asks the application to end: SIGTERM, SIGINT or SIGHUP on POSIX (a console close
  // or a log-off on Windows). UI thread. Absent: the engine quits with 128 + the signal number.
  std::function<void(App&, int signal_number)> end_session;
  // Whether a page of an admitted remote origin, just committed in this window, may call into
  // the host; asked once per page load, on the UI thread. Absent: it may.
  std::function<bool(App&, Window&, const std::string& uri)> admit_remote_page;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

// A remote origin whose top-frame pages may call into the host, in one window only. Embedded
// pages are always admitted.
struct RemoteAccess {
  std::string window_label;  // "main"
  std::string origin;        // "http://localhost:8001": scheme, host and port, exactly
};

// Straight RGBA pixels, row after row.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

struct Settings {
  Identity identity;
  std::vector<WindowConfig> windows;  // created at start, before the setup hook runs
  std::string content_security_policy;
  std::vector<RemoteAccess> remote_access;
  WindowIcon icon;  // of every window; empty: the system's default
  // The web inspector, and every page's console messages and uncaught errors on standard error as
  // "[Console] " lines: the development build's, off in a release.
  bool developer_tools = false;
};

}  // namespace ulvetra::shell
