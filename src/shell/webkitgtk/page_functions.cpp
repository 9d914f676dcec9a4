/*
 * Finds the member a page's call names and sees that the call's Reply gets used. The host
 * functions are offered the call first; what they decline goes through a chain of name tests that
 * ends in a rejection. Arguments are read before anything is shown, opened or broadcast, so a bad
 * one rejects the call without side effects. A link launch finishes later, in a GIO callback that
 * carries its own copy of the Reply.
 */
#include "shell/webkitgtk/page_functions.h"

#include <gtk/gtk.h>

#include "shell/functions/call_args.h"
#include "shell/functions/dialog_options.h"
#include "shell/functions/link_rule.h"
#include "shell/functions/page_members.h"
#include "shell/webkitgtk/dialogs.h"
#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/gtk_window.h"
#include "shell/webkitgtk/window_queries.h"

namespace ulvetra::shell::webkitgtk {

namespace {

using functions::PageMember;

// Lives on the heap because open_link has already returned when GIO reports the outcome.
struct LaunchState {
  Reply reply;
  std::string link;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership from open_link's new, so both the early return and the rejection free the
  // state.
  std::unique_ptr<LaunchState> state(static_cast<LaunchState*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    state->reply.resolve(Json());
    return;
  }
  state->reply.reject("system.openLink could not open " + to_compact_json(Json(state->link)) + ": " +
                      (error != nullptr ? error->message : "unknown error"));
  if (error != nullptr) g_error_free(error);
}

// The desktop's default handler for the link's scheme, through GIO: the link is one argument
// of the program the desktop names, never a command line of ours.
void open_link(GtkShellWindow& window, const Json& args, const Reply& reply) {
  auto link = functions::CallArgs("system.openLink", args).text(0, "url");
  if (!link) return reply.reject(link.error());
  // The link rule is applied before GIO sees the link; a refused one launches nothing.
  if (!functions::link_may_open(*link)) return reply.reject(functions::refused_link_text(*link));
  GdkAppLaunchContext* context =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));
  g_app_info_launch_default_for_uri_async(link->c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          new LaunchState{reply, *link});
  g_object_unref(context);
}

void answer_engine_member(GtkApp& app, GtkShellWindow& window, const PageMember& member, const Json& args,
                          const Reply& reply) {
  const std::string name = member.full_name();
  if (member.group == "dialog") {
    if (member.name == "open" || member.name == "save") {
      auto options = functions::read_file_dialog_options(name, args);
      if (!options) return reply.reject(options.error());
      return show_file_dialog(window.gtk_window(), *options, reply);
    }
    // Any dialog member other than open and save is treated as a message dialog, told apart only
    // by the name passed on.
    auto options = functions::read_message_dialog_options(name, args);
    if (!options) return reply.reject(options.error());
    return show_message_dialog(window.gtk_window(), *options, reply);
  }
  if (name == "window.state") return reply.resolve(window_state(window.gtk_window(), window.page_widget()));
  if (name == "window.monitors") return reply.resolve(monitors_of(GTK_WIDGET(window.gtk_window())));
  if (name == "system.openLink") return open_link(window, args, reply);
  if (name == "event.emit") {
    auto event = functions::CallArgs(name, args).text(0, "event");
    if (!event) return reply.reject(event.error());
    // The payload is optional and only args[1] is sent: ["saved", 5, 6] broadcasts 5, while
    // ["saved"] broadcasts an empty Json value.
    app.broadcast(*event, to_compact_json(args.size() > 1 ? args[1] : Json()));
    return reply.resolve(Json());
  }
  // Reached by a member the lookup knows but no branch handles; without this the call would get no
  // answer.
  reply.reject(functions::unknown_member_text(name));
}

}  // namespace

void answer_page_function(GtkApp& app, GtkShellWindow& window, const std::string& name, const Json& args,
                          Reply reply) {
  const PageMember* member = functions::find_host_call(name);
  if (member == nullptr) return reply.reject(functions::unknown_member_text(name));
  // True means the call was taken, so going on would answer it twice.
  if (app.host_functions().answer(*member, args, reply)) return;
  answer_engine_member(app, window, *member, args, reply);
}

}  // namespace ulvetra::shell::webkitgtk
