#pragma once
// The page functions the engine answers itself on Windows: dialogs, openLink, window queries and
// event.emit; the rest goes to the engine-neutral part.
#include <windows.h>

#include <string>

#include "platform/json.h"
#include "shell/functions/dialog_options.h"
#include "shell/shell.h"

namespace ulvetra::shell::webview2 {

class WinApp;
class WinWindow;

void answer_page_function(WinApp& app, WinWindow& window, const std::string& name, const Json& args,
                          Reply reply);
// window.state and window.monitors of a window, from Win32.
Json window_state(HWND window);
Json monitors_json();
// The system's open or save dialog, modal to the window: the path (or paths) chosen, null when
// cancelled.
Json show_file_dialog(HWND owner, const functions::FileDialogOptions& options);

}  // namespace ulvetra::shell::webview2
