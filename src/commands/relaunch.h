#pragma once
// relaunch_app: the backend is stopped, a fresh host is started on its own, and this one ends.
#include <functional>

#include "commands/context.h"
#include "platform/result.h"

namespace ulvetra::commands {

// Stops the backend, starts a new host and ends the process with exit code 0. Returns only when
// the new host cannot be started, with the reason: when that is known before anything is
// stopped (the usual case: the executable is gone or not executable), the running host and its
// server are kept.
Status relaunch_app(const std::function<void()>& shutdown_backend, const RelaunchOptions& options);

}  // namespace ulvetra::commands
