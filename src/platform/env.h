#pragma once
#include <optional>
#include <string>

namespace ulvetra {

// The variable's value when it is set and valid Unicode (valid UTF-8 here); nullopt otherwise.
std::optional<std::string> env_var(const char* name);

}  // namespace ulvetra
