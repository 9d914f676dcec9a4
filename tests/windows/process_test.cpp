// Child processes on Windows: CreateProcessW without a console window, the environment block, the
// working directory, forced ends, the search through PATH, and the job that keeps a server tree
// from outliving its host.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/process.h"
#include "support/capture.h"
#include "support/scoped_env.h"
#include "windows_fixture.h"

namespace ulvetra {
namespace {

int code_of(const std::string& text) {
  // As "(os error 2)" gives 2, text without the mark gives -1, which no expected code equals.
  const auto at = text.rfind("(os error ");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
}

TEST(WindowsProcess, ChildSeesItsPathFolderArgumentsAndEnvironmentWithoutAConsoleWindow) {
  test::TempDir dir;
  const auto work = dir / "dossier \xC3\xA9t\xC3\xA9";
  std::filesystem::create_directories(work);
  // The space in the folder's name means the program's path has to be quoted on the command line,
  // or it would be cut at "bin".
  const auto exe = dir / "bin dir" / test::test_child().filename();
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(test::test_child(), exe);
  const auto record = dir / "record.jsonl";
  test::ScopedEnv env({{"ULVETRA_INHERITED", "kept"}, {"ULVETRA_REPLACED", "old"}});
  // Each argument needs its own care in quoting: a space, nothing at all, an inner quote, a
  // backslash at the end, backslashes before a quote, and a letter outside ASCII. In a\\"b the two
  // backslashes are doubled and one more guards the quote, so the command line carries five. The
  // child must get back exactly this list.
  const std::vector<std::string> arguments = {"plain",      "two words", "",        "quote\"inside",
                                              "trailing\\", "a\\\\\"b",  "\xC3\xA9"};
  auto child = spawn_process({.executable = exe,
                              .arguments = arguments,
                              .working_directory = work,
                              .extra_env = {{"ulvetra_replaced", "new"},
                                            {"ULVETRA_ADDED", "\xE2\x82\xAC"},
                                            {"TEST_CHILD_RECORD", path_to_utf8(record)}}});
  ASSERT_TRUE(child) << child.error();
  auto lines = test::record_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  const Json& start = lines[0];
  EXPECT_EQ(start["pid"], child->pid());
  EXPECT_EQ(start["exe"], path_to_utf8(exe));
  EXPECT_EQ(start["cwd"], path_to_utf8(work));
  EXPECT_EQ(start["args"], Json(arguments));
  // Names compare without case on Windows: the added spelling replaces the inherited one.
  EXPECT_EQ(
      nlohmann::json::parse(start["env"].dump()),
      nlohmann::json::parse(R"({"ULVETRA_INHERITED":"kept","ulvetra_replaced":"new","ULVETRA_ADDED":"€"})"))
      << start["env"].dump();
  // The block comes sorted by name without regard to case, as CreateProcessW requires.
  std::vector<std::string> order;
  // The comparison above goes through nlohmann::json, which sorts its keys and so hides the order;
  // it is checked here from the child's own record.
  for (const auto& [name, value] : start["env"].items()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"ULVETRA_ADDED", "ULVETRA_INHERITED", "ulvetra_replaced"}));
  EXPECT_EQ(start["console"], false) << "CREATE_NO_WINDOW: no console window shows";
  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->terminate(1));
  EXPECT_FALSE(child->running());
  // The number given to terminate becomes the exit code. wait can be called again later and still
  // gives it, even after the second terminate.
  EXPECT_EQ(child->wait().value_or(-1), 1);
  EXPECT_TRUE(child->terminate(1)) << "an ended process counts as terminated";
  EXPECT_EQ(child->wait().value_or(-1), 1);
}

