// The Windows host itself, ulvetra_essential.exe, started under Wine as a user would start it,
// with its output redirected: its start-up lines, its configuration from the registry, its two
// windows as Win32 shows them to another program, a menu click, and the path taken when no
// WebView2 Runtime is installed. Wine cannot run the runtime: the test's WebView2Loader.dll names
// one whose environment never arrives, so the windows stand as they are before any page loads.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "menu/menu_catalogue.h"
#include "menu/menu_event.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace ulvetra {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;

constexpr UINT first_menu_command = 1000;  // the engine's first custom command id

struct Install {
  TempDir dir;
  std::string key;  // under HKEY_CURRENT_USER
  // The host beside an edition profile of the test's own, with the loader given (or none).
  Install(const char* language, const fs::path& loader) {
    key = "Software\\UlvetraHostTest" + std::to_string(GetCurrentProcessId()) + language;
    fs::copy_file(fs::path(ULVETRA_BUILD_DIR) / "ulvetra_essential.exe", dir / "ulvetra_essential.exe");
    if (!loader.empty()) fs::copy_file(loader, dir / "WebView2Loader.dll");
    Json manifest = {{"id", "ulvetra"},
                     {"display_name", "Ulvetra Host Test"},
                     {"short_name", "UHT"},
                     {"backend_name", "uht_backend"},
                     {"appdata_subdir", "UlvetraHostTest"},
                     {"hkcu_key", key},
                     {"install_dir", "UHT"},
                     {"family", "generalist"}};
    dir.write("edition_manifest.json", to_compact_json(manifest));
    HKEY handle = nullptr;
    const std::wstring wide_key = windows::to_wide(key);
    RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                    nullptr);
    const std::wstring value = windows::to_wide(language);
    RegSetValueExW(handle, L"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  ~Install() { RegDeleteTreeW(HKEY_CURRENT_USER, windows::to_wide(key).c_str()); }
};

struct Host {
  PROCESS_INFORMATION process{};
  fs::path out, err;
  Host(const Install& install, const wchar_t* fake_runtime)
      : out(install.dir / "out.txt"), err(install.dir / "err.txt") {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_file =
        CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err_file =
        CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    const fs::path exe = install.dir / "ulvetra_essential.exe";
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    // The configuration file goes to the test's folder, not the prefix's profile.
    SetEnvironmentVariableW(L"LOCALAPPDATA", (install.dir / "local").c_str());
    SetEnvironmentVariableW(L"ULVETRA_FAKE_RUNTIME", fake_runtime);
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        install.dir.path().c_str(), &startup, &process);
    EXPECT_TRUE(started) << GetLastError();
    CloseHandle(out_file);
    CloseHandle(err_file);
  }
  ~Host() {
    if (process.hProcess != nullptr) {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }
  // Its exit code once it has ended within the time, else nothing.
  std::optional<DWORD> exit_code(int seconds) const {
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }
  std::vector<std::string> lines(const fs::path& file) const {
    std::vector<std::string> out_lines;
    const std::string text = read_all(file);
    size_t start = 0;
    // The C runtime writes a line break as CRLF to a redirected stream.
    for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
      const size_t end = eol > start && text[eol - 1] == '\r' ? eol - 1 : eol;
      out_lines.push_back(text.substr(start, end - start));
    }
    return out_lines;
  }
  // The first top-level window of this process with the class and title, waiting for it.
  HWND window(const wchar_t* cls, const wchar_t* title, int seconds = 60) const {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      for (HWND w = FindWindowExW(nullptr, nullptr, cls, title); w != nullptr;
           w = FindWindowExW(nullptr, w, cls, title)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == process.dwProcessId) return w;
      }
    }
    return nullptr;
  }
  bool printed(const std::string& line, int seconds) const {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      for (const auto& l : lines(out)) {
        if (l == line) return true;
      }
    }
    return false;
  }
  // The processes this one started and that still run.
  std::vector<DWORD> children() const {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ParentProcessID == process.dwProcessId) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
  }
};

fs::path fake_loader() {
  return fs::path(ULVETRA_BUILD_DIR) / "tests" / "windows" / "fake_runtime" / "WebView2Loader.dll";
}

size_t index_of(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

// The host shows a window once it has made it: found between the two, it is not visible yet.
bool becomes_visible(HWND window, int seconds = 20) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (IsWindowVisible(window)) return true;
  }
  return false;
}

UINT command_of(const std::vector<shell::MenuEntry>& entries, const std::string& id, UINT& next) {
  for (const auto& entry : entries) {
    if (entry.kind == shell::MenuEntry::Kind::item) {
      if (entry.id == id) return next;
      ++next;
    } else if (entry.kind == shell::MenuEntry::Kind::native) {
      ++next;
    } else if (entry.kind == shell::MenuEntry::Kind::submenu) {
      if (UINT found = command_of(entry.entries, id, next)) return found;
    }
  }
  return 0;
}

