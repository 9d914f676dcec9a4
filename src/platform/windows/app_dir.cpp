/*
 * Finds the program's own path and folder, the system folder, and the command-line arguments as
 * UTF-8. The path lookups return nullopt on failure, except application_directory, which falls
 * back to ".".
 */
#include "platform/app_dir.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/errors.h"
#include "platform/windows/wide.h"

namespace ulvetra {

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer may mean a cut path: try again with more room.
    if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
    // Doubling from 260 gives 520, 1040 and so on to 33280, the last size tried.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path || !path->has_parent_path()) return std::nullopt;
  return path->parent_path();
}

std::filesystem::path application_directory() { return executable_dir().value_or("."); }

Result<std::vector<std::string>> arguments_from_command_line(std::wstring_view command_line) {
  const std::wstring terminated(command_line);
  int count = 0;
  // The array and its strings are one allocation, so a single LocalFree releases them after the
  // words are converted.
  LPWSTR* words = ::CommandLineToArgvW(terminated.c_str(), &count);
  if (words == nullptr) return fail(last_system_error_text());
  std::vector<std::string> arguments;
  // Word 0 is the program name.
  for (int i = 1; i < count; ++i) arguments.push_back(windows::to_utf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

Result<std::vector<std::string>> own_arguments() { return arguments_from_command_line(::GetCommandLineW()); }

std::optional<std::filesystem::path> system_programs_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // On success the length excludes the terminator; a larger value is the size needed, and the
  // buffer then holds no path.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace ulvetra
