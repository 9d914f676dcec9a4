/*
 * Runs shutdown_backend against a real child process, a loopback HTTP endpoint and stub cleanup
 * tools, and checks what it does and in which order. The main test puts a child in a slot,
 * registers the slot in the app state and points the shutdown at a port that answers, refuses or
 * stays silent. The stubs must be first on PATH before the shutdown runs, and server threads are
 * joined before their results are read. The other tests cover a shutdown with no child to stop,
 * and the slot's lock seen from a second thread.
 */
#include "app/backend_shutdown.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/shared_state.h"
#include "support/capture.h"
#include "support/loopback.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ulvetra::app {
namespace {

namespace fs = std::filesystem;

// A stop before the accept loop runs would be lost.
void wait_running(httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Signal 0 delivers nothing and just tests the pid. A failure such as EPERM still means the
// process exists; ESRCH alone means it is gone. A killed child that nobody has waited for still
// counts as alive, so expecting false also requires the child to be reaped.
bool alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Stub taskkill and wmic first on PATH, each appending "name [arg] [arg]..." to one file.
class StubCleanup {
 public:
  // The stub folder goes ahead of the old PATH, so its taskkill and wmic are found first, while
  // the scripts can still find basename behind it.
  StubCleanup() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    for (const char* name : {"taskkill", "wmic"}) {
      // The brackets show where each argument begins and ends: the arguments /F and /T give
      // "taskkill [/F] [/T]", and a whole wmic condition with spaces stays in one pair. Appending
      // keeps successive calls in order.
      auto script =
          dir_.write(name,
                     "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' "
                     "\"$a\"; done; echo; } >> '" +
                         (dir_ / "calls.txt").string() + "'\n");
      // Without the execute permission the PATH search would not run the stub.
      fs::permissions(script, fs::perms::owner_all);
    }
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  // Runs before dir_ is destroyed, so PATH stops naming the folder first.
  ~StubCleanup() { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string calls() const {
    return fs::exists(dir_ / "calls.txt") ? test::read_all(dir_ / "calls.txt") : "";
  }

 private:
  test::TempDir dir_;
  std::string saved_path_;
};

// The recorded analysis server: a long-running child process.
ChildProcess start_child(const test::TempDir& dir) {
  // With exec, sleep replaces the shell under the same pid, so ending that pid leaves no separate
  // sleep process behind.
  auto script = dir.write("server.sh", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(script, fs::perms::owner_all);
  auto child = spawn_process({.executable = script, .working_directory = dir.path(), .extra_env = {}});
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

// Filled by the server's handler under the lock; the test reads it without the lock, after the
// serving thread has been joined.
struct Received {
  std::mutex lock;
  int count = 0;
  std::string method, path, source, body;
  bool child_alive = false;
};

enum class Server { answers, refuses, hangs };

struct Case {
  const char* name;
  Server server;
};

TEST(BackendShutdown, RequestPauseForcedEndCleanupInOrder) {
  for (const Case& c :
       {Case{"answers", Server::answers}, Case{"refuses", Server::refuses}, Case{"hangs", Server::hangs}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    StubCleanup stubs;
    test::RecordingApp app;
    auto slot = std::make_shared<backend::BackendProcessSlot>();
    slot->child = start_child(dir);
    // Read beforehand because the shutdown empties slot->child, and the pid is still needed for
    // the checks that follow.
    const int pid = slot->child->pid();
    app.state().manage(backend::BackendSlotHandle(slot));

    Received got;
    httplib::Server server;
    server.Post("/api/shutdown", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(got.lock);
      ++got.count;
      got.method = req.method;
      got.path = req.path;
      got.source = req.get_header_value("X-Ulvetra-Source");
      got.body = req.body;
      // Sampled inside the handler, before the response goes out, so it records the child's state
      // at the moment of the request.
      got.child_alive = alive(pid);
      res.status = 200;
    });
    std::thread serving;
    int port = 0;
    std::optional<test::SilentListener> silent;
    if (c.server == Server::answers) {
      // Binding first yields the port number; listening blocks, so it gets its own thread.
      port = server.bind_to_any_port("127.0.0.1");
      serving = std::thread([&] { server.listen_after_bind(); });
      wait_running(server);
    } else if (c.server == Server::hangs) {
      silent.emplace();  // the request waits until its bound
      port = silent->port();
    } else {
      port = test::unused_port();
    }

    test::CapturedOutput output;
    shutdown_backend(app, {.url = "http://127.0.0.1:" + std::to_string(port) + "/api/shutdown"});
    output.stop();
    // The thread was started in the answering case alone. Stopping the server makes the listen
    // call return, without which the join would wait forever.
    if (serving.joinable()) {
      server.stop();
      serving.join();
    }

    EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n[App] Backend arrêté\n");
    EXPECT_EQ(output.err(), "");
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(slot->child.has_value());
    if (c.server == Server::answers) {
      EXPECT_EQ(got.count, 1);
      EXPECT_EQ(got.method, "POST");
      EXPECT_EQ(got.path, "/api/shutdown");
      EXPECT_EQ(got.source, "tauri-close");
      EXPECT_EQ(got.body, "");
      EXPECT_TRUE(got.child_alive);  // the request comes before the forced end
    }
    // The same five calls are expected whether the endpoint answered, refused or hung. The first
    // names the child: pid 4242 would give "taskkill [/F] [/T] [/PID] [4242]". The rest go by
    // image name or command line.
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

// A registered slot without a child and no slot at all must end alike: one line of output, no
// request and no cleanup. The live server is there so that an unwanted request would be counted.
TEST(BackendShutdown, EmptyOrMissingSlotStopsAfterTheFirstLine) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "empty slot" : "no slot");
    StubCleanup stubs;
    test::RecordingApp app;
    if (registered)
      app.state().manage(backend::BackendSlotHandle(std::make_shared<backend::BackendProcessSlot>()));
    httplib::Server server;
    int requests = 0;
    server.Post("/api/shutdown", [&](const httplib::Request&, httplib::Response&) { ++requests; });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    wait_running(server);

    test::CapturedOutput output;
    shutdown_backend(app, {.url = "http://127.0.0.1:" + std::to_string(port) + "/api/shutdown"});
    output.stop();
    server.stop();
    serving.join();

    EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(stubs.calls(), "");
  }
}

// The startup task stores its child under the same lock; it waits while the shutdown runs.
TEST(BackendShutdown, HoldsTheSlotLockUntilTheEnd) {
  test::TempDir dir;
  StubCleanup stubs;
  test::RecordingApp app;
  auto slot = std::make_shared<backend::BackendProcessSlot>();
  slot->child = start_child(dir);
  app.state().manage(backend::BackendSlotHandle(slot));

  test::CapturedOutput output;
  std::thread shutdown([&] { shutdown_backend(app, {.url = "http://127.0.0.1:9/api/shutdown"}); });
  // A successful try_lock means the shutdown has not got there yet, so the lock is given back at
  // once for it to take.
  while (slot->lock.try_lock()) {  // until the shutdown has taken the lock
    slot->lock.unlock();
    std::this_thread::yield();
  }
  std::lock_guard guard(slot->lock);  // granted only once the shutdown is over
  // This name belongs to the last cleanup call, so finding it once the lock is granted shows that
  // the lock was held through the whole cleanup.
  EXPECT_NE(stubs.calls().find("pythonw.exe"), std::string::npos);
  shutdown.join();
}

}  // namespace
}  // namespace ulvetra::app
