#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/json.h"
#include "platform/process.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace ulvetra {
namespace {

const std::filesystem::path test_backend = ULVETRA_BUILD_DIR "/tools/test_backend/ulvetra_test_backend";

// The process is gone or a zombie nobody reaps yet: either way it no longer runs.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_ended(pid);
}

// Waits for the test backend's start line in its record file.
Json wait_for_start(const std::filesystem::path& record) {
  for (int i = 0; i < 250; ++i) {
    auto text = test::read_all(record);
    if (auto eol = text.find('\n'); eol != std::string::npos) {
      auto parsed = parse_json(text.substr(0, eol));
      if (parsed) return *parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Json();
}

TEST(Process, ChildSeesItsPathWorkingDirectoryAndEnvironment) {
  test::TempDir dir;
  auto work = dir / "work dir";
  std::filesystem::create_directories(work);
  auto record = dir / "record.jsonl";
  ::setenv("ULVETRA_INHERITED", "kept", 1);
  ::setenv("ULVETRA_REPLACED", "old", 1);
  auto child = spawn_process({.executable = test_backend,
                              .working_directory = work,
                              .extra_env = {{"ULVETRA_REPLACED", "new"},
                                            {"ULVETRA_ADDED", "added"},
                                            {"TEST_BACKEND_HEALTH", "never"},
                                            {"TEST_BACKEND_RECORD", record.string()}}});
  ::unsetenv("ULVETRA_INHERITED");
  ::unsetenv("ULVETRA_REPLACED");
  ASSERT_TRUE(child) << child.error();
  auto start = wait_for_start(record);
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start["pid"], child->pid());
  EXPECT_EQ(start["exe"], std::filesystem::canonical(test_backend).string());
  EXPECT_EQ(start["cwd"], work.string());
  EXPECT_EQ(start["args"], Json::array());
  EXPECT_EQ(nlohmann::json::parse(start["env"].dump()),
            nlohmann::json::parse(
                R"({"ULVETRA_INHERITED":"kept","ULVETRA_REPLACED":"new","ULVETRA_ADDED":"added"})"))
      << start["env"].dump();
  ASSERT_TRUE(child->terminate());
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGKILL);
}

TEST(Process, ExecFailuresAreReportedAtOnceAsSystemErrors) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder.exe");
  auto plain = dir.write("plain.exe", "#!/bin/sh\nexit 0\n");
  ::chmod(plain.c_str(), 0644);
  auto garbage = dir.write("garbage.exe", std::string(64, '\x01'));
  ::chmod(garbage.c_str(), 0755);
  struct Case {
    std::filesystem::path executable;
    std::filesystem::path working_directory;
    std::string error;
  } cases[] = {
      {dir / "folder.exe", dir.path(), "Permission denied (os error 13)"},
      {dir / "missing.exe", dir.path(), "No such file or directory (os error 2)"},
      {plain, dir.path(), "Permission denied (os error 13)"},
      {garbage, dir.path(), "Exec format error (os error 8)"},
      {test_backend, dir / "no such folder", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = spawn_process({.executable = c.executable, .working_directory = c.working_directory});
    ASSERT_FALSE(child) << c.executable << " started as " << child->pid();
    EXPECT_EQ(child.error(), c.error) << c.executable;
  }
}

TEST(Process, TerminateAndWait) {
  // A child that is still running ends by force.
  auto running = spawn_process({.executable = test_backend,
                                .working_directory = "/",
                                .extra_env = {{"TEST_BACKEND_HEALTH", "never"}}});
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(process_ended(running->pid()));
  ASSERT_TRUE(running->terminate());
  EXPECT_EQ(running->wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(running->terminate()) << "an ended process counts as terminated";
  EXPECT_EQ(running->wait().value_or(-1), 128 + SIGKILL);

  // A child that ended on its own, before and after it is reaped.
  auto quick = spawn_process({.executable = "/bin/false", .working_directory = "/"});
  ASSERT_TRUE(quick) << quick.error();
  ASSERT_TRUE(ends_within(quick->pid(), std::chrono::seconds(5)));
  EXPECT_TRUE(quick->terminate());
  EXPECT_EQ(quick->wait().value_or(-1), 1);
  EXPECT_TRUE(quick->terminate());

  ChildProcess none;
  EXPECT_FALSE(none.terminate());
  EXPECT_FALSE(none.wait());
}

TEST(Process, ChildOutlivesTheThreadThatAskedForIt) {
  // The startup thread ends after the hand-over; the server must keep running.
  Result<ChildProcess> child = fail("not started");
  std::thread([&] {
    child = spawn_process({.executable = test_backend,
                           .working_directory = "/",
                           .extra_env = {{"TEST_BACKEND_HEALTH", "never"}}});
  }).join();
  ASSERT_TRUE(child) << child.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(process_ended(child->pid()));
  child->terminate();
  child->wait();
}

TEST(Process, ChildEndsWhenItsParentIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // A stand-in host: starts the server, reports its pid and waits to be killed.
    ::close(fds[0]);
    auto child = spawn_process({.executable = test_backend,
                                .working_directory = "/",
                                .extra_env = {{"TEST_BACKEND_HEALTH", "never"}}});
    int pid = child ? child->pid() : -1;
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  int server = -1;
  ASSERT_EQ(::read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(fds[0]);
  ASSERT_GT(server, 0);
  EXPECT_FALSE(process_ended(server));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(ends_within(server, std::chrono::seconds(10)));
}

TEST(Process, RunProgramQuietly) {
  test::CapturedOutput output;
  auto status = run_program_quietly("sh", {"-c", "echo visible; echo loud >&2; exit 3"});
  auto missing = run_program_quietly("ulvetra-no-such-program", {});
  output.stop();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ulvetra
