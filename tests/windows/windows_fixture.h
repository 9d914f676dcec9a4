#pragma once
// What the Windows tests share: the test child beside the test program, records it writes, a
// registry key of the test's own, and a process looked at by its pid.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_dir.h"
#include "platform/json.h"
#include "platform/path_text.h"
#include "support/temp_dir.h"

namespace ulvetra::test {

inline std::filesystem::path test_child() { return application_directory() / ULVETRA_TEST_CHILD; }

// The JSON lines of a record file, waiting up to a few seconds for `count` of them.
inline std::vector<Json> record_lines(const std::filesystem::path& record, size_t count = 1) {
  std::vector<Json> lines;
  for (int attempt = 0; attempt < 500; ++attempt) {
    lines.clear();
    const std::string text = read_all(record);
    size_t start = 0;
    for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1)
      if (auto line = parse_json(text.substr(start, eol - start))) lines.push_back(*line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

// Whether the process with this pid still runs; false once it has ended or never existed.
inline bool process_runs(int pid) {
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

inline bool ends_within(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_runs(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !process_runs(pid);
}

// Wine's ntdll exports its version; Windows' does not.
inline bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A key below HKEY_CURRENT_USER\Software\UlvetraTest of this test's own, deleted with its values.
class TestKey {
 public:
  TestKey()
      : path_("Software\\UlvetraTest\\" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(next())) {}
  ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide().c_str()); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  const std::string& path() const { return path_; }
  std::wstring wide() const { return path_from_utf8(path_).native(); }

  // Stores raw data of any type, as another program would.
  void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) const {
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, wide().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
    ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    ::RegCloseKey(key);
  }
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) const {
    set(name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  }
  // The raw type and bytes of a value, as the system holds them.
  std::pair<DWORD, std::string> raw(const wchar_t* name) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return {REG_NONE, "no key"};
    DWORD type = 0, size = 0;
    std::string bytes;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      bytes.resize(size);
      ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
      bytes.resize(size);
    } else {
      bytes = "absent";
    }
    ::RegCloseKey(key);
    return {type, bytes};
  }

 private:
  static int next() {
    static int counter = 0;
    return ++counter;
  }
  std::string path_;
};

// The UTF-16LE bytes of a text, as a registry value holds them.
inline std::string utf16_bytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

}  // namespace ulvetra::test
