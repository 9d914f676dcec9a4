// Shows one embedded page in a 500 x 400 undecorated window, as the splash window does, and runs a
// list of actions on it after it has loaded: scripts, pauses and snapshots. Used for the
// screenshots and for the splash page's behaviour checks.
//
//   page_viewer PAGE [--before FILE] [--run JS | --run-file FILE | --wait MS | --snapshot PNG
//                     | --expect TEXT]...
//
// --before (repeatable) injects FILE at document start, before the page's own script (a stand-in host API).
// --run prints the script's result when it is a string; --expect fails unless the last result is
// TEXT. The program exits 0 when every action has run and every expectation held.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_settings.h"
#include "shell/embedded_pages.h"

namespace {

// Opens one embedded page in a fixed-size WebKitGTK window and works through the actions given on
// the command line, strictly one after another. main fills a Viewer from the arguments, registers
// a custom URI scheme that serve_page answers from the embedded pages, and loads the page. The end
// of that load calls run_next, which starts one action; the callback of each script, pause or
// snapshot calls run_next again. The chain ends in finish, which leaves the GTK main loop so that
// main can return the exit code kept in the Viewer.
constexpr const char* scheme = "ulvetra-viewer";
constexpr int window_width = 500;
constexpr int window_height = 400;

enum class Kind { run, wait, snapshot, expect };

struct Action {
  Kind kind;
  std::string value;
};

// The state shared by the callbacks, passed to them as a bare pointer. It lives on main's stack,
// which works because main stays inside gtk_main while the actions run.
struct Viewer {
  WebKitWebView* view = nullptr;
  std::vector<Action> actions;
  // Index of the action to start next. It is advanced before an action starts, so the one in
  // progress is at next - 1.
  size_t next = 0;
  // Set at the first finished load, so that a later load, such as a script navigating the page,
  // does not start the chain a second time.
  bool started = false;
  // The string the latest script gave, or empty if its result was not a string. Pauses and
  // snapshots leave it alone, so an expectation may follow them.
  std::string last_result;
  int exit_code = 0;
};

// g_signal_connect takes an untyped callback, so the compiler no longer checks the signature: fn
// must match what the signal passes.
template <class F>
GCallback as_callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// Zero never overwrites an earlier failure code. gtk_main_quit only asks the loop to end and then
// returns, so callers must return at once instead of going on to run_next.
void finish(Viewer& viewer, int code) {
  if (code != 0) viewer.exit_code = code;
  gtk_main_quit();
}

void run_next(Viewer& viewer);

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& viewer = *static_cast<Viewer*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::cerr << "page_viewer: script failed: " << (error ? error->message : "unknown error") << '\n';
    g_clear_error(&error);
    return finish(viewer, 1);
  }
  // Cleared first so that a script giving a number or undefined does not leave the previous string
  // for the next expectation: after a script "1 + 1" the result compared is empty, not "2".
  viewer.last_result.clear();
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    viewer.last_result = text;
    std::cout << text << std::endl;
    g_free(text);
  }
  g_object_unref(value);
  run_next(viewer);
}

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& viewer = *static_cast<Viewer*>(data);
  // run_next has already moved on: for a snapshot at index 2, next is 3 here. The reference stays
  // valid because actions is not changed once the arguments are parsed.
  const std::string& path = viewer.actions[viewer.next - 1].value;
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::cerr << "page_viewer: snapshot failed: " << (error ? error->message : "unknown error") << '\n';
    g_clear_error(&error);
    return finish(viewer, 1);
  }
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // Released before the status is looked at, so both outcomes free the surface.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::cerr << "page_viewer: cannot write " << path << ": " << cairo_status_to_string(status) << '\n';
    return finish(viewer, 1);
  }
  run_next(viewer);
}

gboolean on_wait_over(gpointer data) {
  run_next(*static_cast<Viewer*>(data));
  // Makes the timer fire once; a following pause adds a timer of its own.
  return G_SOURCE_REMOVE;
}

