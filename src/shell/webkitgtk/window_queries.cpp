#include "shell/webkitgtk/window_queries.h"

namespace ulvetra::shell::webkitgtk {

namespace {

Json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// Dark when the theme draws light text: so it holds for any theme, not only those named "-dark".
bool theme_is_dark(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA text{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
  const double luminance = 0.2126 * text.red + 0.7152 * text.green + 0.0722 * text.blue;
  return luminance > 0.5;
}

// Before the window is first shown nothing is allocated: the page gets the window's own size less
// the rows above and below it (the menu bar), which is what it will get when shown.
GtkAllocation unshown_page_area(GtkWindow* window, GtkWidget* page) {
  GtkAllocation area{};
  gtk_window_get_size(window, &area.width, &area.height);
  GtkWidget* box = gtk_widget_get_parent(page);
  if (!GTK_IS_CONTAINER(box) || box == GTK_WIDGET(window)) return area;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* row = static_cast<GtkWidget*>(child->data);
    if (row == page || !gtk_widget_get_visible(row)) continue;
    int natural = 0;
    gtk_widget_get_preferred_height(row, nullptr, &natural);
    area.height -= natural;
  }
  g_list_free(children);
  return area;
}

}  // namespace

Json window_state(GtkWindow* window, GtkWidget* page) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  const GdkWindowState flags = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};

  GtkAllocation inner{};
  if (gtk_widget_get_mapped(page)) {
    gtk_widget_get_allocation(page, &inner);
  } else {
    inner = unshown_page_area(window, page);
  }
  // The frame, title bar included, as the window manager placed it; before the window is mapped
  // there is none, and the window's own size and position stand for it.
  GdkRectangle frame{};
  if (surface != nullptr && gtk_widget_get_mapped(widget)) {
    gdk_window_get_frame_extents(surface, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  const char* title = gtk_window_get_title(window);
  return {
      {"innerSize", size_json(inner.width, inner.height, scale)},
      {"outerSize", size_json(frame.width, frame.height, scale)},
      {"position", position_json(frame.x, frame.y, scale)},
      {"scaleFactor", scale},
      {"maximized", gtk_window_is_maximized(window) != FALSE},
      {"minimized", (flags & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"fullscreen", (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0},
      {"focused", gtk_window_is_active(window) != FALSE},
      {"decorated", gtk_window_get_decorated(window) != FALSE},
      {"resizable", gtk_window_get_resizable(window) != FALSE},
      {"visible", gtk_widget_get_visible(widget) != FALSE},
      {"title", title != nullptr ? title : ""},
      {"theme", theme_is_dark(widget) ? "dark" : "light"},
  };
}

Json monitors_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  Json list = Json::array();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    list.push_back({
        {"name", model != nullptr ? Json(model) : Json()},
        {"size", size_json(area.width, area.height, scale)},
        {"position", position_json(area.x, area.y, scale)},
        {"scaleFactor", scale},
        {"primary", gdk_monitor_is_primary(monitor) != FALSE},
    });
  }
  return list;
}

}  // namespace ulvetra::shell::webkitgtk
