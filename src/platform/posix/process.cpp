#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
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

// Marks every descriptor from 3 up close-on-exec, so an exec'd child keeps only its standard
// streams; async-signal-safe.
void close_inherited_descriptors_on_exec(int highest) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int highest_descriptor() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

// The directory entries getdents64 fills in.
struct LinuxDirent64 {
  uint64_t inode;
  int64_t offset;
  unsigned short record_length;
  unsigned char type;
  char name[1];
};

// Parses a decimal number at p, advancing it; -1 when there is none.
long parse_decimal(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || *p < '0' || *p > '9') return -1;
  long value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

// Ends every process of the session, again and again until none is left (one may fork while
// the others die), with raw system calls only: it runs in the guard, forked from a threaded process.
void kill_session_members(int session_id) {
  for (int round = 0; round < 100; ++round) {
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    bool found = false;
    alignas(8) char entries[8192];
    for (;;) {
      long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + at);
        at += entry->record_length;
        const char* name = entry->name;
        const char* name_end = name;
        while (*name_end != '\0') ++name_end;
        const char* cursor = name;
        long pid = parse_decimal(cursor, name_end);
        if (pid <= 0 || cursor != name_end) continue;
        char path[32] = "/proc/";
        size_t length = 6;
        for (const char* c = name; c < name_end && length < 20; ++c) path[length++] = *c;
        for (const char* c = "/stat"; *c != '\0'; ++c) path[length++] = *c;
        path[length] = '\0';
        int stat = ::open(path, O_RDONLY | O_CLOEXEC);
        if (stat < 0) continue;
        char line[512];
        ssize_t got = ::read(stat, line, sizeof line);
        ::close(stat);
        if (got <= 0) continue;
        // "pid (comm) state ppid pgrp session": the name may hold spaces and parentheses.
        const char* end = line + got;
        const char* p = end;
        while (p > line && *(p - 1) != ')') --p;
        if (p == line || p + 2 >= end) continue;
        const char state = p[1];
        p += 2;
        parse_decimal(p, end);  // ppid
        parse_decimal(p, end);  // process group
        if (parse_decimal(p, end) == session_id && state != 'Z' && state != 'X') {
          ::kill(static_cast<pid_t>(pid), SIGKILL);
          found = true;
        }
      }
    }
    ::close(proc);
    if (!found) return;
    struct timespec pause {0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// The tree guard: a small process of its own, outside the host's session, that learns the
// process group of every server tree started and ends those groups when the host goes, however
// it goes (a crash, SIGKILL): its end of the socket then reads end-of-file. Messages are 32-bit
// pids: positive to watch a group, negative to forget it.
class TreeGuard {
 public:
  // Called on the spawner thread; nullptr's descriptor (-1) when the guard could not be started.
  static TreeGuard start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return TreeGuard(-1);
    const int highest = highest_descriptor();
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return TreeGuard(-1);
    }
    if (pid == 0) watch(ends[1], highest);
    ::close(ends[1]);
    return TreeGuard(ends[0]);
  }

  int descriptor() const { return fd_; }

  void forget(int group) const {
    if (fd_ < 0) return;
    int32_t message = -group;
    (void)::send(fd_, &message, sizeof message, MSG_NOSIGNAL);
  }

 private:
  explicit TreeGuard(int fd) : fd_(fd) {}

  // The guard's whole life, in a child forked from a threaded process: async-signal-safe calls only.
  [[noreturn]] static void watch(int fd, int highest) {
    ::setsid();  // out of the terminal's reach: Ctrl+C and a hang-up go to the host, not here
    ::prctl(PR_SET_NAME, "ulvetra-guard");  // told apart from the host it watches
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
    ::dup2(fd, 3);  // holds nothing else of the host's: no display, no pipe a reader waits on
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
      for (int other = 4; other <= highest; ++other) ::close(other);

    constexpr int capacity = 256;
    int32_t groups[capacity];
    int count = 0;
    int32_t message = 0;
    size_t have = 0;
    for (;;) {
      ssize_t n = ::read(3, reinterpret_cast<char*>(&message) + have, sizeof message - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      if (have < sizeof message) continue;
      have = 0;
      if (message > 0 && count < capacity) {
        groups[count++] = message;
      } else if (message < 0) {
        for (int i = 0; i < count; ++i) {
          if (groups[i] == -message) {
            groups[i] = groups[--count];
            break;
          }
        }
      }
    }
    for (int i = 0; i < count; ++i) {
      ::kill(-groups[i], SIGKILL);
      kill_session_members(groups[i]);  // members that moved to a group of their own
    }
    ::_exit(0);
  }

  int fd_;
};

Result<ChildProcess> fork_exec(const ExecPlan& plan, const TreeGuard& guard) {
  std::vector<char*> argv{const_cast<char*>(plan.executable.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(plan.env.size() + 1);
  for (const auto& item : plan.env) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);
  const int highest = highest_descriptor();
  const int guard_fd = guard.descriptor();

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
    // A session and process group of its own: the tree can be ended as one, and a terminal's
    // Ctrl+C or hang-up reaches the host, which stops the server in order.
    if (::setsid() < 0) child_fail(fds[1], errno);
    // The server must not outlive the host, even a host killed without warning.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(fds[1], errno);
    if (::getppid() != parent) ::_exit(127);  // the host died before the request took effect
    // The guard knows the group before the server can start anything.
    if (guard_fd >= 0) {
      int32_t self = static_cast<int32_t>(::getpid());
      (void)::send(guard_fd, &self, sizeof self, MSG_NOSIGNAL);
    }
    close_inherited_descriptors_on_exec(highest);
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
    guard.forget(pid);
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

  void forget(int group) {
    std::lock_guard guard(lock_);
    if (guard_) guard_->forget(group);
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
        if (!guard_) guard_ = TreeGuard::start();
      }
      job->done.set_value(fork_exec(job->plan, *guard_));
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
  std::optional<TreeGuard> guard_;  // started with the first child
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

namespace {

// The processes of a session that have not ended, zombies left out.
std::vector<int> live_session_members(int session_id) {
  std::vector<int> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid pgrp session ...": the name may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, group = 0, session = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &group, &session) != 4) continue;
    if (session == session_id && state != 'Z' && state != 'X') members.push_back(pid);
  }
  return members;
}

}  // namespace

// How long terminate() waits for the tree to be gone after the forced end.
constexpr auto tree_end_bound = std::chrono::seconds(5);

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

bool ChildProcess::running() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

Status ChildProcess::terminate(int /*exit_code*/) {
  if (pid_ <= 0) return fail("no process");
  if (!reaped_ && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(last_system_error_text());
  // The child leads its session and group: whatever it started goes with it. A process that
  // moved to a group of its own inside the session is found by its session.
  ::kill(-pid_, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + tree_end_bound;
  for (;;) {
    auto members = live_session_members(pid_);
    if (members.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) return fail("processes of the server's tree still run");
    for (int member : members) ::kill(member, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  spawner().forget(pid_);
  return {};
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return fail("no process");
  if (reaped_) return status_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  // Forgotten only once nothing of the tree runs: its group id stays taken while it has members.
  if (live_session_members(pid_).empty()) spawner().forget(pid_);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  reaped_ = true;
  status_ = exit_status_of(raw);
  return status_;
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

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
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(system_error_text(error));
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  return exit_status_of(raw);
}

}  // namespace ulvetra
