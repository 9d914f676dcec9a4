/*
 * Builds native GTK file choosers and message boxes from checked option structs and turns the
 * user's response into a JSON answer. Each show function creates a modal dialog, puts the reply in
 * a small heap state, connects a response handler and returns at once. The handler runs later from
 * the main loop, resolves the reply from the response code and then gives up the dialog, which
 * also frees the state through the signal's destroy notify.
 */
#include "shell/webkitgtk/dialogs.h"

#include <filesystem>

#include "shell/functions/page_bounds.h"

namespace ulvetra::shell::webkitgtk {

namespace {

using functions::FileDialogOptions;
using functions::MessageButtons;
using functions::MessageDialogOptions;
using functions::MessageKind;

// What the response handler needs once show_file_dialog has returned and its options may be gone.
struct FileDialog {
  Reply reply;
  bool multiple = false;
};

// The answer's shape follows the request, not the count: with multiple set, one chosen file still
// gives an array of one, and without it the answer is a string or null.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    Json path = name != nullptr ? Json(name) : Json();
    g_free(name);
    return path;
  }
  Json paths = Json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next)
    paths.push_back(static_cast<char*>(item->data));
  // The caller owns both the list and the names in it, so both are freed here.
  g_slist_free_full(names, g_free);
  return paths;
}

// Each filter becomes one entry in the dialog's file type list, matching a file that fits at least
// one of its patterns.
void add_filters(GtkFileChooser* chooser, const FileDialogOptions& options) {
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, functions::extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes it
  }
}

// A folder opens the dialog there; a file is selected (open) or proposed by name (save).
void apply_default_path(GtkFileChooser* chooser, const FileDialogOptions& options) {
  if (!options.default_path || options.default_path->empty()) return;
  const std::filesystem::path path = *options.default_path;
  std::error_code ec;
  // With the error_code form, a path that cannot be examined counts as no folder instead of
  // throwing out of the call.
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  const std::filesystem::path folder = path.parent_path();
  // For "/home/u/notes.txt" the folder is "/home/u"; a bare "notes.txt" has no parent, so the
  // dialog's own starting folder stays.
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (options.save) {
    // A save name need not exist yet, so it is only typed into the name field. When opening, a
    // missing file leaves just its folder shown.
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

const char* default_title(const FileDialogOptions& options) {
  if (options.save) return "Save File";
  if (options.directory) return options.multiple ? "Select Folders" : "Select Folder";
  return options.multiple ? "Open Files" : "Open File";
}

// The state lives as long as the dialog's handler: freed with the dialog, answered or not.
template <class State>
void connect_response(gpointer dialog, GCallback on_response, State* state) {
  // GLib calls the last lambda when the handler is disconnected, which destroying the dialog does,
  // so no handler deletes its state itself.
  g_signal_connect_data(
      dialog, "response", on_response, state,
      [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags{});
}

// Closing or cancelling the dialog gives another response than ACCEPT, and so null.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const auto* state = static_cast<const FileDialog*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    state->reply.resolve(chosen_paths(GTK_FILE_CHOOSER(dialog), state->multiple));
  } else {
    state->reply.resolve(Json());
  }
  // Drops the reference gtk_file_chooser_native_new gave; it stays held from showing until here,
  // and the state must not be used after this.
  g_object_unref(dialog);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialogOptions& options, Reply reply) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (options.save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  if (options.directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const std::string title =
      options.title ? functions::bounded_dialog_text(*options.title, functions::max_dialog_title_bytes, 1)
                    : default_title(options);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr,
                                                             nullptr);  // GTK's own, translated labels
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // GTK does not allow several choices in a save dialog, so multiple is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  apply_default_path(chooser, options);
  // The same condition as for the chooser above, so an array is answered just when several files
  // could be picked.
  auto* state = new FileDialog{std::move(reply), options.multiple && !options.save};
  connect_response(dialog, G_CALLBACK(on_file_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

struct MessageDialog {
  Reply reply;
  MessageButtons buttons;
};

// The buttons shown decide how the response is read. Escape or the window's close button gives
// neither YES nor OK, so it counts as false for a question and as null for a plain message.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  const auto* state = static_cast<const MessageDialog*>(data);
  switch (state->buttons) {
    case MessageButtons::ok:
      state->reply.resolve(Json());
      break;
    case MessageButtons::yes_no:
      state->reply.resolve(response == GTK_RESPONSE_YES);
      break;
    case MessageButtons::ok_cancel:
      state->reply.resolve(response == GTK_RESPONSE_OK);
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Anything with two buttons is a question, whatever its kind; the kind matters only for a plain OK
// message.
GtkMessageType message_type(const MessageDialogOptions& options) {
  if (options.buttons != MessageButtons::ok) return GTK_MESSAGE_QUESTION;
  switch (options.kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::yes_no:
      return GTK_BUTTONS_YES_NO;
    case MessageButtons::ok_cancel:
      return GTK_BUTTONS_OK_CANCEL;
    case MessageButtons::ok:
      break;
  }
  return GTK_BUTTONS_OK;
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, Reply reply) {
  // The text goes in as an argument of "%s", because the function takes a printf format: a "%" in
  // the page's text would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(options), buttons_type(options.buttons), "%s",
      functions::bounded_dialog_text(options.text).c_str());
  // Without a title of its own the dialog takes the parent window's; either can be missing, and
  // GTK returns null for an unset title, which must not reach std::string.
  const char* parent_title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
  const std::string title = options.title ? *options.title : (parent_title != nullptr ? parent_title : "");
  const std::string shown_title = functions::bounded_dialog_text(title, functions::max_dialog_title_bytes, 1);
  gtk_window_set_title(GTK_WINDOW(dialog), shown_title.c_str());
  // The buttons are copied into the state since the options are only borrowed for this call.
  auto* state = new MessageDialog{std::move(reply), options.buttons};
  connect_response(dialog, G_CALLBACK(on_message_response), state);
  gtk_widget_show(dialog);
}

}  // namespace ulvetra::shell::webkitgtk
