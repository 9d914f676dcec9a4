#include "shell/webkitgtk/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "shell/functions/download_rule.h"
#include "shell/webkitgtk/gtk_app.h"
#include "shell/webkitgtk/gtk_window.h"

namespace ulvetra::shell::webkitgtk {

namespace {

constexpr const char* frame_guard_world = "ulvetra-frame-downloads";

// One download the user said where to save: WebKit writes a file of the host's own beside the
// chosen one, which takes its place only once the download is complete. A failed or cancelled
// download leaves the chosen file as it was.
struct Saving {
  std::string part;    // the host's file that WebKit writes
  std::string target;  // the user's choice
  bool replace = false;
  bool failed = false;
};

std::string download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder != nullptr)
    return folder;
  std::string home = g_get_home_dir();
  std::string downloads = home + "/Downloads";
  return g_file_test(downloads.c_str(), G_FILE_TEST_IS_DIR) ? downloads : home;
}

std::string system_error(int code) { return std::string(std::strerror(code)); }

// A new, empty file beside the target, made by the host alone: WebKit may remove its destination
// when a download fails, and that must never be a file of the user's.
std::string new_part_file(const std::string& target) {
  gchar* folder = g_path_get_dirname(target.c_str());
  gchar* name = g_path_get_basename(target.c_str());
  // Cut so that the hidden name stays within a file name's 255 bytes.
  std::string pattern = std::string(folder) + "/." + std::string(name).substr(0, 200) + ".XXXXXX.part";
  g_free(folder);
  g_free(name);
  const int fd = g_mkstemp_full(pattern.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* saving = static_cast<Saving*>(data);
  saving->failed = true;
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    log::err("[Diagnostic] download to \"" + saving->target + "\" failed: " + error->message);
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* saving = static_cast<Saving*>(data);
  if (saving->failed) {
    ::unlink(saving->part.c_str());  // the host's own file, if WebKit left it
    return;
  }
  // The user confirmed replacing the file there: it is replaced in one step. Otherwise the file
  // is put there only if nothing has appeared under that name meanwhile.
  int result = 0;
  if (saving->replace) {
    result = ::rename(saving->part.c_str(), saving->target.c_str());
  } else {
    result = ::link(saving->part.c_str(), saving->target.c_str());
    if (result == 0) ::unlink(saving->part.c_str());
  }
  if (result != 0) {
    log::err("[Diagnostic] the download stays in \"" + saving->part + "\": it cannot be put in \"" +
             saving->target + "\": " + system_error(errno));
  }
}

struct Asking {
  WebKitDownload* download;
};

void on_save_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  WebKitDownload* download = asking->download;
  gchar* chosen =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (chosen == nullptr) {
    webkit_download_cancel(download);
  } else {
    auto* saving = new Saving{.part = {},
                              .target = chosen,
                              .replace = g_file_test(chosen, G_FILE_TEST_EXISTS) != FALSE,
                              .failed = false};
    // A link chosen to be replaced is followed: its target gets the download, the link stays.
    if (saving->replace) {
      if (char* real = ::realpath(chosen, nullptr); real != nullptr) {
        saving->target = real;
        std::free(real);
      }
    }
    saving->part = new_part_file(saving->target);
    gchar* uri = saving->part.empty() ? nullptr : g_filename_to_uri(saving->part.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      log::err("[Diagnostic] no file can be made beside \"" + saving->target + "\": " + system_error(errno));
      if (!saving->part.empty()) ::unlink(saving->part.c_str());
      delete saving;
      webkit_download_cancel(download);
    } else {
      g_signal_connect(download, "failed", G_CALLBACK(on_failed), saving);
      g_signal_connect_data(
          download, "finished", G_CALLBACK(on_finished), saving,
          [](gpointer state, GClosure*) { delete static_cast<Saving*>(state); }, GConnectFlags{});
      webkit_download_set_allow_overwrite(download, TRUE);  // only the host's own new file is there
      webkit_download_set_destination(download, uri);
      g_free(uri);
    }
    g_free(chosen);
  }
  g_object_unref(download);
  delete asking;
  g_object_unref(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  auto window = app.window_of_view(webkit_download_get_web_view(download));
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // A frame's answers that would be saved are refused by the view's policy; what comes here is
  // the top frame's.
  const functions::DownloadSource source{.page_admitted = window != nullptr && window->page_admitted(),
                                         .top_frame = true,
                                         .page_origin = window != nullptr ? window->page_origin() : "",
                                         .uri = uri != nullptr ? uri : ""};
  if (functions::decide_download(source) == functions::DownloadDecision::refuse) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save File", window->gtk_window(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(
      chooser, functions::download_file_name(suggested != nullptr ? suggested : "").c_str());
  auto* asking = new Asking{WEBKIT_DOWNLOAD(g_object_ref(download))};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_chosen), asking);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;  // the download waits for the answer
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), app);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  // WebKit saves an answer it cannot show, or one sent as an attachment: a frame's is dropped.
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  SoupMessageHeaders* headers = answer != nullptr ? webkit_uri_response_get_http_headers(answer) : nullptr;
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  const bool attachment = disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void handle_downloads(GtkApp& app) {
  g_signal_connect(app.context(), "download-started", G_CALLBACK(on_download_started), &app);
}

void refuse_frame_downloads(WebKitWebView* view, WebKitUserContentManager* content) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Registered before the frame's own scripts run, on the window, so no listener of the page can
  // stop it from seeing the click.
  constexpr const char* guard = R"((() => {
  if (window === window.top) return;
  const downloads = (node) => node && (node.localName === 'a' || node.localName === 'area') &&
    typeof node.hasAttribute === 'function' && node.hasAttribute('download');
  window.addEventListener('click', (event) => {
    if (event.composedPath().some(downloads)) event.preventDefault();
  }, true);
})();)";
  WebKitUserScript* script = webkit_user_script_new_for_world(guard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                              frame_guard_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace ulvetra::shell::webkitgtk
