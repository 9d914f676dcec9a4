#pragma once
// Answers one page-function call from a window's page: the engine-neutral members through
// HostFunctions, the rest here (events, dialogs, window queries, the opener). UI thread.
#include <string>

#include "platform/json.h"
#include "shell/shell.h"

namespace ulvetra::shell::webkitgtk {

class GtkApp;
class GtkShellWindow;

void answer_page_function(GtkApp& app, GtkShellWindow& window, const std::string& name, const Json& args,
                          Reply reply);

}  // namespace ulvetra::shell::webkitgtk
