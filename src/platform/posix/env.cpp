/*
 * Copies the value out of the environment's storage; unset and not valid UTF-8 both read as
 * nullopt.
 */
#include <cstdlib>

#include "platform/env.h"
#include "platform/utf8.h"

namespace ulvetra {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace ulvetra