TEST(WindowsProcess, StartFailuresAreTheSystemsCodes) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder.exe");
  // 64 bytes of 01 lack the "MZ" that a Windows program starts with, so the file is found but
  // cannot be run.
  const auto garbage = dir.write("garbage.exe", std::string(64, '\x01'));
  // Windows refuses a folder with access denied, Wine 8 with an invalid handle.
  const std::vector<int> folder_codes = {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE};
  struct Case {
    std::filesystem::path executable;
    std::filesystem::path working_directory;
    std::vector<int> codes;
  } cases[] = {
      {dir / "missing.exe", {}, {ERROR_FILE_NOT_FOUND}},
      {dir / "folder.exe", {}, folder_codes},
      {garbage, {}, {ERROR_BAD_EXE_FORMAT}},
      {test::test_child(), dir / "no such folder", {ERROR_DIRECTORY}},
      {"ulvetra-no-such-program", {}, {ERROR_FILE_NOT_FOUND}},
  };
  for (const auto& c : cases) {
    auto child = spawn_process({.executable = c.executable, .working_directory = c.working_directory});
    // The text after the check is built only when it fails, which means that a child exists and
    // its pid can be read.
    ASSERT_FALSE(child) << c.executable << " started as " << child->pid();
    const int code = code_of(child.error());
    // Any of the listed codes will do, since the folder case differs between the systems; the
    // other cases list a single one.
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
        << c.executable << ": " << child.error();
    // The message's insert names the program rather than standing as "%1".
    EXPECT_EQ(child.error().find('%'), std::string::npos) << child.error();
    if (code == ERROR_BAD_EXE_FORMAT) {
      EXPECT_NE(child.error().find(path_to_utf8(garbage)), std::string::npos) << child.error();
    }
  }
  // check_startable finds the same faults without starting anything. For a folder it must give
  // access denied on both systems, unlike the start above.
  EXPECT_EQ(code_of(check_startable(dir / "missing.exe").error()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(code_of(check_startable(dir / "folder.exe").error()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(check_startable(test::test_child()));
}

TEST(WindowsProcess, ABareNameIsFoundFirstOnPathAndItsOutputDiscarded) {
  test::TempDir dir;
  // The copy takes the name of a system tool. With its folder first on PATH, the bare name below
  // must find this copy and not the real taskkill, which would act on process 12.
  std::filesystem::copy_file(test::test_child(), dir / "taskkill.exe");
  std::filesystem::copy_file(test::test_child(), dir / "ulvetra_test_child.exe");
  const auto calls = dir / "calls.txt";
  // The old PATH stays behind the test folder, so other programs and libraries are still found.
  const std::string path = path_to_utf8(dir.path()) + ";" + env_var("PATH").value_or("");
  test::ScopedEnv env({{"PATH", path}, {"TEST_CHILD_CALLS", path_to_utf8(calls)}});

  auto stub = spawn_process({.executable = "taskkill",
                             .arguments = {"/F", "/PID", "12"},
                             .die_with_parent = false,
                             .discard_output = true});
  ASSERT_TRUE(stub) << stub.error();
  EXPECT_EQ(stub->wait().value_or(-1), 0);
  // The line is written by the copy itself, so it proves which program ran and that the three
  // arguments arrived separately.
  EXPECT_EQ(test::read_all(calls), "taskkill [/F] [/PID] [12]\n");

  test::CapturedOutput output;
  auto loud = spawn_process({.executable = "ulvetra_test_child",
                             .arguments = {"print"},
                             .die_with_parent = false,
                             .discard_output = true});
  // The wait comes before the capture stops, so that anything the child prints until its end would
  // be caught. A failed start is carried on as an error rather than asserted here, so the capture
  // is stopped in either case.
  auto status = loud ? loud->wait() : Result<int>(fail(loud.error()));
  output.stop();
  ASSERT_TRUE(status) << status.error();
  // The code 3 shows that the child really ran; without it, empty output could also come from a
  // program that did nothing.
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "");
}

TEST(WindowsProcess, TheTreeIsOneJobEndedAsOne) {
  test::TempDir dir;
  const auto record = dir / "record.jsonl";
  auto server = spawn_process({.executable = test::test_child(),
                               .arguments = {"tree"},
                               .extra_env = {{"TEST_CHILD_RECORD", path_to_utf8(record)}}});
  ASSERT_TRUE(server) << server.error();
  // Two processes write a line each, the server and the one it starts, and either may be first.
  // The pids are therefore searched for the server's and not read by position.
  auto lines = test::record_lines(record, 2);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<int> pids{lines[0]["pid"].get<int>(), lines[1]["pid"].get<int>()};
  std::sort(pids.begin(), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), server->pid()), pids.end());
  // Both are in the job (with, under Wine, the console host each of them got).
  const auto members = process_tree_members(server->pid()).value_or(std::vector<int>{});
  for (int pid : pids) EXPECT_NE(std::find(members.begin(), members.end(), pid), members.end()) << pid;
  // The -1 stands for an error, so only a true empty list passes.
  EXPECT_EQ(process_tree_members(static_cast<int>(::GetCurrentProcessId())).value_or(std::vector<int>{-1}),
            std::vector<int>{})
      << "a pid that heads no tree has none";

  ASSERT_TRUE(server->terminate(1));
  // terminate was called on the server alone, yet the process it started must be gone as well, and
  // at once, as there is no waiting here.
  for (int pid : pids) EXPECT_FALSE(test::process_runs(pid)) << pid;
  EXPECT_EQ(process_tree_members(server->pid()).value_or(std::vector<int>{-1}), std::vector<int>{});
}

