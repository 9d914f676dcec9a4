/*
 * Reads an environment variable as UTF-8, telling an unset one (nullopt) from an empty one.
 */
#include "platform/env.h"

#include <vector>

#include "platform/windows/wide.h"

namespace ulvetra {

std::optional<std::string> env_var(const char* name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (length < buffer.size()) return windows::to_utf8_strict({buffer.data(), length});
    // Here length counts the terminator too; the loop repeats because the value may have grown
    // meanwhile.
    buffer.resize(length);
  }
}

}  // namespace ulvetra
