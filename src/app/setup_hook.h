#pragma once
// The setup hook: the splash window, the two shared values and the startup task.
#include <string>

#include "backend/supervisor.h"
#include "settings/edition_profile.h"
#include "shell/shell.h"

namespace ulvetra::app {

inline constexpr const char* splash_label = "splashscreen";

// The splash window of the edition: its splash page, its display name, 500 x 400, no frame, and
// its page in the language code given from its first frame.
shell::WindowConfig splash_window_config(const settings::EditionManifest& edition,
                                         const std::string& language);

// Runs once on the UI thread; registers the supervisor and the token, and returns when the
// startup task has been started on the supervisor's thread.
Status run_setup_hook(shell::App& app, const backend::SupervisorHandle& supervisor);

}  // namespace ulvetra::app
