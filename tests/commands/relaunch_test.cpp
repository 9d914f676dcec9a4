#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include "backend/supervisor.h"
#include "command_harness.h"
#include "commands/relaunch.h"
#include "platform/app_dir.h"
#include "platform/process.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace ulvetra::test {
namespace {

using Words = std::vector<std::string>;

// A supervisor holding a sleeping child as its server, registered where the commands find it.
std::shared_ptr<backend::Supervisor> supervise_sleeper(CommandHarness& harness) {
  auto supervisor = std::make_shared<backend::Supervisor>(backend::SupervisorOptions{
      .stop = {.url = "http://127.0.0.1:9/api/shutdown", .pause = std::chrono::milliseconds(0)}});
  // Not a tree: a tree is started by a helper thread that a forked copy of the test lacks.
  auto child = spawn_process({.executable = "/bin/sleep", .arguments = {"60"}, .die_with_parent = false});
  EXPECT_TRUE(child) << child.error();
  if (child) supervisor->adopt(std::move(*child));
  harness.app.state().manage(backend::SupervisorHandle(supervisor));
  return supervisor;
}

TEST(Relaunch, TakesTheArgumentsWithoutTheProgramName) {
  using namespace std::string_view_literals;
  const std::vector<std::pair<std::string_view, Words>> cases = {
      {""sv, {}},
      {"/opt/ulvetra/host\0"sv, {}},
      {"host\0--a\0\0b c\0"sv, {"--a", "", "b c"}},
      {"host\0é\0"sv, {"é"}},
      {"host\0unterminated"sv, {"unterminated"}},
  };
  for (const auto& [cmdline, words] : cases) EXPECT_EQ(arguments_from_cmdline(cmdline), words);
  EXPECT_TRUE(own_arguments().has_value());
}

// Waits for a file a detached program writes; the program is not our child, so nothing to wait on.
std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    auto text = read_all(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(Relaunch, StartsTheProgramInASessionOfItsOwnAndNotAsAChild) {
  TempDir dir;
  auto report = dir / "report.txt";
  auto started = spawn_process(
      {.executable = "/bin/sh",
       .arguments = {"-c", "echo \"$$ $(ps -o ppid= -o sid= -p $$) $1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"",
                     "sh", "two words", report.string()},
       .detached = true});
  ASSERT_TRUE(started) << started.error();
  std::istringstream fields(wait_for_file(report));
  int pid = 0, parent = 0, session = 0;
  std::string first, second;
  fields >> pid >> parent >> session >> first >> second;
  EXPECT_EQ(pid, started->pid());
  EXPECT_FALSE(started->wait()) << "a detached program is nobody's child";
  EXPECT_NE(parent, ::getpid());
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(first + " " + second, "two words");
}

TEST(Relaunch, ReportsAProgramThatCannotStart) {
  TempDir dir;
  auto started = spawn_process({.executable = dir / "missing-host", .detached = true});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

// In a forked copy of this test: the backend is shut down first (its server is gone when the new
// program starts), and the process ends with 0 without answering the call.
TEST(RelaunchDeathTest, StopsTheBackendThenStartsTheNewHostAndEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  auto order = dir / "order.txt";
  auto relaunch = [&] {
    CommandHarness harness;
    auto supervisor = supervise_sleeper(harness);
    harness.context.relaunch = {
        .executable = "/bin/sh",
        .arguments = Words{"-c",
                           "if kill -0 \"$2\" 2>/dev/null; then echo alive; else echo gone; fi > \"$1.tmp\"; "
                           "echo started >> \"$1.tmp\"; mv \"$1.tmp\" \"$1.done\"",
                           "sh", order.string(), std::to_string(supervisor->server_pid())}};
    CapturedOutput quiet;
    auto answer = harness.call("relaunch_app");
    quiet.stop();
    std::fprintf(stderr, "answered %d\n", answer.count);
  };
  EXPECT_EXIT(relaunch(), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(wait_for_file(order.string() + ".done"), "gone\nstarted\n");
}

// A new host that cannot start: the call rejects with the reason and nothing is stopped.
TEST(Relaunch, AHostThatCannotStartKeepsTheRunningOneAndItsServer) {
  TempDir dir;
  auto not_executable = dir.write("host", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directories(dir / "folder");
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {dir / "folder", "Permission denied (os error 13)"},
  };
  for (const auto& [executable, reason] : cases) {
    CommandHarness harness;
    auto supervisor = supervise_sleeper(harness);
    harness.context.relaunch = {.executable = executable, .arguments = Words{}};
    CapturedOutput output;
    auto answer = harness.call("relaunch_app");
    output.stop();
    EXPECT_EQ(answer, rejected("Failed to relaunch: " + reason)) << executable;
    EXPECT_FALSE(supervisor->stopping()) << executable << ": the backend was stopped";
    EXPECT_TRUE(supervisor->server_running()) << executable;
    ::kill(supervisor->server_pid(), SIGKILL);
    EXPECT_EQ(output.out(), "[Command] relaunch_app\n");
    EXPECT_EQ(output.err(), "[ERREUR] Relance impossible : " + reason + "\n");
  }
}

}  // namespace
}  // namespace ulvetra::test
