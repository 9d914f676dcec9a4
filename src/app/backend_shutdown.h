#pragma once
// The backend shutdown: asks the analysis server to stop, ends the recorded process, then ends
// any stray server process by name and command line.
#include <chrono>
#include <string>
#include <string_view>

#include "backend/contract.h"
#include "shell/shell.h"

namespace ulvetra::app {

struct ShutdownOptions {
  std::string url{backend::contract::shutdown_url};
  // The whole request, connection included.
  std::chrono::milliseconds request_timeout = backend::contract::shutdown_request_timeout;
  // Between the request and the forced end.
  std::chrono::milliseconds pause = backend::contract::shutdown_grace;
};

// Runs on the calling thread and blocks until done; every failure is ignored. Does nothing more
// than its first line when no server process is recorded.
void shutdown_backend(shell::App& app, const ShutdownOptions& options = {});

}  // namespace ulvetra::app
