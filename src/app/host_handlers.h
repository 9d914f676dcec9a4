#pragma once
// The four handlers the host registers with the shell.
#include "backend/supervisor.h"
#include "shell/shell.h"

namespace ulvetra::app {

// The supervisor is the caller's, so that its thread can be joined once the shell has returned.
shell::Handlers host_handlers(backend::SupervisorHandle supervisor);

}  // namespace ulvetra::app