// Starts one action and returns to the main loop, whose callback continues the chain. With no
// actions left, or none given, it finishes with 0.
void run_next(Viewer& viewer) {
  if (viewer.next == viewer.actions.size()) return finish(viewer, 0);
  const Action& action = viewer.actions[viewer.next++];
  switch (action.kind) {
    case Kind::run:
      webkit_web_view_evaluate_javascript(viewer.view, action.value.c_str(), -1, nullptr, nullptr, nullptr,
                                          on_script_done, &viewer);
      return;
    case Kind::wait:
      g_timeout_add(static_cast<guint>(std::stoul(action.value)), on_wait_over, &viewer);
      return;
    case Kind::snapshot:
      webkit_web_view_get_snapshot(viewer.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                   nullptr, on_snapshot_done, &viewer);
      return;
    case Kind::expect:
      if (viewer.last_result != action.value) {
        std::cerr << "page_viewer: expected \"" << action.value << "\", got \"" << viewer.last_result
                  << "\"\n";
        return finish(viewer, 1);
      }
      // An expectation has nothing to wait for, so the next action starts directly.
      return run_next(viewer);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& viewer = *static_cast<Viewer*>(data);
  if (event != WEBKIT_LOAD_FINISHED || viewer.started) return;
  viewer.started = true;
  run_next(viewer);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  std::cerr << "page_viewer: cannot load " << uri << ": " << error->message << '\n';
  finish(*static_cast<Viewer*>(data), 1);
  // Tells WebKit the failure is handled, which keeps its own error page from being shown.
  return TRUE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const ulvetra::shell::EmbeddedPage* page =
      ulvetra::shell::find_embedded_page(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such embedded page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the page's bytes in place, without a copy or a free function, so they must
  // outlive it.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      page->content.data(), static_cast<gssize>(page->content.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->content.size()));
  const std::string type = std::string(page->mime_type) + "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The pages are shown under the host's own policy, so a blocked inline script or style shows here too.
  const std::string policy(ulvetra::app::content_security_policy);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // The response takes over the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int usage() {
  std::cerr << "usage: page_viewer PAGE [--before FILE] [--run JS | --run-file FILE | --wait MS |"
               " --snapshot PNG | --expect TEXT]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the arguments are counted because it removes the options GTK itself understands
  // from argv.
  gtk_init(&argc, &argv);
  if (argc < 2) return usage();
  const ulvetra::shell::EmbeddedPage* page = ulvetra::shell::find_embedded_page(argv[1]);
  if (!page) {
    std::cerr << "page_viewer: no embedded page " << argv[1] << '\n';
    return 2;
  }

  Viewer viewer;
  std::string before;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Every flag takes a value, so a flag in last place is a usage error: with "PAGE --wait", argc
    // is 3 and i is 2.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (flag == "--before") {
      std::string script;
      if (!read_file(value, script)) return std::cerr << "page_viewer: cannot read " << value << '\n', 2;
      // Several files become one script in the order given. The newline keeps a closing line
      // comment in one file from swallowing the start of the next.
      before += script + "\n";
    } else if (flag == "--run") {
      viewer.actions.push_back({Kind::run, value});
    } else if (flag == "--run-file") {
      std::string script;
      if (!read_file(value, script)) return std::cerr << "page_viewer: cannot read " << value << '\n', 2;
      viewer.actions.push_back({Kind::run, script});
    } else if (flag == "--wait") {
      viewer.actions.push_back({Kind::wait, value});
    } else if (flag == "--snapshot") {
      viewer.actions.push_back({Kind::snapshot, value});
    } else if (flag == "--expect") {
      viewer.actions.push_back({Kind::expect, value});
    } else {
      return usage();
    }
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme, serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!before.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(before.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The content manager can only be given at construction, hence g_object_new with properties. The
  // view keeps its own reference, so ours is dropped afterwards.
  viewer.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA background;
  if (gdk_rgba_parse(&background, std::string(page->background).c_str())) {
    webkit_web_view_set_background_color(viewer.view, &background);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "page_viewer");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  // A window that cannot be resized takes its size from its content's request, so this is what
  // sets 500 x 400.
  gtk_widget_set_size_request(window, window_width, window_height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(viewer.view));
  // The plus turns the lambda into a plain function pointer, without which as_callback could not
  // deduce its type.
  g_signal_connect(window, "destroy", as_callback(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(viewer.view, "load-changed", as_callback(on_load_changed), &viewer);
  g_signal_connect(viewer.view, "load-failed", as_callback(on_load_failed), &viewer);
  gtk_widget_show_all(window);

  // "pages" fills the host position of the URI, so serve_page looks up only the path that follows
  // it.
  const std::string uri = std::string(scheme) + "://pages/" + std::string(page->path);
  webkit_web_view_load_uri(viewer.view, uri.c_str());
  gtk_main();
  return viewer.exit_code;
}
