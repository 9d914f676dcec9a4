#pragma once
// TEST_BACKEND_SPAWN=tree: helper processes a real server might leave behind.
#include "recorder.h"

namespace test_backend {

// Forks a child that forks a grandchild. Both stay in the server's process group and session,
// ask for no parent-death signal (fork clears the server's own), record themselves and sleep
// until killed. Returns once both are recorded.
void spawn_process_tree(const Recorder& recorder);

}  // namespace test_backend
