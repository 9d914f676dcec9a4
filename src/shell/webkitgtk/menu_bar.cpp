/*
 * Walks the host's menu tree from the top: build_menu_bar makes one title per top entry and
 * build_menu fills its drop-down, calling itself for submenus. A custom item's click goes to the
 * one shared handler, which the signal connections keep alive after building is over. A native
 * item instead carries its editing command as object data and runs it on the web view. New widgets
 * are floating and are taken over by the menu or item they are put in, so nothing is unreferenced
 * here.
 */
#include "shell/webkitgtk/menu_bar.h"

#include <memory>

namespace ulvetra::shell::webkitgtk {
namespace {

using ClickHandler = std::function<void(const std::string& id)>;

// What one custom item reports; freed with the item's signal connection.
struct ItemClick {
  std::string id;
  std::shared_ptr<const ClickHandler> on_click;
};

struct NativeEdit {
  NativeItem which;
  const char* label;  // GTK's own mnemonic label, translated in its "gtk30" domain
  guint key;          // with Control
  const char* command;
};

// A row's command is stored on its item as a bare pointer with no free function, so it has to be a
// string that lasts for the whole run, as these literals do.
constexpr NativeEdit kNativeItems[] = {
    {NativeItem::cut, "Cu_t", GDK_KEY_x, WEBKIT_EDITING_COMMAND_CUT},
    {NativeItem::copy, "_Copy", GDK_KEY_c, WEBKIT_EDITING_COMMAND_COPY},
    {NativeItem::paste, "_Paste", GDK_KEY_v, WEBKIT_EDITING_COMMAND_PASTE},
    {NativeItem::select_all, "Select _All", GDK_KEY_a, WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

constexpr const char* kCommandKey = "ulvetra-editing-command";

// A plain cast without the run-time type check of GTK's own macros, so the caller must know the
// object's real type.
template <class T>
T* as(gpointer object) {
  return static_cast<T*>(object);
}

GCallback callback(void (*function)(GtkMenuItem*, gpointer)) { return reinterpret_cast<GCallback>(function); }

void on_custom_activate(GtkMenuItem*, gpointer data) {
  const auto* click = as<ItemClick>(data);
  (*click->on_click)(click->id);
}

// GLib calls this when the connection's closure goes, as when the item is destroyed; it drops that
// item's share of the handler too.
void free_custom(gpointer data, GClosure*) { delete as<ItemClick>(data); }

void on_native_activate(GtkMenuItem* item, gpointer web_view) {
  const auto* command = as<const char>(g_object_get_data(as<GObject>(item), kCommandKey));
  webkit_web_view_execute_editing_command(as<WebKitWebView>(web_view), command);
}

GtkWidget* native_item(const MenuEntry& entry, GtkAccelGroup* accel_group, WebKitWebView* web_view) {
  for (const NativeEdit& edit : kNativeItems) {
    if (edit.which != entry.native) continue;
    // The menu's own language when it gives one; the desktop's otherwise.
    GtkWidget* item = entry.label.empty() ? gtk_menu_item_new_with_mnemonic(g_dgettext("gtk30", edit.label))
                                          : gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data(as<GObject>(item), kCommandKey, const_cast<char*>(edit.command));
    // Tied to the web view, so the item goes quiet if the view is destroyed first.
    if (web_view != nullptr) {
      // The view is also the handler's data argument. With no view the item is still shown, but
      // choosing it does nothing.
      g_signal_connect_object(item, "activate", callback(on_native_activate), web_view, GConnectFlags{});
    }
    if (accel_group != nullptr) {
      // The shortcut emits the same "activate" as a click, so Control+C on the copy item also ends
      // in on_native_activate.
      gtk_widget_add_accelerator(item, "activate", accel_group, edit.key, GDK_CONTROL_MASK,
                                 GTK_ACCEL_VISIBLE);
    }
    return item;
  }
  // A native entry without a row in the table gives null, which build_menu leaves out of the menu.
  return nullptr;
}

GtkWidget* build_menu(const Menu& entries, const std::shared_ptr<const ClickHandler>& on_click,
                      GtkAccelGroup* accel_group, WebKitWebView* web_view) {
  GtkWidget* menu = gtk_menu_new();
  if (accel_group != nullptr) gtk_menu_set_accel_group(as<GtkMenu>(menu), accel_group);
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::item:
        // A plain item: no check mark, no shortcut, and the label shown as written.
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_signal_connect_data(item, "activate", callback(on_custom_activate),
                              new ItemClick{entry.id, on_click}, free_custom, GConnectFlags{});
        break;
      case MenuEntry::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::native:
        item = native_item(entry, accel_group, web_view);
        break;
      case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_menu_item_set_submenu(as<GtkMenuItem>(item),
                                  build_menu(entry.entries, on_click, accel_group, web_view));
        break;
    }
    if (item != nullptr) gtk_menu_shell_append(as<GtkMenuShell>(menu), item);
  }
  return menu;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, std::function<void(const std::string& id)> on_click,
                          GtkAccelGroup* accel_group, WebKitWebView* web_view) {
  const auto handler = std::make_shared<const ClickHandler>(std::move(on_click));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuEntry& top : menu) {
    GtkWidget* title = gtk_menu_item_new_with_label(top.label.c_str());
    // A top entry becomes a title with a drop-down whatever its kind, since only its label and
    // entries are read.
    gtk_menu_item_set_submenu(as<GtkMenuItem>(title),
                              build_menu(top.entries, handler, accel_group, web_view));
    gtk_menu_shell_append(as<GtkMenuShell>(bar), title);
  }
  // GTK 3 widgets start hidden, so the finished tree is shown in one go.
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace ulvetra::shell::webkitgtk
