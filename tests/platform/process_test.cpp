/*
 * Starts real programs through `spawn_process` and watches them from outside, mostly through
 * `/proc`. The tests cover what a child inherits, how start failures are reported, and how
 * termination and the host's death reach the child and its descendants. Where the host itself must
 * die, a forked copy of the test plays that part and sends the server's pid back through a pipe.
 * Waiting is done by polling with a limit, so a broken case fails instead of hanging.
 */
#include <fcntl.h>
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
  // Without a stat file there is no such process any more.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The second field is the program's name in parentheses and may itself contain spaces or `)`, so
  // the search runs from the end. In `42 (a) b) Z 1` the last `)` is followed by a space and then
  // the state letter.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the deadline counts a process that ended during the last sleep.
  return process_ended(pid);
}

// Waits for the test backend's start line in its record file.
Json wait_for_start(const std::filesystem::path& record) {
  // 250 rounds of 20 ms give the backend about five seconds.
  for (int i = 0; i < 250; ++i) {
    auto text = test::read_all(record);
    // The line break shows that the record is complete; before it appears the text may be half
    // written.
    if (auto eol = text.find('\n'); eol != std::string::npos) {
      auto parsed = parse_json(text.substr(0, eol));
      if (parsed) return *parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A null value stands for a timeout, which callers detect with `is_object()`.
  return Json();
}

TEST(Process, ChildSeesItsPathWorkingDirectoryAndEnvironment) {
  test::TempDir dir;
  auto work = dir / "work dir";
  std::filesystem::create_directories(work);
  auto record = dir / "record.jsonl";
  ::setenv("ULVETRA_INHERITED", "kept", 1);
  ::setenv("ULVETRA_REPLACED", "old", 1);
  // The two variables set above must still be in place during this call, because the child's
  // environment starts from the host's. One has a replacement in `extra_env` and the other has
  // none, which tells overriding from inheriting.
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
  // Both sides go through `nlohmann::json`, which sorts its keys, so the order of the environment
  // does not matter.
  EXPECT_EQ(nlohmann::json::parse(start["env"].dump()),
            nlohmann::json::parse(
                R"({"ULVETRA_INHERITED":"kept","ULVETRA_REPLACED":"new","ULVETRA_ADDED":"added"})"))
      << start["env"].dump();
  ASSERT_TRUE(child->terminate());
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGKILL);
}

TEST(Process, ExecFailuresAreReportedAtOnceAsSystemErrors) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder.exe");
  // Mode 0644 lacks the execute bit, giving error 13. The garbage file below is executable but has
  // no format the kernel knows, giving error 8.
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
  // The last case pairs a valid program with a missing working directory, so failing to enter the
  // directory has to be reported the same way as a failed exec.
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
  // A second wait must return the same status, although the system hands it out once.
  EXPECT_EQ(running->wait().value_or(-1), 128 + SIGKILL);

  // A child that ended on its own, before and after it is reaped.
  auto quick = spawn_process({.executable = "/bin/false", .working_directory = "/"});
  ASSERT_TRUE(quick) << quick.error();
  // Waits without reaping, so `terminate()` next meets a zombie. The status afterwards must be the
  // program's own 1, not 137.
  ASSERT_TRUE(ends_within(quick->pid(), std::chrono::seconds(5)));
  EXPECT_TRUE(quick->terminate());
  EXPECT_EQ(quick->wait().value_or(-1), 1);
  EXPECT_TRUE(quick->terminate());

  // A default-constructed object has no process, so both calls must report failure.
  ChildProcess none;
  EXPECT_FALSE(none.terminate());
  EXPECT_FALSE(none.wait());
}

TEST(Process, ChildOutlivesTheThreadThatAskedForIt) {
  // The startup thread ends after the hand-over; the server must keep running.
  Result<ChildProcess> child = fail("not started");
  // Linux sends a parent-death signal when the thread that created the child exits, even if its
  // process lives on. A child tied to this short-lived thread would die right after the join.
  std::thread([&] {
    child = spawn_process({.executable = test_backend,
                           .working_directory = "/",
                           .extra_env = {{"TEST_BACKEND_HEALTH", "never"}}});
  }).join();
  ASSERT_TRUE(child) << child.error();
  // Leaves time for a wrongly delivered signal to take effect before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(process_ended(child->pid()));
  child->terminate();
  child->wait();
}

TEST(Process, ChildEndsWhenItsParentIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The test process cannot kill itself and still report, so the forked copy becomes the parent
  // that dies.
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // A stand-in host: starts the server, reports its pid and waits to be killed.
    ::close(fds[0]);
    auto child = spawn_process({.executable = test_backend,
                                .working_directory = "/",
                                .extra_env = {{"TEST_BACKEND_HEALTH", "never"}}});
    // A failed start is sent as -1, so the test stops at its check of the pid instead of blocking
    // in `read`.
    int pid = child ? child->pid() : -1;
    // `_exit` skips the exit handlers and destructors copied from the test process.
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  int server = -1;
  // The write end on this side is already closed, so a host that dies before writing gives end of
  // file here rather than an endless wait.
  ASSERT_EQ(::read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(fds[0]);
  ASSERT_GT(server, 0);
  EXPECT_FALSE(process_ended(server));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // The server is a grandchild and cannot be waited for from here, hence the polling of `/proc`.
  EXPECT_TRUE(ends_within(server, std::chrono::seconds(10)));
}

// A program run the way the clean-up commands are: found through PATH, its output discarded.
Result<int> run_quietly(const std::filesystem::path& program, std::vector<std::string> arguments) {
  auto child = spawn_process({.executable = program,
                              .arguments = std::move(arguments),
                              .die_with_parent = false,
                              .discard_output = true});
  if (!child) return fail(child.error());
  return child->wait();
}

TEST(Process, ProgramFoundThroughPathWithItsOutputDiscarded) {
  test::CapturedOutput output;
  // Writes to both streams and exits with 3, showing that discarding the output leaves the status
  // intact.
  auto status = run_quietly("sh", {"-c", "echo visible; echo loud >&2; exit 3"});
  auto missing = run_quietly("ulvetra-no-such-program", {});
  // Capturing ends before the first assertion, so a failure message is not swallowed with the
  // rest.
  output.stop();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A server that starts a child in a process group of its own and a grandchild, each recording its
// pid and staying until it is killed: none asks for a parent-death signal.
constexpr std::string_view forking_server = R"(#!/usr/bin/python3
import os, time
folder = os.environ["TREE_FOLDER"]
def record(role):
    with open(os.path.join(folder, role + ".tmp"), "w") as f:
        f.write(str(os.getpid()))
    os.rename(os.path.join(folder, role + ".tmp"), os.path.join(folder, role))
if os.fork() == 0:
    os.setpgid(0, 0)
    if os.fork() == 0:
        record("grandchild")
        time.sleep(1000)
        os._exit(0)
    record("child")
    time.sleep(1000)
    os._exit(0)
record("server")
time.sleep(1000)
)";

struct Tree {
  // -1 marks a role that has not recorded its pid yet.
  int server = -1, child = -1, grandchild = -1;
  std::vector<int> pids() const { return {server, child, grandchild}; }
};

// The pids once all three have recorded theirs.
Tree wait_for_tree(const std::filesystem::path& folder) {
  Tree tree;
  for (int i = 0; i < 500; ++i) {
    // The script writes to a `.tmp` name and then renames it, so a file found here holds a whole
    // pid and `stoi` never sees a partial one.
    auto read = [&](const char* role) {
      auto text = test::read_all(folder / role);
      return text.empty() ? -1 : std::stoi(text);
    };
    tree = {read("server"), read("child"), read("grandchild")};
    if (tree.server > 0 && tree.child > 0 && tree.grandchild > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After 500 rounds of 20 ms, about ten seconds, the tree is returned as it stands, with -1 for
  // what is missing.
  return tree;
}

// The kernel picks the interpreter from the `#!` line, whatever the extension, but needs the
// execute bits set here.
std::filesystem::path install_forking_server(const test::TempDir& dir) {
  auto script = dir.write("server.exe", forking_server);
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(ProcessTree, TerminateEndsTheWholeTreeAtOnce) {
  test::TempDir dir;
  auto child = spawn_process({.executable = install_forking_server(dir),
                              .working_directory = dir.path(),
                              .extra_env = {{"TREE_FOLDER", dir.path().string()}}});
  ASSERT_TRUE(child) << child.error();
  const Tree tree = wait_for_tree(dir.path());
  ASSERT_GT(tree.grandchild, 0) << "the tree did not start";
  // Its own session, so a terminal's signals to the host's group never reach it directly.
  EXPECT_EQ(::getsid(child->pid()), child->pid());
  EXPECT_NE(::getsid(child->pid()), ::getsid(0));
  // `setpgid` gave the child its own process group, and the grandchild was forked into it, yet the
  // session stays the server's. A signal to the server's group alone would miss both, while the
  // session still links all three.
  for (int pid : tree.pids()) EXPECT_EQ(::getsid(pid), child->pid()) << pid;

  ASSERT_TRUE(child->terminate());
  // terminate() returns once nothing of the tree runs; the child itself waits to be reaped.
  for (int pid : tree.pids()) EXPECT_TRUE(process_ended(pid)) << pid;
  // Reaping comes last: until then the server is a zombie, which `process_ended` already counts as
  // ended.
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGKILL);
}

// The host dies by SIGKILL and can run no clean-up of its own, so the descendants must be ended by
// something that outlasts it.
TEST(ProcessTree, NothingOfTheTreeOutlivesAKilledHost) {
  test::TempDir dir;
  auto script = install_forking_server(dir);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // A stand-in host: starts the server, says so and waits to be killed.
    ::close(fds[0]);
    auto child = spawn_process({.executable = script,
                                .working_directory = dir.path(),
                                .extra_env = {{"TREE_FOLDER", dir.path().string()}}});
    int pid = child ? child->pid() : -1;
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    // The copy leaves by `_exit` or SIGKILL, so its duplicate of `dir` is never destroyed while
    // the test still uses the folder.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  int server = -1;
  ASSERT_EQ(::read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(fds[0]);
  ASSERT_GT(server, 0);
  // Killing the host earlier could stop the server before it forks, and the test would then prove
  // nothing about descendants.
  const Tree tree = wait_for_tree(dir.path());
  ASSERT_GT(tree.grandchild, 0) << "the tree did not start";

  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  for (int pid : tree.pids()) EXPECT_TRUE(ends_within(pid, std::chrono::seconds(10))) << pid;
}

// What a started program inherits: the standard streams only, and SIGPIPE back at its default
// while the host itself ignores it.
TEST(ProcessTree, ChildrenGetOnlyTheStandardStreamsAndDefaultSignals) {
  test::TempDir dir;
  // A shell, which leaves the signal dispositions it inherits as they are (Python would not).
  auto probe = dir.write("probe.exe", R"(#!/bin/sh
out="${1:-$PROBE_OUT}"
grep SigIgn /proc/$$/status > "$out.signals"
ls -l /proc/$$/fd > "$out.fds"
)");
  ::chmod(probe.c_str(), 0755);
  auto marker = dir.write("inherited-marker", "x");
  const int leaked = ::open(marker.c_str(), O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 0);
  // `pipe` sets no close-on-exec flag either, so both ends would pass to a child unless they are
  // closed for it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  struct sigaction previous {};
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, whereas a handler is reset, so this setting would
  // reach the children if nothing restored the default.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  // The probe takes its output name from the first argument, or from `PROBE_OUT` when there is
  // none. That lets both ways of starting run the same script: this default one and `run_quietly`
  // below.
  auto server = spawn_process({.executable = probe,
                               .working_directory = dir.path(),
                               .extra_env = {{"PROBE_OUT", (dir / "server.txt").string()}}});
  auto quiet = run_quietly(probe, {(dir / "quiet.txt").string()});

  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(server) << server.error();
  // The probe ends by itself; waiting makes sure its files are complete before they are read.
  server->wait();
  ASSERT_TRUE(quiet) << quiet.error();
  struct stat pipe_stat {};
  ASSERT_EQ(::fstat(pipe_fds[0], &pipe_stat), 0);
  // `/proc` shows a pipe as `pipe:[inode]`, and both ends share the inode, so one name covers both
  // descriptors.
  const std::string our_pipe = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
  for (const char* name : {"server.txt", "quiet.txt"}) {
    const std::string signals = test::read_all(dir / (std::string(name) + ".signals"));
    const std::string fds = test::read_all(dir / (std::string(name) + ".fds"));
    ASSERT_TRUE(signals.starts_with("SigIgn:")) << name << ": " << signals;
    // Skips the seven characters of `SigIgn:`; `stoull` passes over the blank that follows and
    // reads the mask as hexadecimal.
    const unsigned long long ignored = std::stoull(signals.substr(7), nullptr, 16);
    // Signal n is bit n - 1. SIGPIPE is 13, so a mask of 1000 hex shifted right by 12 gives 1,
    // meaning ignored.
    EXPECT_EQ(ignored >> (SIGPIPE - 1) & 1, 0U) << name << ": SIGPIPE is still ignored";
    ASSERT_FALSE(fds.empty()) << name;
    // `ls -l` prints the target of each descriptor link, so an inherited file would show up under
    // its path.
    EXPECT_EQ(fds.find(marker.string()), std::string::npos) << name << " inherited the open file:\n" << fds;
    EXPECT_EQ(fds.find(our_pipe), std::string::npos) << name << " inherited the pipe:\n" << fds;
  }
  ::close(leaked);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace ulvetra
