#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/process.h"

extern char** environ;

namespace ulvetra {
namespace {

int exit_status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return raw;
}

// Everything the child needs, prepared before fork: after fork in a threaded process the child
// may only make async-signal-safe calls.
struct ExecPlan {
  std::string executable;
  std::string working_directory;
  std::vector<std::string> env;
};

ExecPlan make_plan(const SpawnOptions& options) {
  ExecPlan plan;
  std::error_code ec;
  // Absolute, so that a relative path still names the same file after the chdir.
  auto absolute = std::filesystem::absolute(options.executable, ec);
  plan.executable = (ec ? options.executable : absolute).string();
  plan.working_directory = options.working_directory.string();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    auto name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : options.extra_env) replaced = replaced || key == name;
    if (!replaced) plan.env.emplace_back(item);
  }
  for (const auto& [key, value] : options.extra_env) plan.env.push_back(key + "=" + value);
  return plan;
}

[[noreturn]] void child_fail(int pipe_fd, int error) {
  ssize_t ignored = ::write(pipe_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

Result<ChildProcess> fork_exec(const ExecPlan& plan) {
  std::vector<char*> argv{const_cast<char*>(plan.executable.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(plan.env.size() + 1);
  for (const auto& item : plan.env) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);

  // The child writes its errno here when it cannot exec; a successful exec closes it silently.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_system_error_text());
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    auto error = last_system_error_text();
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(error);
  }
  if (pid == 0) {
    ::close(fds[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The server must not outlive the host, even a host killed without warning.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(fds[1], errno);
    if (::getppid() != parent) ::_exit(127);  // the host died before the request took effect
    if (!plan.working_directory.empty() && ::chdir(plan.working_directory.c_str()) != 0) {
      child_fail(fds[1], errno);
    }
    ::execve(argv[0], argv.data(), envp.data());
    child_fail(fds[1], errno);
  }
  ::close(fds[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(fds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(system_error_text(error));
  }
  return ChildProcess(pid);
}

// The parent-death signal follows the thread that forked the child, so every spawn happens on
// this one thread, which lives as long as the process.
class Spawner {
 public:
  Spawner() {
    std::thread([this] { run(); }).detach();
  }

  Result<ChildProcess> spawn(ExecPlan plan) {
    Job job{std::move(plan), {}};
    auto outcome = job.done.get_future();
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(&job);
    }
    wake_.notify_one();
    return outcome.get();
  }

 private:
  struct Job {
    ExecPlan plan;
    std::promise<Result<ChildProcess>> done;
  };

  [[noreturn]] void run() {
    for (;;) {
      Job* job;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job->done.set_value(fork_exec(job->plan));
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
};

Spawner& spawner() {
  static std::mutex guard;
  static Spawner* instance = nullptr;
  static pid_t owner = 0;
  std::lock_guard hold(guard);
  // A forked copy of the process has no spawner thread: it gets its own.
  if (instance == nullptr || owner != ::getpid()) {
    instance = new Spawner();  // never destroyed: its thread runs until the process ends
    owner = ::getpid();
  }
  return *instance;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() = default;

Status ChildProcess::terminate(int /*exit_code*/) {
  if (pid_ <= 0) return fail("no process");
  if (reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(last_system_error_text());
  return {};
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return fail("no process");
  if (reaped_) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  reaped_ = true;
  status_ = exit_status_of(raw);
  return status_;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  return spawner().spawn(make_plan(options));
}

Result<int> run_program_quietly(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(system_error_text(error));
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  return exit_status_of(raw);
}

}  // namespace ulvetra
