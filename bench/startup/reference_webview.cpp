// The reference of the start-up benchmark: the smallest WebKitGTK program that opens one window
// with one page. "--splash" shows the default edition's splash page in a 500 x 400 window like
// the host's splash window; otherwise the URL given, in a 1400 x 900 window like its main window.
// It writes one line to standard error when the page's scripts start, as the host does under
// ULVETRA_TRACE_PAGES=1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/embedded_pages.h"

namespace {

void on_ready(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::fputs("[Reference] page script start\n", stderr);
  std::fflush(stderr);
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s --splash | <url>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", reinterpret_cast<GCallback>(on_ready), nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      "window.webkit.messageHandlers.bench.postMessage('ready');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const bool splash = std::strcmp(argv[1], "--splash") == 0;
  if (splash) {
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(on_destroy), nullptr);
  if (splash) {
    const auto* page = ulvetra::shell::find_embedded_page("splash_ulvetra.html");
    if (page == nullptr) return 1;
    std::string html(page->content);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "http://localhost/");
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
