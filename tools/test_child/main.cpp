// The child program of the Windows tests, standing in for the analysis server, a host and the
// clean-up programs. What it does depends on the name it was started under and its first argument:
//   taskkill.exe, wmic.exe       appends "name [arg]..." to the file in TEST_CHILD_CALLS and ends,
//                                or stays when TEST_CHILD_HANG holds its name
//   (no argument)                records itself in TEST_CHILD_RECORD, then stays until killed, or
//                                ends with TEST_CHILD_EXIT when that is set
//   tree                         starts a copy of itself (which records and stays), then does the same
//   host                         starts a copy of itself as a server tree (as the host starts its
//                                server), then stays until killed
//   console                      watches the console's events, sends itself Ctrl+C and records
//                                the event its handler got
//   print                        writes a line to standard output and one to standard error, ends with 3
// A record is one JSON line: pid, exe, cwd, args, the ULVETRA_* variables of its environment, and
// whether it has a console window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_dir.h"
#include "platform/console_events.h"
#include "platform/env.h"
#include "platform/json.h"
#include "platform/process.h"

namespace {

using ulvetra::Json;

std::string utf8_of(const std::wstring& text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

// Appends one line with a single write, so that lines of two processes never mix.
void append_line(const std::string& path, const std::string& line) {
  HANDLE file =
      ::CreateFileW(std::filesystem::path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string whole = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
  ::CloseHandle(file);
}

Json product_environment() {
  Json env = Json::object();
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::string item = utf8_of(entry);
      // Names are the system's to compare without case.
      if (::CompareStringOrdinal(entry, 8, L"ULVETRA_", 8, TRUE) != CSTR_EQUAL) continue;
      const auto equals = item.find('=');
      env[item.substr(0, equals)] = item.substr(equals + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  return env;
}

void record(const std::vector<std::string>& args) {
  auto path = ulvetra::env_var("TEST_CHILD_RECORD");
  if (!path) return;
  Json line = {{"pid", static_cast<int>(::GetCurrentProcessId())},
               {"exe", ulvetra::executable_path().value_or("").string()},
               {"cwd", std::filesystem::current_path().string()},
               {"args", args},
               {"env", product_environment()},
               {"console", ::GetConsoleWindow() != nullptr}};
  append_line(*path, ulvetra::to_compact_json(line));
}

[[noreturn]] void stay_or_exit() {
  if (auto code = ulvetra::env_var("TEST_CHILD_EXIT")) std::exit(std::atoi(code->c_str()));
  for (;;) ::Sleep(1000);
}

}  // namespace

int main() {
  auto arguments = ulvetra::own_arguments().value_or(std::vector<std::string>{});
  const auto self = ulvetra::executable_path().value_or("");
  const std::string name = self.stem().string();
  if (name == "taskkill" || name == "wmic") {
    std::string line = name;
    for (const auto& argument : arguments) line += " [" + argument + "]";
    if (auto calls = ulvetra::env_var("TEST_CHILD_CALLS")) append_line(*calls, line);
    // A clean-up program that never ends, as a wmic waiting on a broken WMI service does.
    if (ulvetra::env_var("TEST_CHILD_HANG") == name) ::Sleep(INFINITE);
    return 0;
  }
  const std::string mode = arguments.empty() ? "" : arguments.front();
  if (mode == "print") {
    std::fputs("to standard output\n", stdout);
    std::fputs("to standard error\n", stderr);
    return 3;
  }
  if (mode == "console") {
    ulvetra::watch_console_events([](int event) {
      if (auto path = ulvetra::env_var("TEST_CHILD_RECORD"))
        append_line(*path, "{\"event\":" + std::to_string(event) + "}");
      std::exit(0);
    });
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::Sleep(10000);
    return 4;  // the handler never ran
  }
  if (mode == "tree" || mode == "host") {
    // A server's worker is an ordinary child: it stays in its parent's job. The host's server
    // heads a tree of its own, as the launcher starts it.
    auto started = ulvetra::spawn_process(
        {.executable = self,
         .arguments = mode == "host" ? std::vector<std::string>{"tree"} : std::vector<std::string>{},
         .die_with_parent = mode == "host"});
    if (!started) return 2;
    if (mode == "host") stay_or_exit();
  }
  record(arguments);
  stay_or_exit();
}
