#pragma once
// The four handlers the host registers with the shell.
#include "shell/shell.h"

namespace ulvetra::app {

shell::Handlers host_handlers();

}  // namespace ulvetra::app
