// The Windows form of the one-file server: this program with the server's Python zip archive
// appended. Windows cannot start a "#!" script, so the file is a program that finds a Python 3
// with FastAPI and uvicorn and runs it on the file itself (Python reads a zip archive whatever
// bytes precede it). Environment, working folder and standard streams are the launcher's own;
// Python runs in a job that ends with the launcher, and its exit status is the launcher's.
//
// Python is looked for in this order, and the first that imports fastapi and uvicorn is taken:
//   ULVETRA_PYTHON      a python.exe chosen by the user (then nothing else is tried)
//   PATH                python.exe, then python3.exe, in each folder in turn
//   py.exe on PATH      the Python launcher, as "py -3"
//   the registry        the installations registered under Software\Python\PythonCore (HKCU,
//                       then HKLM), newest version first
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_dir.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/quote.h"

namespace {

namespace fs = std::filesystem;
using ulvetra::SpawnOptions;

// What cmd.exe answers for a program it cannot find: the server cannot run at all.
constexpr int no_python_status = 9009;
constexpr const char* import_check = "import fastapi, uvicorn";

struct Candidate {
  fs::path program;
  std::vector<std::string> leading;  // arguments before the script ("-3" for the py launcher)
};

bool is_file(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// PATH as the process holds it (not the C runtime's copy), split into folders.
std::vector<fs::path> path_folders() {
  std::vector<fs::path> folders;
  const auto value = ulvetra::env_var("PATH");
  if (!value) return folders;
  size_t start = 0;
  while (start <= value->size()) {
    size_t end = value->find(';', start);
    if (end == std::string::npos) end = value->size();
    std::string entry = value->substr(start, end - start);
    entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
    if (!entry.empty()) folders.push_back(ulvetra::path_from_utf8(entry));
    start = end + 1;
  }
  return folders;
}

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return {};
  std::wstring text;
  DWORD size = 0;
  // REG_EXPAND_SZ comes expanded, as REG_SZ (asking for it unexpanded needs RRF_NOEXPAND).
  const DWORD types = RRF_RT_REG_SZ;
  if (::RegGetValueW(opened, nullptr, name, types, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(opened, nullptr, name, types, nullptr, text.data(), &size) == ERROR_SUCCESS)
      text.resize(std::wcslen(text.c_str()));
    else
      text.clear();
  }
  ::RegCloseKey(opened);
  return text;
}

// "3.12" > "3.9": the tags compared number by number.
std::vector<int> version_of(const std::wstring& tag) {
  std::vector<int> parts;
  int value = -1;
  for (wchar_t c : tag) {
    if (c >= L'0' && c <= L'9') {
      value = (value < 0 ? 0 : value * 10) + (c - L'0');
    } else {
      if (value >= 0) parts.push_back(value);
      value = -1;
      if (c != L'.') break;  // "3.12-32" and the like: the number part only
    }
  }
  if (value >= 0) parts.push_back(value);
  return parts;
}

// The installations registered the documented way (PEP 514), newest first within each root.
std::vector<fs::path> registered_pythons() {
  struct Root {
    HKEY key;
    REGSAM view;
  };
  const Root roots[] = {{HKEY_CURRENT_USER, KEY_WOW64_64KEY},
                        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
  const std::wstring core = L"Software\\Python\\PythonCore";
  std::vector<fs::path> found;
  for (const auto& root : roots) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root.key, core.c_str(), 0, KEY_READ | root.view, &opened) != ERROR_SUCCESS) continue;
    std::vector<std::wstring> tags;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];
      DWORD length = 256;
      if (::RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      tags.emplace_back(name, length);
    }
    ::RegCloseKey(opened);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& a, const auto& b) { return version_of(a) > version_of(b); });
    for (const auto& tag : tags) {
      const std::wstring install = core + L"\\" + tag + L"\\InstallPath";
      std::wstring program = registry_text(root.key, install, L"ExecutablePath", root.view);
      if (program.empty()) {
        const std::wstring folder = registry_text(root.key, install, nullptr, root.view);
        if (!folder.empty()) program = (fs::path(folder) / L"python.exe").wstring();
      }
      if (!program.empty()) found.emplace_back(program);
    }
  }
  return found;
}

