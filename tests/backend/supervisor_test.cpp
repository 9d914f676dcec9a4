/*
 * Drives a Supervisor with real child processes and loopback sockets, then checks what it leaves
 * behind: the child's pid, the printed lines, the request received and the clean-up commands.
 * Scripts put first on PATH record those commands in a text file instead of carrying them out. The
 * shutdown tests adopt a child and call stop; the watch test adopts, hands over a recorded window,
 * lets the child end by itself and then probes the port. Stubs must be in place before a stop, and
 * output is captured around the calls whose lines are compared.
 */
#include "backend/supervisor.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "settings/edition_profile.h"
#include "support/capture.h"
#include "support/loopback.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ulvetra::backend {
namespace {

namespace fs = std::filesystem;

// A stop before the accept loop runs would be lost.
void wait_running(httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Signal 0 delivers nothing and just tests whether the pid exists; a refusal such as EPERM still
// counts as alive. A dead child not yet waited for also counts, so a false result for a child of
// this process means it was reaped too.
bool alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Stub taskkill and wmic first on PATH, each appending "name [arg] [arg]..." to one file.
class StubCleanup {
 public:
  StubCleanup() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    for (const char* name : {"taskkill", "wmic"}) {
      // The braces send name, arguments and newline through a single append. Brackets keep
      // argument borders visible: `taskkill /F /PID 12` is logged as `taskkill [/F] [/PID] [12]`,
      // and a filter with spaces stays inside one pair.
      auto script =
          dir_.write(name,
                     "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' "
                     "\"$a\"; done; echo; } >> '" +
                         (dir_ / "calls.txt").string() + "'\n");
      // Without the execute bit the PATH lookup would pass over the stub and go on to the saved
      // directories.
      fs::permissions(script, fs::perms::owner_all);
    }
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  // Runs before dir_ is destroyed, so PATH stops naming the stub directory while it still exists.
  ~StubCleanup() { ::setenv("PATH", saved_path_.c_str(), 1); }
  // The file appears with the first stub call, so its absence means no command ran and gives an
  // empty string.
  std::string calls() const {
    return fs::exists(dir_ / "calls.txt") ? test::read_all(dir_ / "calls.txt") : "";
  }

 private:
  test::TempDir dir_;
  std::string saved_path_;
};

// The recorded analysis server: a long-running child process.
ChildProcess start_child(const test::TempDir& dir) {
  // exec replaces the shell, so the recorded pid is the sleep itself and ending it leaves no
  // grandchild. Sixty seconds outlasts the test, so an early end comes from the supervisor.
  auto script = dir.write("server.sh", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(script, fs::perms::owner_all);
  auto child = spawn_process({.executable = script, .working_directory = dir.path(), .extra_env = {}});
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

// Filled in by the HTTP handler on a server thread. The test reads it after joining the serving
// thread, which is why the checks take no lock.
struct Received {
  std::mutex lock;
  int count = 0;
  std::string method, path, source, token, body;
  bool child_alive = false;
};

// How the shutdown address behaves: it replies 200, has no listener, or takes the request without
// replying.
enum class Server { answers, refuses, hangs };

struct Case {
  const char* name;
  Server server;
};

// The three cases expect the same output, dead child and clean-up, so a shutdown request that
// fails must not change the rest of the stop. What the request contained is checked just where a
// server was there to receive it.
TEST(BackendShutdown, RequestPauseForcedEndCleanupInOrder) {
  for (const Case& c :
       {Case{"answers", Server::answers}, Case{"refuses", Server::refuses}, Case{"hangs", Server::hangs}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    StubCleanup stubs;
    Received got;
    // The handler reads this by reference. It has to hold the real pid before stop sends the
    // request, since kill with -1 addresses all processes and would make alive true regardless of
    // the child.
    int pid = -1;
    httplib::Server server;
    server.Post("/api/shutdown", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(got.lock);
      ++got.count;
      got.method = req.method;
      got.path = req.path;
      got.source = req.get_header_value("X-Ulvetra-Source");
      got.token = req.get_header_value("X-Ulvetra-Token");
      got.body = req.body;
      got.child_alive = alive(pid);
      res.status = 200;
    });
    std::thread serving;
    int port = 0;
    std::optional<test::SilentListener> silent;
    if (c.server == Server::answers) {
      // Binding first gives the port number before the thread starts; listen_after_bind then
      // blocks until server.stop, hence its own thread.
      port = server.bind_to_any_port("127.0.0.1");
      serving = std::thread([&] { server.listen_after_bind(); });
      wait_running(server);
    } else if (c.server == Server::hangs) {
      silent.emplace();  // the request waits until its bound
      port = silent->port();
    } else {
      port = test::unused_port();
    }

    Supervisor supervisor({.stop = {.url = "http://127.0.0.1:" + std::to_string(port) + "/api/shutdown"}});
    ASSERT_TRUE(supervisor.adopt(start_child(dir), "per-run-token"));
    // Read before the stop, because server_pid gives -1 afterwards and the pid is still needed for
    // the checks.
    pid = supervisor.server_pid();
    test::CapturedOutput output;
    supervisor.stop();
    output.stop();
    if (serving.joinable()) {
      server.stop();
      serving.join();
    }

    EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n[App] Backend arrêté\n");
    EXPECT_EQ(output.err(), "");
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(supervisor.server_pid(), -1);
    if (c.server == Server::answers) {
      EXPECT_EQ(got.count, 1);
      EXPECT_EQ(got.method, "POST");
      EXPECT_EQ(got.path, "/api/shutdown");
      EXPECT_EQ(got.source, "tauri-close");
      EXPECT_EQ(got.token, "per-run-token");
      EXPECT_EQ(got.body, "");
      EXPECT_TRUE(got.child_alive);  // the request comes before the forced end
    }
    // Exact text fixes order and arguments: the pid's tree, then image names, then command lines.
    // The stubs kill nothing, so the child's death checked above is the supervisor's own doing.
    EXPECT_EQ(
        stubs.calls(),
        "taskkill [/F] [/T] [/PID] [" + std::to_string(pid) +
            "]\n"
            "taskkill [/F] [/IM] [ulvetra_backend-x86_64-pc-windows-msvc.exe]\n"
            "taskkill [/F] [/IM] [ulvetra_backend.exe]\n"
            "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='python.exe'] [delete]\n"
            "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='pythonw.exe'] "
            "[delete]\n");
  }
}

// Nothing recorded, or a second stop: the first line alone, no request, no clean-up. A stop asked
// while another runs waits for it (a relaunch during a close starts no host beside a live server).
TEST(BackendShutdown, NothingRecordedOrStoppedTwice) {
  test::TempDir dir;
  StubCleanup stubs;
  httplib::Server server;
  std::atomic<int> requests = 0;
  // Keeps the handler from replying, which holds the first stop in the middle of its request while
  // the test looks at the supervisor.
  std::atomic<bool> released = false;
  server.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response&) {
    // Counted before the wait, so a value of 1 tells the test that the request has arrived and is
    // being held.
    ++requests;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  wait_running(server);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/shutdown";
  {
    // Given the address of the live server, so a request sent by mistake would be counted.
    Supervisor empty({.stop = {.url = url}});
    test::CapturedOutput output;
    empty.stop();
    output.stop();
    EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(stubs.calls(), "");
  }
  Supervisor supervisor({.stop = {.url = url, .pause = std::chrono::milliseconds(0)}});
  ASSERT_TRUE(supervisor.adopt(start_child(dir)));
  const int pid = supervisor.server_pid();
  test::CapturedOutput output;
  std::thread first([&] { supervisor.stop(); });
  while (requests == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The request is in flight: the supervisor answers at once, its lock is not held across it.
  EXPECT_EQ(supervisor.server_pid(), -1);
  EXPECT_TRUE(supervisor.stopping());
  EXPECT_FALSE(supervisor.adopt(start_child(dir))) << "a server recorded now is ended";
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    supervisor.stop();
    second_done = true;
  });
  // Gives a second stop that fails to wait the time to return and set second_done.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_done) << "the second stop returned before the first was over";
  // Must precede the joins: the first stop is waiting for the reply, and the second for the first.
  released = true;
  first.join();
  second.join();
  output.stop();
  server.stop();
  serving.join();
  EXPECT_EQ(output.out(),
            "[App] Fermeture demandée - arrêt du backend...\n[App] Fermeture demandée - arrêt du backend...\n"
            "[App] Backend arrêté\n");
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(alive(pid));
  const std::string calls = stubs.calls();
  // One round of clean-up is five commands; if the second stop had repeated it, there would be ten
  // lines.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 5) << calls;
}

// Whether another program could bind the address and port, with the reuse options given.
bool can_bind(bool v6, int port, bool reuse_address, bool reuse_port) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Reuse options affect bind only when set before it.
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reuse_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  int bound = -1;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // INADDR_LOOPBACK is in host byte order and needs htonl, whereas in6addr_loopback is already
    // in network order.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
  return bound == 0;
}

// The server ends unasked after the hand-over: the page loses the host, both loopback addresses
// of its port are held against every other program, one line says how it ended. Asked to end by
// the shutdown, it does none of that.
TEST(ServerWatch, AnUnaskedEndRevokesThePageAndHoldsThePort) {
  struct EndCase {
    const char* name;
    // The 0.2 second sleep leaves time for adopt and hand_over before the child ends. `exit 3`
    // must then be told as code 3, and the shell killing itself with `kill -9 $$` as signal 9.
    const char* script;
    bool asked;
    const char* end;
    const char* page_end;  // how the server-stopped page is told the end
  } cases[] = {
      {"exit status", "sleep 0.2; exit 3", false, "(code de sortie 3)", "&code=3"},
      {"signal", "sleep 0.2; kill -9 $$", false, "(signal 9)", "&signal=9"},
      {"asked by the shutdown", "exec sleep 60", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    StubCleanup stubs;
    // The child is a plain shell that never listens here, so binds refused later must come from
    // the supervisor holding the port.
    const int port = test::unused_port();
    Supervisor supervisor(
        {.stop = {.url = "http://127.0.0.1:9/api/shutdown", .pause = std::chrono::milliseconds(0)},
         .peer = {.port = static_cast<uint16_t>(port), .hosts = {"127.0.0.1", "::1"}}});
    test::RecordingApp app;
    auto main = app.add_window("main");
    auto child = spawn_process({.executable = "/bin/sh", .arguments = {"-c", c.script}});
    ASSERT_TRUE(child) << child.error();
    // The page's language comes from the configuration, whose first read loads the edition profile
    // and says so: loaded here, as the host has by then.
    (void)settings::current_edition();
    test::CapturedOutput output;
    ASSERT_TRUE(supervisor.adopt(std::move(*child)));
    ASSERT_TRUE(supervisor.hand_over(main));
    if (c.asked) supervisor.stop();
    // Waits at most 400 × 10 ms, about four seconds, and leaves as soon as an end is recorded. The
    // asked case skips it, as no end is expected there.
    for (int i = 0; i < 400 && !supervisor.server_end() && !c.asked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves time for log and error lines that may follow the recorded end, and in the asked case
    // for an unwanted revocation to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    output.stop();
    const auto lines = app.log()->lines();
    const auto revoked_at = std::find(lines.begin(), lines.end(), "main revoke_page_access");
    const bool revoked = revoked_at != lines.end();
    // Matched by prefix because the language after `lang=` depends on the configuration; the
    // suffix is checked separately.
    const auto page_at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("main load_page server_stopped.html?lang=");
    });
    if (c.asked) {
      EXPECT_FALSE(supervisor.server_end());
      EXPECT_FALSE(revoked);
      EXPECT_EQ(page_at, lines.end());
      EXPECT_EQ(output.err(), "");
      continue;
    }
    EXPECT_EQ(supervisor.server_end().value_or("none"), c.end);
    EXPECT_TRUE(revoked);
    // The page shown after the old one lost the host, told how the server ended.
    ASSERT_NE(page_at, lines.end());
    // Both iterators point into the same `lines`, so the greater one is the later log entry.
    EXPECT_GT(page_at, revoked_at);
    EXPECT_TRUE(page_at->ends_with(c.page_end)) << *page_at;
    EXPECT_EQ(output.err(), "[FastAPI] Le serveur s'est arrêté " + std::string(c.end) + "\n");
    EXPECT_FALSE(supervisor.server_running());
    // Two addresses by four option pairs make eight attempts, all of which must fail. can_bind
    // closes its socket before returning, so one attempt cannot block the next.
    for (bool v6 : {false, true})
      for (auto [reuse_address, reuse_port] :
           {std::pair{false, false}, {true, false}, {false, true}, {true, true}})
        EXPECT_FALSE(can_bind(v6, port, reuse_address, reuse_port))
            << (v6 ? "[::1]" : "127.0.0.1") << " reuse_address=" << reuse_address
            << " reuse_port=" << reuse_port;
    EXPECT_FALSE(supervisor.check_peer()) << "a page of whoever answers now is refused";
  }
}

}  // namespace
}  // namespace ulvetra::backend
