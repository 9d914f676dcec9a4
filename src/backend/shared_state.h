#pragma once
// The two values the host keeps in the shell's shared application state.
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
};

// Registered in the application state as a shared handle, found again by this type.
using BackendSlotHandle = std::shared_ptr<BackendProcessSlot>;

// The per-run security token; never logged, never stored.
struct SecurityToken {
  std::string value;
};

}  // namespace ulvetra::backend