std::vector<Candidate> candidates() {
  if (const auto chosen = ulvetra::env_var("ULVETRA_PYTHON"); chosen && !chosen->empty())
    return {{ulvetra::path_from_utf8(*chosen), {}}};
  std::vector<Candidate> list;
  const auto folders = path_folders();
  for (const auto& folder : folders)
    for (const wchar_t* name : {L"python.exe", L"python3.exe"})
      if (is_file(folder / name)) list.push_back({folder / name, {}});
  for (const auto& folder : folders)
    if (is_file(folder / L"py.exe")) list.push_back({folder / L"py.exe", {"-3"}});
  for (const auto& program : registered_pythons())
    if (is_file(program)) list.push_back({program, {}});
  // The same program twice (a folder on PATH twice, a registered one also on PATH) is asked once.
  std::vector<Candidate> unique;
  for (auto& candidate : list) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const Candidate& other) {
      return _wcsicmp(other.program.c_str(), candidate.program.c_str()) == 0 &&
             other.leading == candidate.leading;
    });
    if (!seen) unique.push_back(std::move(candidate));
  }
  return unique;
}

std::vector<std::string> with_leading(const Candidate& candidate, std::vector<std::string> rest) {
  std::vector<std::string> arguments = candidate.leading;
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

// Whether this Python imports the server's two libraries; its output is not the server's.
bool has_server_libraries(const Candidate& candidate) {
  auto child = ulvetra::spawn_process({.executable = candidate.program,
                                       .arguments = with_leading(candidate, {"-c", import_check}),
                                       .discard_output = true});
  if (!child) {
    ulvetra::log::err("[Launcher] " + ulvetra::quoted_path(candidate.program) +
                      " ne démarre pas : " + child.error());
    return false;
  }
  const auto status = child->wait();
  if (status && *status == 0) return true;
  ulvetra::log::err("[Launcher] " + ulvetra::quoted_path(candidate.program) +
                    " sans FastAPI ou uvicorn (statut " +
                    (status ? std::to_string(*status) : status.error()) + ")");
  return false;
}

}  // namespace

int main() {
  const auto self = ulvetra::executable_path();
  if (!self) {
    ulvetra::log::err("[Launcher] Chemin du serveur introuvable");
    return 1;
  }
  auto arguments = ulvetra::own_arguments();
  if (!arguments) {
    ulvetra::log::err("[Launcher] Arguments illisibles : " + arguments.error());
    return 1;
  }
  for (const auto& candidate : candidates()) {
    if (!has_server_libraries(candidate)) continue;
    ulvetra::log::out("[Launcher] Python : " + ulvetra::quoted_path(candidate.program));
    std::vector<std::string> rest{ulvetra::path_to_utf8(*self)};
    rest.insert(rest.end(), arguments->begin(), arguments->end());
    // In a job of its own, ended when the launcher ends (a forced stop of the server included).
    auto child =
        ulvetra::spawn_process({.executable = candidate.program, .arguments = with_leading(candidate, rest)});
    if (!child) {
      ulvetra::log::err("[Launcher] Démarrage de Python impossible : " + child.error());
      return 1;
    }
    const auto status = child->wait();
    if (!status) {
      ulvetra::log::err("[Launcher] Attente de Python impossible : " + status.error());
      return 1;
    }
    return *status;
  }
  ulvetra::log::err(
      "[Launcher] Aucun Python 3 avec FastAPI et uvicorn (ULVETRA_PYTHON, PATH, py -3, registre). "
      "Installez Python 3 puis : py -m pip install fastapi uvicorn");
  return no_python_status;
}
