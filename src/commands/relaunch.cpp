#include "commands/relaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/app_dir.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace ulvetra::commands {
namespace {

// Runs in the forked child, so only async-signal-safe calls.
void report_errno_and_exit(int fd, int code) {
  int error = errno;
  [[maybe_unused]] auto n = ::write(fd, &error, sizeof error);
  ::_exit(code);
}

void close_inherited_fds(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

}  // namespace

std::vector<std::string> arguments_from_cmdline(std::string_view cmdline) {
  std::vector<std::string> words;
  while (!cmdline.empty()) {
    auto end = cmdline.find('\0');
    words.emplace_back(cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

Result<std::vector<std::string>> own_arguments() {
  auto cmdline = read_file_bytes("/proc/self/cmdline");
  if (!cmdline) return fail(cmdline.error());
  return arguments_from_cmdline(*cmdline);
}

Status start_detached(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  // Everything the children need is built before fork: they may only make async-signal-safe calls.
  std::vector<std::string> words{executable.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The exec outcome comes back through a pipe that closes itself on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_system_error_text());
  pid_t middle = ::fork();
  if (middle < 0) {
    auto error = last_system_error_text();
    ::close(report[0]);
    ::close(report[1]);
    return fail(error);
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t host = ::fork();
    if (host < 0) report_errno_and_exit(report[1], 1);
    if (host > 0) ::_exit(0);  // the new host is left to init, with no tie to this process
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    close_inherited_fds(report[1]);
    ::execv(argv[0], argv.data());
    report_errno_and_exit(report[1], 127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) return fail(system_error_text(error));
  return {};
}

Status startable(const std::filesystem::path& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return fail(last_system_error_text());
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(EACCES));
  if (::access(executable.c_str(), X_OK) != 0) return fail(last_system_error_text());
  return {};
}

Status relaunch_app(const std::function<void()>& shutdown_backend, const RelaunchOptions& options) {
  log::out("[Command] relaunch_app");
  auto refuse = [](const std::string& reason) -> Status {
    log::err("[ERREUR] Relance impossible : " + reason);
    return fail("Failed to relaunch: " + reason);
  };
  auto executable = options.executable ? options.executable : executable_path();
  if (!executable) return refuse("the host's executable path is unavailable");
  auto arguments = options.arguments ? Result<std::vector<std::string>>(*options.arguments) : own_arguments();
  if (!arguments) return refuse(arguments.error());
  // Checked before anything is stopped: a host that cannot start keeps running with its server.
  if (auto ready = startable(*executable); !ready) return refuse(ready.error());
  // The old server would keep port 8001 and its token, locking the new host out of it.
  if (shutdown_backend) shutdown_backend();
  if (auto started = start_detached(*executable, *arguments); !started) return refuse(started.error());
  // No destructors: other threads still run the windows.
  std::_Exit(0);
}

}  // namespace ulvetra::commands
