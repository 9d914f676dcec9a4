// The Windows server: the launcher with the archive appended, run as the host runs it, with
// stand-in Pythons (python_standin.cpp) that record how they were started. It must find the first
// Python that imports fastapi and uvicorn, in its order, and run it on the server file itself,
// with the launcher's folder and environment, handing back its status and taking it along when
// the launcher is ended.
#include <gtest/gtest.h>

#include <optional>

#include "platform/process.h"
#include "windows_fixture.h"

namespace ulvetra {
namespace {

namespace fs = std::filesystem;

constexpr int no_python_status = 9009;
const std::string import_check = "import fastapi, uvicorn";

struct StandIn {
  std::string folder;              // below the test's folder
  std::vector<std::string> names;  // the file names it is copied under there
  std::string behaviour;           // standin.txt
};

struct Registered {
  std::string tag;             // the version key under Software\Python\PythonCore
  std::string folder;          // where python.exe is
  bool executable_path_value;  // ExecutablePath, or the folder as InstallPath's default value
};

// One expected start: which stand-in (folder\name) and the arguments before the script or "-c".
struct Start {
  std::string program;
  std::vector<std::string> leading;
  bool check;  // the import check; otherwise the server run
};

// The installed server (the build's own file, copied) and a working folder apart from it.
class Installation {
 public:
  Installation() {
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "work");
    fs::copy_file(path_from_utf8(ULVETRA_WINDOWS_SERVER), server());
  }
  // Under Wine an ended process lets go of its working folder a moment later: waited for, so that
  // the temporary folder is removed whole.
  ~Installation() {
    for (int attempt = 0; attempt < 250 && fs::exists(work()); ++attempt) {
      std::error_code ec;
      fs::remove(work(), ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  fs::path server() const { return dir_ / "app" / "ulvetra_backend-x86_64-pc-windows-msvc.exe"; }
  fs::path work() const { return dir_ / "work"; }
  fs::path record() const { return dir_ / "record.jsonl"; }
  fs::path operator/(std::string_view name) const { return dir_ / name; }

  void add(const StandIn& standin) const {
    fs::create_directories(dir_ / standin.folder);
    for (const auto& name : standin.names)
      fs::copy_file(path_from_utf8(ULVETRA_PYTHON_STANDIN), dir_ / standin.folder / name);
    dir_.write(standin.folder + "/standin.txt", standin.behaviour);
  }
  std::string path_of(const std::vector<std::string>& folders) const {
    std::string path;
    for (const auto& folder : folders) path += (path.empty() ? "" : ";") + path_to_utf8(dir_ / folder);
    return path;
  }
  Result<ChildProcess> start(const std::string& path, const std::optional<std::string>& chosen,
                             bool die_with_parent = true) const {
    std::vector<std::pair<std::string, std::string>> env{
        {"PATH", path}, {"STANDIN_RECORD", path_to_utf8(record())}, {"ULVETRA_SECURITY_TOKEN", "tok"}};
    if (chosen) env.emplace_back("ULVETRA_PYTHON", path_to_utf8(dir_ / *chosen));
    return spawn_process({.executable = server(),
                          .working_directory = work(),
                          .extra_env = env,
                          .die_with_parent = die_with_parent});
  }

 private:
  test::TempDir dir_;
};

// The registered installations of a case, under HKCU, removed afterwards.
class Registrations {
 public:
  Registrations(const Installation& install, const std::vector<Registered>& entries) {
    for (const auto& entry : entries) {
      const std::wstring key = core + path_from_utf8(entry.tag).native() + L"\\InstallPath";
      const fs::path folder = install / entry.folder;
      const std::wstring value =
          entry.executable_path_value ? (folder / L"python.exe").native() : folder.native();
      ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(),
                        entry.executable_path_value ? L"ExecutablePath" : nullptr, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      tags_.push_back(core + path_from_utf8(entry.tag).native());
    }
  }
  ~Registrations() {
    for (const auto& tag : tags_) ::RegDeleteTreeW(HKEY_CURRENT_USER, tag.c_str());
  }

 private:
  static constexpr const wchar_t* core = L"Software\\Python\\PythonCore\\";
  std::vector<std::wstring> tags_;
};

bool same_file(const Json& recorded, const fs::path& expected) {
  std::error_code ec;
  return recorded.is_string() && fs::equivalent(path_from_utf8(recorded.get<std::string>()), expected, ec);
}

TEST(WindowsServerLauncher, RunsTheFirstPythonWithTheServerLibrariesOnItsOwnFile) {
  struct Case {
    const char* name;
    std::vector<StandIn> standins;
    std::vector<std::string> path;
    std::optional<std::string> chosen;  // ULVETRA_PYTHON
    std::vector<Registered> registered;
    std::vector<Start> starts;
    int status;
  };
  const std::vector<Case> cases = {
      {"the first python.exe on PATH",
       {{"a", {"python.exe"}, "run_exit=7"}, {"b", {"python.exe"}, ""}},
       {"a", "b"},
       std::nullopt,
       {},
       {{"a/python.exe", {}, true}, {"a/python.exe", {}, false}},
       7},
      {"one without the libraries is passed over",
       {{"a", {"python.exe"}, "check_exit=1"}, {"b", {"python3.exe"}, "run_exit=3"}},
       {"a", "b"},
       std::nullopt,
       {},
       {{"a/python.exe", {}, true}, {"b/python3.exe", {}, true}, {"b/python3.exe", {}, false}},
       3},
      {"python.exe before python3.exe in a folder, a folder named twice asked once",
       {{"a", {"python.exe", "python3.exe"}, "check_exit=1"}},
       {"a", "a"},
       std::nullopt,
       {},
       {{"a/python.exe", {}, true}, {"a/python3.exe", {}, true}},
       no_python_status},
      {"the py launcher, asked for Python 3",
       {{"a", {"py.exe"}, ""}},
       {"a"},
       std::nullopt,
       {},
       {{"a/py.exe", {"-3"}, true}, {"a/py.exe", {"-3"}, false}},
       0},
      {"ULVETRA_PYTHON before PATH",
       {{"a", {"python.exe"}, ""}, {"c", {"python.exe"}, "run_exit=5"}},
       {"a"},
       "c/python.exe",
       {},
       {{"c/python.exe", {}, true}, {"c/python.exe", {}, false}},
       5},
      {"ULVETRA_PYTHON without the libraries: nothing else is tried",
       {{"a", {"python.exe"}, ""}, {"c", {"python.exe"}, "check_exit=1"}},
       {"a"},
       "c/python.exe",
       {},
       {{"c/python.exe", {}, true}},
       no_python_status},
      {"the registered installations, newest first",
       {{"old", {"python.exe"}, ""}, {"new", {"python.exe"}, "run_exit=4"}},
       {},
       std::nullopt,
       {{"3.9", "old", true}, {"3.12", "new", false}},
       {{"new/python.exe", {}, true}, {"new/python.exe", {}, false}},
       4},
      {"no Python at all", {{"a", {}, ""}}, {"a"}, std::nullopt, {}, {}, no_python_status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    for (const auto& standin : c.standins) install.add(standin);
    Registrations registrations(install, c.registered);
    auto launcher = install.start(install.path_of(c.path), c.chosen);
    ASSERT_TRUE(launcher) << launcher.error();
    auto status = launcher->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.status);

    const auto lines = test::record_lines(install.record(), c.starts.size());
    ASSERT_EQ(lines.size(), c.starts.size());
    for (size_t i = 0; i < c.starts.size(); ++i) {
      const auto& start = c.starts[i];
      const Json& line = lines[i];
      SCOPED_TRACE(line.dump());
      EXPECT_TRUE(same_file(line["exe"], install / start.program));
      std::vector<std::string> args = start.leading;
      if (start.check) {
        args.insert(args.end(), {"-c", import_check});
        EXPECT_EQ(line["args"], Json(args));
      } else {
        // The server file itself is the script: Python reads the archive at its end.
        ASSERT_EQ(line["args"].size(), args.size() + 1);
        for (size_t k = 0; k < args.size(); ++k) EXPECT_EQ(line["args"][k], args[k]);
        EXPECT_TRUE(same_file(line["args"].back(), install.server()));
        EXPECT_TRUE(same_file(line["cwd"], install.work()));
      }
      EXPECT_EQ(line["token"], "tok") << "the environment is the launcher's";
    }
  }
}

TEST(WindowsServerLauncher, PythonEndsWhenTheLauncherIsEnded) {
  Installation install;
  install.add({"a", {"python.exe"}, "stay=1"});
  // Outside any job of the test's: only the launcher's own can end Python.
  auto launcher = install.start(install.path_of({"a"}), std::nullopt, /*die_with_parent=*/false);
  ASSERT_TRUE(launcher) << launcher.error();
  const auto lines = test::record_lines(install.record(), 2);
  ASSERT_EQ(lines.size(), 2u);
  const int python = lines[1]["pid"].get<int>();
  ASSERT_TRUE(test::process_runs(python));
  ASSERT_TRUE(launcher->terminate(1));
  EXPECT_TRUE(test::ends_within(python, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ulvetra