TEST(WindowsProcess, NothingOfTheServerTreeOutlivesAKilledHost) {
  test::TempDir dir;
  const auto record = dir / "record.jsonl";
  // A stand-in host core, not itself in a job: it starts its server tree as the launcher does.
  auto host = spawn_process({.executable = test::test_child(),
                             .arguments = {"host"},
                             .extra_env = {{"TEST_CHILD_RECORD", path_to_utf8(record)}},
                             .die_with_parent = false});
  ASSERT_TRUE(host) << host.error();
  auto lines = test::record_lines(record, 2);
  ASSERT_EQ(lines.size(), 2u) << "the server and its worker";
  // Both must be seen running before the host is killed, or the check at the end would pass for
  // processes that had already ended by themselves.
  for (const auto& line : lines) EXPECT_TRUE(test::process_runs(line["pid"].get<int>()));

  ASSERT_TRUE(host->terminate(1));  // the host alone, without warning
  // The end of the host and the end of its tree are separate events, so each process gets up to
  // ten seconds to disappear.
  for (const auto& line : lines)
    EXPECT_TRUE(test::ends_within(line["pid"].get<int>(), std::chrono::seconds(10))) << line.dump();
}

TEST(WindowsProcess, ADetachedProgramIsNobodysChild) {
  test::TempDir dir;
  const auto record = dir / "record.jsonl";
  // No extra_env is given below, so the child gets these two from this process's own environment.
  // It also has to end without help, since terminate does not work on a detached process.
  test::ScopedEnv env({{"TEST_CHILD_RECORD", path_to_utf8(record)}, {"TEST_CHILD_EXIT", "0"}});
  auto detached = spawn_process({.executable = test::test_child(), .arguments = {"again"}, .detached = true});
  ASSERT_TRUE(detached) << detached.error();
  auto lines = test::record_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["pid"], detached->pid());
  EXPECT_EQ(lines[0]["args"], Json::array({"again"}));
  // The pid is known, but the handle gives no hold on the process: it can be neither waited for
  // nor ended.
  EXPECT_FALSE(detached->wait());
  EXPECT_FALSE(detached->terminate());
}

TEST(WindowsProcess, AConsoleEventReachesTheWatcher) {
  test::TempDir dir;
  const auto record = dir / "record.jsonl";
  auto child = spawn_process({.executable = test::test_child(),
                              .arguments = {"console"},
                              .extra_env = {{"TEST_CHILD_RECORD", path_to_utf8(record)}}});
  ASSERT_TRUE(child) << child.error();
  // The wait comes first, so the record is complete when it is read. An exit code of 0 also shows
  // that the event did not kill the child.
  EXPECT_EQ(child->wait().value_or(-1), 0);
  auto lines = test::record_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], CTRL_C_EVENT);  // Wine 8 delivers Ctrl+C to itself, not Ctrl+Break
}

}  // namespace
}  // namespace ulvetra
