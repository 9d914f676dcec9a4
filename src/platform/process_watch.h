#pragma once
// Waiting for a child to end while staying stoppable: the supervisor's watch of its server.
#include <stop_token>

#include "platform/result.h"

namespace ulvetra {

// Blocks until the child with this pid ends (success) or a stop is requested (failure "stopped").
// The child must not be reaped meanwhile: its pid then cannot be reused under the watch (a pidfd
// on Linux, the process handle on Windows). It is not reaped here.
Status wait_for_process_end(int pid, std::stop_token stop);

}  // namespace ulvetra
