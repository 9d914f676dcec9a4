#pragma once
// The two values the host keeps in the shell's shared application state.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ulvetra::backend {

// The running analysis server: filled once by the startup task, emptied by the backend shutdown.
struct BackendProcessSlot {
  std::mutex lock;
  std::optional<ChildProcess> child;
  // Set by the backend shutdown: a server started after it is stopped at once, not kept.
  bool closed = false;
  // Set by the startup task when it switches to the main window; closing the splash window
  // before that ends the application.
  bool handed_over = false;
  // The pid heading the server's process tree while it is recorded, -1 otherwise; read without
  // the lock by the checks of who answers on the server's port.
  std::atomic<int> server_tree{-1};
};

// Registered in the application state as a shared handle, found again by this type.
using BackendSlotHandle = std::shared_ptr<BackendProcessSlot>;

// The per-run security token; never logged, never stored.
struct SecurityToken {
  std::string value;
};

}  // namespace ulvetra::backend
