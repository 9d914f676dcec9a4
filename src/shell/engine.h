#pragma once
// The engine this build was configured with (ULVETRA_ENGINE): the shell main runs. Its
// implementation is the engine's own (webkitgtk/engine.cpp).
#include "platform/result.h"
#include "shell/shell.h"

namespace ulvetra::shell {

// Builds the application and runs its event loop on the calling (main) thread. Returns the exit
// code when the last window has closed or the application quit, or at once with the build error.
Result<int> run_app(const Settings& settings, Menu menu, Handlers handlers);

}  // namespace ulvetra::shell
