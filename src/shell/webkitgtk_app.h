#pragma once
// The WebKitGTK engine's entry: builds the application and runs its event loop on the calling
// (main) thread. Returns the exit code when the last window has closed or the application quit,
// or at once with the build error.
#include "platform/result.h"
#include "shell/shell.h"

namespace ulvetra::shell {

Result<int> run_webkitgtk_app(const Settings& settings, Menu menu, Handlers handlers);

}  // namespace ulvetra::shell
