#pragma once
// The host's reaction to window events: diagnostics for the main window, and the backend
// shutdown when it is asked to close.
#include "app/backend_shutdown.h"
#include "shell/shell.h"

namespace ulvetra::app {

void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace ulvetra::app
