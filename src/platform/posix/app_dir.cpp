/*
 * Finds the running program and its arguments through /proc/self; the folder comes from the
 * executable's link, and the application directory falls back to the working directory when that
 * link can't be read.
 */
#include <system_error>

#include "platform/app_dir.h"
#include "platform/fs.h"

namespace ulvetra {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path || !path->has_parent_path()) return std::nullopt;
  return path->parent_path();
}

std::filesystem::path application_directory() { return executable_dir().value_or("."); }

// Each NUL ends a word, so empty arguments survive: "prog\0\0x\0" splits into prog, an empty word
// and x, and dropping the program's name leaves the last two.
std::vector<std::string> arguments_from_cmdline(std::string_view cmdline) {
  std::vector<std::string> words;
  while (!cmdline.empty()) {
    auto end = cmdline.find('\0');
    words.emplace_back(cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

Result<std::vector<std::string>> own_arguments() {
  auto cmdline = read_file_bytes("/proc/self/cmdline");
  if (!cmdline) return fail(cmdline.error());
  return arguments_from_cmdline(*cmdline);
}

std::optional<std::filesystem::path> system_programs_folder() { return std::nullopt; }

}  // namespace ulvetra
