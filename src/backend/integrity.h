#pragma once
// The check of the server executable against backend.manifest.json.
#include <string>

#include "backend/installation.h"

namespace ulvetra::backend {

struct IntegrityOutcome {
  enum class Kind { verified, skipped, failed };
  Kind kind = Kind::failed;
  std::string message;  // failed: the text shown to the user
};

IntegrityOutcome verify_backend_integrity(const Installation& installation = current_installation());

}  // namespace ulvetra::backend
