#pragma once
// relaunch_app: the backend is stopped, a fresh host is started on its own, and this one ends.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "platform/result.h"

namespace ulvetra::commands {

// The arguments of a /proc/<pid>/cmdline text, the program name dropped.
std::vector<std::string> arguments_from_cmdline(std::string_view cmdline);
// This process's start-up arguments, without the program name.
Result<std::vector<std::string>> own_arguments();

// Starts the program in a session of its own, not a child of this process and not ended with
// it; fails with the system error text when it cannot be started.
Status start_detached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Whether the program can be started: a regular file this process may execute.
Status startable(const std::filesystem::path& executable);

// Stops the backend, starts a new host and ends the process with exit code 0. Returns only when
// the new host cannot be started, with the reason: when that is known before anything is
// stopped (the usual case: the executable is gone or not executable), the running host and its
// server are kept.
Status relaunch_app(const std::function<void()>& shutdown_backend, const RelaunchOptions& options);

}  // namespace ulvetra::commands
