#pragma once
// Finds the server executable in the installation and starts it.
#include <string>

#include "backend/installation.h"
#include "platform/process.h"

namespace ulvetra::backend {

enum class LaunchMode { standalone, standalone_legacy, onefile };

// Starts the first existing candidate with the token, network mode and edition id in its
// environment; a failing start is returned as is, the next candidate is not tried.
Result<ChildProcess> start_fastapi_server(const std::string& security_token, const std::string& network_mode,
                                          const Installation& installation = current_installation());

}  // namespace ulvetra::backend
