#pragma once
// The backend shutdown as the window events, the menu and the session ask for it: the supervisor
// registered in the application state does the work.
#include "backend/supervisor.h"
#include "shell/shell.h"

namespace ulvetra::app {

// The supervisor of the setup hook; nullptr before it ran.
backend::SupervisorHandle supervisor_of(shell::App& app);

// Runs on the calling thread and blocks until done; every failure is ignored. Does nothing more
// than its first line when no server process is recorded.
void shutdown_backend(shell::App& app);

// The splash window is gone: when the main window was never handed over (a failed start, or a
// start the user gave up on), nothing else can end the host, so the backend shutdown runs and
// the application ends with exit code 0.
void end_after_failed_start(shell::App& app);

}  // namespace ulvetra::app
