#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "platform/posix/fd.h"
#include "platform/process.h"
#include "platform/tcp_listeners.h"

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
  std::vector<std::string> arguments;
  std::string working_directory;
  std::vector<std::string> env;
  bool tree = true;
  bool detached = false;
  bool discard_output = false;
  bool close_descriptors = true;
  int lookup_error = 0;  // a bare name not found through PATH
};

// A bare name found through PATH, as execvp would find it, but before fork.
std::optional<std::string> search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto end = dirs.find(':');
    std::string dir(dirs.substr(0, end));
    auto candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(end + 1);
  }
}

ExecPlan make_plan(const SpawnOptions& options) {
  ExecPlan plan;
  const auto& program = options.executable;
  if (!program.empty() && !program.has_parent_path()) {
    auto found = search_path(program.string());
    if (!found) plan.lookup_error = ENOENT;
    plan.executable = found.value_or(program.string());
  } else {
    std::error_code ec;
    // Absolute, so that a relative path still names the same file after the chdir.
    auto absolute = std::filesystem::absolute(program, ec);
    plan.executable = (ec ? program : absolute).string();
  }
  plan.arguments = options.arguments;
  plan.tree = options.die_with_parent && !options.detached;
  plan.detached = options.detached;
  plan.discard_output = options.discard_output;
  plan.close_descriptors = options.close_descriptors;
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
    struct timespec pause {
      0, 2'000'000
    };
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

// What the children report on the pipe that closes itself on a successful exec.
struct Report {
  enum Kind : int { started_pid, exec_errno } kind;
  int value;
};

[[noreturn]] void child_fail(int pipe_fd, int error) {
  Report report{Report::exec_errno, error};
  ssize_t ignored = ::write(pipe_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

// The child's side up to the exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan, char* const* argv, char* const* envp, int report_fd,
                             int null_fd, pid_t parent, int guard_fd, int highest) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (plan.tree) {
    // A session and process group of its own: the tree can be ended as one, and a terminal's
    // Ctrl+C or hang-up reaches the host, which stops the server in order.
    if (::setsid() < 0) child_fail(report_fd, errno);
    // The server must not outlive the host, even a host killed without warning.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, errno);
    if (::getppid() != parent) ::_exit(127);  // the host died before the request took effect
    // The guard knows the group before the server can start anything.
    if (guard_fd >= 0) {
      int32_t self = static_cast<int32_t>(::getpid());
      (void)::send(guard_fd, &self, sizeof self, MSG_NOSIGNAL);
    }
  }
  if (null_fd >= 0) {
    for (int stream = 0; stream <= 2; ++stream)
      if (::dup2(null_fd, stream) < 0) child_fail(report_fd, errno);
  }
  if (plan.close_descriptors) close_inherited_descriptors_on_exec(highest);
  if (!plan.working_directory.empty() && ::chdir(plan.working_directory.c_str()) != 0) {
    child_fail(report_fd, errno);
  }
  ::execve(argv[0], argv, envp);
  child_fail(report_fd, errno);
}

// What fork_exec started, for spawn_process to own.
struct Started {
  int pid;
  bool owned;
  bool tree;
};

Result<Started> fork_exec(const ExecPlan& plan, const TreeGuard* guard) {
  if (plan.lookup_error != 0) return fail(system_error_text(plan.lookup_error));
  std::vector<char*> argv{const_cast<char*>(plan.executable.c_str())};
  for (const auto& argument : plan.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(plan.env.size() + 1);
  for (const auto& item : plan.env) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);
  const int highest = highest_descriptor();
  const int guard_fd = guard != nullptr ? guard->descriptor() : -1;
  std::optional<posix::Fd> null_device;
  if (plan.discard_output) {
    null_device.emplace(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_device->get() < 0) return fail(last_system_error_text());
  }
  const int null_fd = null_device ? null_device->get() : -1;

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
    if (plan.detached) {
      // A session of its own, then a second fork: the program is left to init, with no tie to
      // the host.
      ::setsid();
      const pid_t program = ::fork();
      if (program < 0) child_fail(fds[1], errno);
      if (program > 0) {
        Report started{Report::started_pid, static_cast<int>(program)};
        ssize_t ignored = ::write(fds[1], &started, sizeof started);
        (void)ignored;
        ::_exit(0);
      }
    }
    exec_child(plan, argv.data(), envp.data(), fds[1], null_fd, parent, guard_fd, highest);
  }
  ::close(fds[1]);
  int program = pid, error = 0;
  for (;;) {
    Report report{};
    ssize_t got = ::read(fds[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) break;
    if (report.kind == Report::started_pid) program = report.value;
    if (report.kind == Report::exec_errno) error = report.value;
  }
  ::close(fds[0]);
  if (plan.detached) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  if (error != 0) {
    if (!plan.detached) {
      int ignored;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    if (guard != nullptr) guard->forget(pid);
    return fail(system_error_text(error));
  }
  return Started{program, !plan.detached, plan.tree};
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

  Result<Started> spawn(ExecPlan plan) {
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
    std::promise<Result<Started>> done;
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
      job->done.set_value(fork_exec(job->plan, &*guard_));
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
    : pid_(std::exchange(other.pid_, -1)),
      owned_(std::exchange(other.owned_, false)),
      tree_(other.tree_),
      reaped_(other.reaped_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    owned_ = std::exchange(other.owned_, false);
    tree_ = other.tree_;
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::release() {}

bool ChildProcess::running() const {
  if (pid_ <= 0 || !owned_ || reaped_) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

Status ChildProcess::terminate(int /*exit_code*/) {
  if (pid_ <= 0) return fail("no process");
  if (!owned_) return fail("not a child of this process");
  if (!reaped_ && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(last_system_error_text());
  if (!tree_) return {};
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
  if (!owned_) return fail("not a child of this process");
  if (reaped_) return status_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  // Forgotten only once nothing of the tree runs: its group id stays taken while it has members.
  if (tree_ && live_session_members(pid_).empty()) spawner().forget(pid_);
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
  auto plan = make_plan(options);
  // The parent-death signal follows the forking thread: a tree is started on the spawner's.
  auto started = plan.tree ? spawner().spawn(std::move(plan)) : fork_exec(plan, nullptr);
  if (!started) return fail(started.error());
  ChildProcess child;
  child.pid_ = started->pid;
  child.owned_ = started->owned;
  child.tree_ = started->tree;
  return child;
}

Status check_startable(const std::filesystem::path& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return fail(last_system_error_text());
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(EACCES));
  if (::access(executable.c_str(), X_OK) != 0) return fail(last_system_error_text());
  return {};
}

Result<std::vector<int>> process_tree_members(int head_pid) {
  if (head_pid <= 0) return std::vector<int>{};
  return session_members(head_pid);
}

}  // namespace ulvetra
