#pragma once
// The backend shutdown: asks the analysis server to stop, ends the recorded process, then ends
// any stray server process by name and command line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/contract.h"
#include "platform/app_dir.h"
#include "shell/shell.h"

namespace ulvetra::app {

struct ShutdownOptions {
  std::string url{backend::contract::shutdown_url};
  // The whole request, connection included.
  std::chrono::milliseconds request_timeout = backend::contract::shutdown_request_timeout;
  // Between the request and the forced end.
  std::chrono::milliseconds pause = backend::contract::shutdown_grace;
  // Where the clean-up programs are taken from: taskkill there, wmic in its "wbem" folder, so that
  // no program of PATH's folders runs instead; nullopt: found on PATH.
  std::optional<std::filesystem::path> programs_folder = system_programs_folder();
  // Each clean-up program's run; one still running then is ended, so that a wmic that hangs (or a
  // slow WMI service) never holds the close.
  std::chrono::milliseconds cleanup_bound{5000};
};

// Runs on the calling thread and blocks until done; every failure is ignored. Does nothing more
// than its first line when no server process is recorded.
void shutdown_backend(shell::App& app, const ShutdownOptions& options = {});

// The splash window is gone: when the main window was never handed over (a failed start, or a
// start the user gave up on), nothing else can end the host, so the backend shutdown runs and
// the application ends with exit code 0.
void end_after_failed_start(shell::App& app, const ShutdownOptions& options = {});

}  // namespace ulvetra::app
