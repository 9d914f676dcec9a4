// A stand-in for python.exe (and py.exe) in the server launcher's tests. Each start appends one
// JSON line to the file in STANDIN_RECORD: its own path, arguments, working folder and security
// token. What it then does is read from standin.txt beside it, "key=value" lines:
//   check_exit=N   status of a "-c" run (the launcher's import check), 0 by default
//   run_exit=N     status of any other run, 0 by default
//   stay=1         any other run stays until it is ended
#include <windows.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/app_dir.h"
#include "platform/env.h"
#include "platform/json.h"
#include "platform/path_text.h"

namespace {

std::map<std::string, std::string> behaviour() {
  std::map<std::string, std::string> settings;
  std::ifstream in(ulvetra::application_directory() / "standin.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto equals = line.find('='); equals != std::string::npos)
      settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

void record(const ulvetra::Json& line) {
  const auto file = ulvetra::env_var("STANDIN_RECORD");
  if (!file) return;
  const std::string text = line.dump() + "\n";
  // One write per line, appended, so that two starts never mix their lines.
  HANDLE handle =
      ::CreateFileW(ulvetra::path_from_utf8(*file).c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(handle);
}

}  // namespace

int main() {
  const auto arguments = ulvetra::own_arguments().value_or(std::vector<std::string>{});
  wchar_t folder[MAX_PATH * 4] = {};
  ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
  ulvetra::Json line = ulvetra::Json::object();
  line["pid"] = static_cast<int>(::GetCurrentProcessId());
  line["exe"] = ulvetra::path_to_utf8(ulvetra::executable_path().value_or(""));
  line["args"] = arguments;
  line["cwd"] = ulvetra::path_to_utf8(std::filesystem::path(folder));
  line["token"] = ulvetra::env_var("ULVETRA_SECURITY_TOKEN").value_or("");
  record(line);

  auto settings = behaviour();
  bool check = false;
  for (const auto& argument : arguments) check = check || argument == "-c";
  if (check) return std::stoi(settings.count("check_exit") ? settings["check_exit"] : "0");
  if (settings["stay"] == "1") ::Sleep(INFINITE);
  return std::stoi(settings.count("run_exit") ? settings["run_exit"] : "0");
}
