#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace ulvetra {

// Path of the running executable, when the system can give it.
std::optional<std::filesystem::path> executable_path();
// Folder of the running executable; nullopt when the path or its parent cannot be had.
std::optional<std::filesystem::path> executable_dir();
// The application directory: the executable's folder, "." when it cannot be had.
std::filesystem::path application_directory();

// The folder of the system's own programs (taskkill.exe, wbem\wmic.exe): GetSystemDirectoryW on
// Windows; nullopt on systems without one, where such programs are looked for on PATH.
std::optional<std::filesystem::path> system_programs_folder();

// The arguments this process was started with, without the program name, as UTF-8.
Result<std::vector<std::string>> own_arguments();

#ifdef _WIN32
// The words of a Windows command line as CommandLineToArgvW splits it, the program name dropped.
Result<std::vector<std::string>> arguments_from_command_line(std::wstring_view command_line);
#else
// The arguments of a /proc/<pid>/cmdline text, the program name dropped.
std::vector<std::string> arguments_from_cmdline(std::string_view cmdline);
#endif

}  // namespace ulvetra