TEST(WindowsHost, StartsWithItsWindowsAndAnswersAMenuClick) {
  Install install("en", fake_loader());
  Host host(install, L"");
  HWND splash = host.window(L"UlvetraWindow", L"Ulvetra Host Test");
  ASSERT_NE(splash, nullptr) << read_all(host.err);
  HWND main = host.window(L"UlvetraWindow", L"Ulvetra Essential");
  ASSERT_NE(main, nullptr);

  RECT client{};
  GetClientRect(splash, &client);
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 400);
  const LONG splash_style = GetWindowLongW(splash, GWL_STYLE);
  EXPECT_NE(splash_style & WS_POPUP, 0);
  EXPECT_EQ(splash_style & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_NE(GetWindowLongW(splash, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(GetMenu(splash), nullptr);
  EXPECT_TRUE(becomes_visible(splash));

  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 1400);
  EXPECT_EQ(client.bottom, 900);
  const LONG main_style = GetWindowLongW(main, GWL_STYLE);
  EXPECT_EQ(main_style & WS_CAPTION, WS_CAPTION);
  EXPECT_NE(main_style & WS_THICKFRAME, 0);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_NE(GetMenu(main), nullptr);

  // The click on "Save" in the English menu of this edition, as the menu sends it.
  UINT next = first_menu_command;
  const UINT save = command_of(menu::build_menu("en", {.edition_id = "ulvetra"}), "save", next);
  ASSERT_NE(save, 0u);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(save, 0), 0);
  std::string log_text;
  for (const auto& row : menu::menu_action_table()) {
    if (row.id == "save") log_text = std::string(row.log_text);
  }
  EXPECT_TRUE(host.printed("Menu: " + log_text, 20)) << read_all(host.out);

  // The start-up lines in their order: the configuration (from the registry), then the language.
  const auto lines = host.lines(host.out);
  const size_t edition = index_of(lines, "[Edition] Profil charge : Ulvetra Host Test (ulvetra)");
  const size_t config = index_of(lines, "[Config] Loaded from registry: language=en");
  const size_t startup = index_of(lines, "[Startup] Language: en");
  const size_t splash_line = index_of(lines, "[Splash] Chargement : splash_ulvetra.html");
  EXPECT_LT(edition, config) << read_all(host.out);
  EXPECT_LT(config, startup);
  EXPECT_LT(startup, splash_line);
  EXPECT_LT(splash_line, lines.size());

  // Closing both windows ends the host.
  PostMessageW(splash, WM_CLOSE, 0, 0);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(host.exit_code(60), std::optional<DWORD>(0)) << read_all(host.err);
}

TEST(WindowsHost, TheEndOfTheSessionRunsTheBackendShutdownOnce) {
  Install install("fr", fake_loader());
  Host host(install, L"");
  HWND splash = host.window(L"UlvetraWindow", L"Ulvetra Host Test");
  HWND main = host.window(L"UlvetraWindow", L"Ulvetra Essential");
  ASSERT_TRUE(splash && main) << read_all(host.err);
  // A log-off: every top-level window hears of it.
  PostMessageW(splash, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  PostMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(host.exit_code(60), std::optional<DWORD>(128 + CTRL_LOGOFF_EVENT)) << read_all(host.err);
  size_t shutdowns = 0;
  for (const auto& line : host.lines(host.out))
    shutdowns += line == "[App] Fermeture demandée - arrêt du backend...";
  EXPECT_EQ(shutdowns, 1u) << read_all(host.out);
}

TEST(WindowsHost, ARuntimeThatFailsLaterClosesTheWindowsAndEndsWithAnError) {
  Install install("fr", fake_loader());
  Host host(install, L"failing");
  ASSERT_NE(host.window(L"UlvetraWindow", L"Ulvetra Host Test"), nullptr) << read_all(host.err);
  EXPECT_EQ(host.exit_code(60), std::optional<DWORD>(1)) << read_all(host.err);
  const auto err = host.lines(host.err);
  EXPECT_LT(index_of(err, "[ERREUR] the WebView2 environment could not be made (0x80004005)"), err.size())
      << read_all(host.err);
  EXPECT_TRUE(host.children().empty());
}

TEST(WindowsHost, WithoutTheRuntimeSaysSoAndStartsNothing) {
  struct Case {
    const char* language;
    bool with_loader;  // the loader present, reporting no runtime; else no loader at all
    const wchar_t* title;
    const char* text_start;
  };
  const Case cases[] = {
      {"en", false, L"Ulvetra - WebView2 Runtime needed",
       "Ulvetra needs the Microsoft Edge WebView2 Runtime"},
      {"fr", true, L"Ulvetra - Runtime WebView2 requis",
       "Ulvetra a besoin du Runtime Microsoft Edge WebView2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Install install(c.language, c.with_loader ? fake_loader() : fs::path());
    Host host(install, L"absent");
    HWND box = host.window(L"#32770", c.title);
    ASSERT_NE(box, nullptr) << read_all(host.err);
    wchar_t text[1024] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text
    EXPECT_TRUE(windows::to_utf8(text).starts_with(c.text_start)) << windows::to_utf8(text);
    EXPECT_TRUE(host.children().empty());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(host.exit_code(30), std::optional<DWORD>(1));
    const auto err = host.lines(host.err);
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(
        err.back().starts_with("[ERREUR] Échec de l'exécution de l'application : the Microsoft Edge WebView2 "
                               "Runtime is needed: "))
        << err.back();
    // No window, no splash, no token, no server: the runtime is looked for before all of them.
    const auto out = host.lines(host.out);
    EXPECT_EQ(index_of(out, "[Splash]"), out.size());
    EXPECT_EQ(index_of(out, "[Security]"), out.size());
    EXPECT_EQ(index_of(out, "[FastAPI]"), out.size());
    EXPECT_EQ(host.window(L"UlvetraWindow", nullptr, 0), nullptr);
  }
}

}  // namespace
}  // namespace ulvetra
