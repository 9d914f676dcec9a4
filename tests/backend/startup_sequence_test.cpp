/*
 * Runs the startup sequence with real test server processes and windows that log their calls, then
 * compares the log with the expected events. A run begins with three announcements, goes on with
 * numbered probe statuses where a server was launched and kept, and ends in the hand-over or in a
 * loading error. run() does this on the calling thread and fills a StartupRun; AsyncRun does it on
 * the supervisor's thread. Server, probes and the supervisor's peer check must agree on one port,
 * which is taken anew per run. The installation is declared before the object that holds the
 * supervisor, so its folder outlives the server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "backend/startup_sequence.h"
#include "backend_fixture.h"
#include "platform/quote.h"
#include "support/capture.h"
#include "support/loopback.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ulvetra::backend {
namespace {

using namespace std::chrono_literals;
using test::FakeInstall;

// The text passes through the JSON writer because the log shows it that way: quoted, with line
// breaks and quotes escaped.
std::string emitted(const std::string& event, const std::string& text) {
  return "splashscreen emit " + event + " " + to_compact_json(Json(text));
}

// For example, probe_line(1, 40) ends in "(1/40)".
std::string probe_line(int n, int of) {
  return emitted("loading-status",
                 "Démarrage du serveur... (" + std::to_string(n) + "/" + std::to_string(of) + ")");
}

// Expected on standard error when the executable lies where the integrity check does not look,
// such as backend or binaries/backend.
const char* skip_line = "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server\n";

// A supervisor whose peer check looks at the test's port and whose shutdown asks nobody.
std::unique_ptr<Supervisor> test_supervisor(int port) {
  // The hosts cover both loopback families, so a listener on [::1] is noticed even though the
  // server answers on 127.0.0.1.
  return std::make_unique<Supervisor>(SupervisorOptions{
      .stop = {.url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api/shutdown",
               .request_timeout = 500ms,
               .pause = 0ms},
      .peer = {.port = static_cast<uint16_t>(port), .hosts = {"localhost", "127.0.0.1", "::1"}}});
}

// What one run leaves behind for the checks. lines and calls run in parallel: calls[i] holds the
// time of lines[i].
struct StartupRun {
  std::vector<std::string> lines;
  std::vector<test::ShellCall> calls;
  std::string out, err;
  int port = test::unused_port();
  // Built from port, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::unique_ptr<Supervisor> supervisor = test_supervisor(port);
  std::chrono::steady_clock::duration took{};

  // Several tests end with the server still running; stopping it here keeps it from outliving the
  // test, and the capture hides what the stop prints.
  ~StartupRun() {
    test::CapturedOutput quiet;
    supervisor->stop();
  }
  // True once a server is recorded, whether or not it ever answered a probe.
  bool slot_filled() const { return supervisor->server_pid() > 0; }
  // Events from the first probe status on.
  std::vector<std::string> after_announcements() const {
    // The first three events are the announcements. A shorter log gives an empty list, since
    // begin() + 3 would pass its end.
    return lines.size() > 3 ? std::vector<std::string>(lines.begin() + 3, lines.end())
                            : std::vector<std::string>{};
  }
};

// Runs the sequence against a fresh recording shell, with the test backend (if the install holds
// it) listening on its own port in the given health mode.
void run(StartupRun& result, const FakeInstall& install, const std::string& health, StartupOptions options,
         const std::string& language = "fr") {
  const int port = result.port;
  // Set before the sequence starts the server, which inherits them. The old values return when
  // run() ends; the running server keeps its own copy.
  test::ScopedEnv env({{"TEST_BACKEND_PORT", std::to_string(port)},
                       {"TEST_BACKEND_HEALTH", health},
                       {"TEST_BACKEND_RECORD", (install.app() / "record.jsonl").string()}});
  // Only the default address is moved to the test's port; a test that sets its own health_url
  // keeps it.
  if (options.health_url == contract::health_url)
    options.health_url = "http://localhost:" + std::to_string(port) + "/health";
  // options is a copy, so the caller's value stays as it was.
  options.installation = install.installation();
  // The app and its log live only inside this function, which is why lines and calls are copied
  // out at the end.
  test::RecordingApp app;
  auto splash = app.add_window("splashscreen");
  auto main = app.add_window("main");
  test::CapturedOutput output;
  auto started = std::chrono::steady_clock::now();
  run_startup_sequence({.splash = splash,
                        .main = main,
                        .language = language,
                        .security_token = "token-value",
                        .network_mode = "standard",
                        .supervisor = result.supervisor.get()},
                       options);
  result.took = std::chrono::steady_clock::now() - started;
  // Ends the capture before the text is read and before a failing expectation of the caller
  // prints.
  output.stop();
  result.out = output.out();
  result.err = output.err();
  result.lines = app.log()->lines();
  result.calls = app.log()->calls();
}

// The status texts do not depend on the language; the test that runs in English reuses the second
// and third entries and replaces the first.
const std::vector<std::string> announcements = {
    emitted("set-language", "fr"),
    emitted("loading-status", "Initialisation d'Ulvetra..."),
    emitted("loading-status", "Démarrage du serveur..."),
};

// The order matters to the user: the main window gets its page while still hidden and is shown
// only after the splash has closed. The address is the fixed one, whatever port the test took.
const std::vector<std::string> handover = {
    emitted("loading-status", "Serveur prêt !"),
    emitted("loading-status", "Chargement de l'interface..."),
    "main eval window.location.replace('http://localhost:8001')",
    "splashscreen close",
    "main show",
    "main focus",
};

// Probe statuses 1..m of `of`, then the rest; returns m (0 when the shape is wrong).
int probes_then(const std::vector<std::string>& events, int of, const std::vector<std::string>& rest) {
  // With events (1/40), (2/40) and then exactly the rest, the result is 2. No probes at all also
  // gives 0, so callers ask for at least 1.
  int m = 0;
  while (static_cast<size_t>(m) < events.size() && events[m] == probe_line(m + 1, of)) ++m;
  if (std::vector<std::string>(events.begin() + m, events.end()) != rest) return 0;
  return m;
}

int health_requests(const FakeInstall& install) {
  int n = 0;
  // Requests carry a path, while the start line has none and counts as 0. The wait is for one line
  // only; if no server ever started, it lasts 250 rounds of 20 ms, about 5 s.
  for (const auto& line : test::record_lines(install.app() / "record.jsonl"))
    n += line.value("path", "") == "/health";
  return n;
}

// The full good path: verified executable, probes, hand-over, and a token that reaches the server
// but not the output.
TEST(StartupSequence, ReadyServerIsHandedOver) {
  FakeInstall install;
  auto exe = install.add_server("ulvetra_backend.exe");
  install.add_file("backend.manifest.json", R"({"sha256":")" + test::sha256sum_of(exe) + R"("})");
  StartupRun r;
  run(r, install, "ok", {.pause = 100ms, .settle = 300ms});

  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + 3), announcements);
  // The number of probes is left open because early ones may run before the server listens.
  int probes = probes_then(r.after_announcements(), 40, handover);
  EXPECT_GE(probes, 1) << testing::PrintToString(r.lines);
  EXPECT_EQ(health_requests(install), 1) << "the first probe that reached the server ended the poll";

  // The window switch waits the settle delay after the navigation.
  auto at = [&](const std::string& line) {
    for (size_t i = 0; i < r.lines.size(); ++i) {
      if (r.lines[i] == line) return r.calls[i].at;
    }
    // A line missing from the log gives the clock's epoch; the comparison with handover above is
    // what requires both lines.
    return std::chrono::steady_clock::time_point{};
  };
  EXPECT_GE(at("splashscreen close") - at("main eval window.location.replace('http://localhost:8001')"),
            300ms);

  ASSERT_TRUE(r.slot_filled());
  // The first record line is written at the start and holds the process id and environment;
  // requests follow it.
  auto start = test::record_lines(install.app() / "record.jsonl").at(0);
  EXPECT_EQ(start["pid"], r.supervisor->server_pid());
  EXPECT_TRUE(r.supervisor->handed_over());
  EXPECT_EQ(start["env"]["ULVETRA_SECURITY_TOKEN"], "token-value");
  EXPECT_NE(r.out.find("[Integrity] Backend vérifié : "), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("token-value"), std::string::npos);
}

TEST(StartupSequence, ServerReadyAfterSixFailedProbes) {
  FakeInstall install;
  install.add_server("binaries/backend/" + install.triple());
  StartupRun r;
  // The server turns down six health requests with 503 and accepts the seventh, hence exactly 7
  // requests. Probes sent before it listens raise the probe count but not the request count.
  run(r, install, "fail:6:503", {.pause = 100ms, .settle = 10ms});

  int probes = probes_then(r.after_announcements(), 40, handover);
  EXPECT_GE(probes, 7) << testing::PrintToString(r.lines);
  EXPECT_EQ(health_requests(install), 7);
  // A failed probe is followed by the pause before the next one.
  for (int n = 1; n < probes; ++n) {
    // The first probe status stands at index 3, after the announcements. For n = 1 this is
    // calls[4] minus calls[3], the time from probe 1 to probe 2.
    auto gap = r.calls[3 + n].at - r.calls[3 + n - 1].at;
    EXPECT_GE(gap, 100ms) << "between probes " << n << " and " << n + 1;
  }
  EXPECT_TRUE(r.slot_filled());
  EXPECT_EQ(r.err, skip_line);
}

// An answer other than 200 counts as not ready, however often it comes, so the probes run out.
TEST(StartupSequence, ServerThatNeverAnswersTwoHundredTimesOut) {
  FakeInstall install;
  install.add_server("backend/" + install.plain());
  StartupRun r;
  run(r, install, "status:404", {.probes = 5, .pause = 200ms});

  const std::string timeout = "Le serveur n'a pas pu démarrer dans le temps imparti";
  std::vector<std::string> expected = announcements;
  for (int n = 1; n <= 5; ++n) expected.push_back(probe_line(n, 5));
  expected.push_back(emitted("loading-error", timeout));
  // The whole log is compared, which also shows that nothing was sent to the main window.
  EXPECT_EQ(r.lines, expected);
  EXPECT_EQ(r.err, std::string(skip_line) + "Erreur au démarrage du serveur: " + timeout + "\n");
  EXPECT_GE(health_requests(install), 1) << "probes reached the server";
  // The server keeps running, held by the supervisor for the shutdown.
  EXPECT_TRUE(r.supervisor->server_running());
  EXPECT_FALSE(r.supervisor->handed_over());
}

// A system where the server's host name has no address (no hosts file): the server may well be
// up, but no probe can reach it, so the splash says so at once instead of timing out.
TEST(StartupSequence, AHostNameWithoutAddressIsToldAtOnce) {
  FakeInstall install;
  install.add_server("backend/" + install.plain());
  StartupRun r;
  // The .invalid domain is reserved and has no addresses, so the lookup fails wherever the test
  // runs.
  const std::string url = "http://no-such-host.invalid:" + std::to_string(r.port) + "/health";
  run(r, install, "ok", {.pause = 200ms, .health_url = url});
  ASSERT_FALSE(r.lines.empty());
  const std::string prefix = "Le nom « no-such-host.invalid » n'a pas pu être résolu (host not found: ";
  std::vector<std::string> expected = announcements;
  expected.push_back(probe_line(1, 40));
  // Three announcements, one probe and the error: a second probe would make the log longer.
  ASSERT_EQ(r.lines.size(), expected.size() + 1) << testing::PrintToString(r.lines);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.end() - 1), expected);
  // Only the beginning is compared, because the resolver's own reason follows and differs between
  // systems.
  EXPECT_TRUE(r.lines.back().starts_with("splashscreen emit loading-error \"" + prefix)) << r.lines.back();
  EXPECT_NE(r.err.find("Erreur au démarrage du serveur: " + prefix), std::string::npos) << r.err;
  // Forty probes with pauses of 200 ms would take about 8 s, so this bound shows that the sequence
  // gave up early.
  EXPECT_LT(r.took, 5s);
  EXPECT_TRUE(r.slot_filled()) << "the server stays recorded, stopped at shutdown";
}

// libcurl answers "localhost" itself, the web view asks the system: where the system has no
// address for it, the splash says so at the first probe. The case runs again in a mount
// namespace of its own whose /etc/hosts is empty.
TEST(StartupSequence, ALocalhostTheSystemCannotResolveIsToldAtOnce) {
  // Must match this test's own name, as it is the filter for the second run.
  const std::string self = "StartupSequence.ALocalhostTheSystemCannotResolveIsToldAtOnce";
  // Without the variable this is the outer run, which prepares the namespace and starts the same
  // binary again; with it, the checks further down run.
  if (std::getenv("ULVETRA_TEST_EMPTY_HOSTS") == nullptr) {
    // Tries the namespace first, since a system may forbid it to ordinary users; then the test is
    // skipped, not failed.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    const test::TempDir folder;
    const auto empty = folder.write("hosts", "");
    const auto output = folder / "output";
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // sh -c takes the arguments after the script as $0 and $1, here the test binary and the empty
    // file. If the mount fails, && stops the script with an error; exec makes the test's exit
    // status the shell's own.
    const std::string script = "mount --bind \"$1\" /etc/hosts && exec \"$0\" --gtest_filter=" + self;
    const pid_t child = ::fork();
    if (child == 0) {
      // Both streams go to one file, so the inner run's report can be shown if it fails.
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execlp("env", "env", "ULVETRA_TEST_EMPTY_HOSTS=1", "unshare", "-rm", "sh", "-c", script.c_str(),
               exe.c_str(), empty.c_str(), nullptr);
      ::_exit(127);
    }
    // Starts at a failing value, so a waitpid that reports nothing is not taken for success.
    int status = -1;
    ::waitpid(child, &status, 0);
    const std::string log = test::read_all(output);
    EXPECT_EQ(status, 0) << log;
    // The status alone is not enough: it is also 0 if the inner test is skipped or the filter
    // matches nothing.
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    return;
  }
  // Checks the premise: if the name still resolved here, the rest would test something else.
  ASSERT_NE(::getaddrinfo("localhost", nullptr, nullptr, nullptr), 0) << "the system still names localhost";
  FakeInstall install;
  install.add_server("backend/" + install.plain());
  StartupRun r;
  run(r, install, "ok",
      {.pause = 200ms, .health_url = "http://localhost:" + std::to_string(r.port) + "/health"});
  const std::string prefix = "Le nom « localhost » n'a pas pu être résolu (host not found: ";
  std::vector<std::string> expected = announcements;
  expected.push_back(probe_line(1, 40));
  ASSERT_EQ(r.lines.size(), expected.size() + 1) << testing::PrintToString(r.lines);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.end() - 1), expected);
  EXPECT_TRUE(r.lines.back().starts_with("splashscreen emit loading-error \"" + prefix)) << r.lines.back();
  EXPECT_LT(r.took, 5s);
}

// The server accepts the request and does not answer, so the probe's own time limit has to end it.
TEST(StartupSequence, HangingHealthProbesAreBounded) {
  FakeInstall install;
  install.add_server(install.triple());
  install.add_file("backend.manifest.json",
                   R"({"sha256":")" + test::sha256sum_of(install.app() / install.triple()) + R"("})");
  StartupRun r;
  run(r, install, "hang",
      {.probes = 4,
       .pause = 200ms,
       .probe_timeouts = {.connect = 300ms, .read = 300ms, .write = 300ms, .overall = 300ms}});
  std::vector<std::string> expected = announcements;
  for (int n = 1; n <= 4; ++n) expected.push_back(probe_line(n, 4));
  expected.push_back(emitted("loading-error", "Le serveur n'a pas pu démarrer dans le temps imparti"));
  EXPECT_EQ(r.lines, expected);
  EXPECT_GE(health_requests(install), 1) << "a probe reached the hanging server";
  // Four probes of at most 300 ms with pauses of 200 ms come to about 2 s, well below the bound.
  EXPECT_LT(r.took, 5s) << "each probe ends at its bound";
  EXPECT_TRUE(r.slot_filled());
}

TEST(StartupSequence, NothingListeningTakesFortyProbesHalfASecondApart) {
  FakeInstall install;
  install.add_server("binaries/" + install.plain());
  install.add_file(
      "resources/backend.manifest.json",
      R"({"sha256":")" + test::sha256sum_of(install.app() / "binaries" / install.plain()) + R"("})");
  StartupRun r;
  // Empty options keep the defaults, so this test pins the real number of probes and the real
  // pause.
  run(r, install, "never", {});
  std::vector<std::string> expected = announcements;
  for (int n = 1; n <= 40; ++n) expected.push_back(probe_line(n, 40));
  expected.push_back(emitted("loading-error", "Le serveur n'a pas pu démarrer dans le temps imparti"));
  EXPECT_EQ(r.lines, expected);
  // 40 × 500 ms = 20 s. The bound counts a pause after the last failed probe as well.
  EXPECT_GE(r.took, 40 * 500ms);
  EXPECT_TRUE(r.slot_filled());
}

TEST(StartupSequence, IntegrityFailureStopsBeforeTheLaunch) {
  FakeInstall install;
  // An executable without a manifest is a failure, not a skip: the check is left out only where no
  // executable is found.
  install.add_server(install.plain());
  StartupRun r;
  run(r, install, "ok", {.pause = 10ms});
  const std::string message = "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
                              (install.app() / "backend.manifest.json").string() + "\n    " +
                              (install.app() / "resources/backend.manifest.json").string() +
                              "\n  Réinstallez Ulvetra.";
  std::vector<std::string> expected = announcements;
  expected.push_back(emitted("loading-error", message));
  EXPECT_EQ(r.lines, expected);
  EXPECT_EQ(r.err, message + "\n");
  EXPECT_FALSE(r.slot_filled());
  // A server writes its record when it starts, so the missing file shows that the launch was not
  // reached.
  EXPECT_FALSE(std::filesystem::exists(install.app() / "record.jsonl")) << "the server was started";
}

// Both installations have no executable where the integrity check looks, so it is skipped and the
// launcher is the one to fail.
TEST(StartupSequence, LaunchErrorIsShownAndLeavesTheSlotEmpty) {
  struct Case {
    const char* name;
    std::function<void(const FakeInstall&)> setup;
    // Takes the installation because the message can name its temporary folder.
    std::function<std::string(const FakeInstall&)> error;
  } cases[] = {
      {"empty installation", [](const FakeInstall&) {},
       [](const FakeInstall& i) {
         return "Backend introuvable (ni standalone ni onefile) dans " + quoted_path(i.app());
       }},
      {"folder named like the executable",
       [](const FakeInstall& i) { i.add_folder("resources/binaries/backend/" + i.triple()); },
       [](const FakeInstall&) { return std::string("Permission denied (os error 13)"); }},
  };
  for (const auto& c : cases) {
    FakeInstall install;
    c.setup(install);
    const std::string error = c.error(install);
    StartupRun r;
    run(r, install, "ok", {.pause = 10ms}, "en");
    std::vector<std::string> expected = {
        emitted("set-language", "en"), announcements[1], announcements[2],
        emitted("loading-error", "Impossible de démarrer le serveur: " + error)};
    EXPECT_EQ(r.lines, expected) << c.name;
    // The launcher prints a line of its own only when it finds nothing; for the folder that cannot
    // be executed, the sequence's line is the only one after the skip.
    std::string not_found = error.starts_with("Backend") ? "[ERREUR] " + error + "\n" : "";
    EXPECT_EQ(r.err, skip_line + not_found + "Erreur au lancement de FastAPI: " + error + "\n") << c.name;
    EXPECT_FALSE(r.slot_filled()) << c.name;
  }
}

// A listener of another program on [::1]:port (IPv6 only), as a squatter would open it.
int listen_on_ipv6_loopback(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  // EXPECT and not ASSERT, because the function returns a value.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// Another program listens on [::1] beside the server on 127.0.0.1: "localhost" would reach it
// first, so the main window is not handed over, and the splash page says who holds the port.
TEST(StartupSequence, AnotherProgramOnThePortGetsNoHandOver) {
  FakeInstall install;
  auto exe = install.add_server("ulvetra_backend.exe");
  install.add_file("backend.manifest.json", R"({"sha256":")" + test::sha256sum_of(exe) + R"("})");
  StartupRun r;
  const int port = r.port;
  // Opened before the run and by the test itself, which is why the expected message names this
  // process's own id.
  const int other = listen_on_ipv6_loopback(port);

  run(r, install, "ok", {.pause = 50ms, .settle = 10ms}, "fr");
  ::close(other);
  const std::string held = "Le port " + std::to_string(port) + " est occupé par un autre programme (pid " +
                           std::to_string(::getpid()) + ")";
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), emitted("loading-error", held)) << testing::PrintToString(r.lines);
  // No line of the main window at all: it is neither sent to the address nor shown.
  for (const auto& line : r.lines) EXPECT_EQ(line.find("main "), std::string::npos) << line;
  EXPECT_NE(r.err.find("Erreur au démarrage du serveur: " + held + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.slot_filled()) << "the server stays recorded, stopped at shutdown";
}

// A squatter that has gone leaves a connection in TIME-WAIT on [::1]:port: the start still goes
// through, and the address is held once the server is checked.
TEST(StartupSequence, ALeftoverTimeWaitOnIpv6DoesNotStopTheStart) {
  FakeInstall install;
  install.add_server("backend/" + install.plain());
  StartupRun r;
  {
    const int squatter = listen_on_ipv6_loopback(r.port);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(r.port));
    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(squatter, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(accepted);  // the squatter's side closes first: its end waits in TIME-WAIT
    // Lets the close reach the client before the client closes too, so the squatter's end is the
    // one left in TIME-WAIT.
    std::this_thread::sleep_for(50ms);
    ::close(client);
    ::close(squatter);
    std::this_thread::sleep_for(50ms);
  }
  run(r, install, "ok", {.pause = 50ms, .settle = 10ms});
  EXPECT_GE(probes_then(r.after_announcements(), 40, handover), 1)
      << testing::PrintToString(r.lines) << r.err;
  // The address that is still waiting must not be reported as one that is changing hands.
  EXPECT_EQ(r.err.find("changing hands"), std::string::npos) << r.err;
}

// The host began stopping before the server was recorded: that server is ended, not kept.
TEST(StartupSequence, AServerStartedAfterTheShutdownIsEnded) {
  FakeInstall install;
  auto exe = install.add_server("ulvetra_backend.exe");
  install.add_file("backend.manifest.json", R"({"sha256":")" + test::sha256sum_of(exe) + R"("})");
  StartupRun r;
  {
    test::CapturedOutput quiet;
    // Stopping the supervisor before the run puts the sequence in the state of a host that is
    // already shutting down.
    r.supervisor->stop();
  }
  run(r, install, "ok", {.pause = 10ms});
  EXPECT_FALSE(r.slot_filled());
  EXPECT_NE(r.out.find("[FastAPI] Mode ONEFILE detecte: "), std::string::npos) << "it was started";
  // The opening bracket tells a numbered probe from the plain announcement with the same words,
  // which is still expected.
  for (const auto& line : r.lines)
    EXPECT_EQ(line.find("Démarrage du serveur... ("), std::string::npos) << line;
  // Nothing runs the installed server any more, and nothing was left unreaped.
  const auto server = std::filesystem::canonical(exe);
  // The exe link of a process gives the resolved path, hence the canonical form above. Entries
  // that are not processes, or that may not be read, set ec and pass.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto running = std::filesystem::read_symlink(entry.path() / "exe", ec);
    EXPECT_TRUE(ec || running != server) << entry.path();
  }
}

// Signal 0 only asks whether the process exists. A zombie still does, so ESRCH also proves that it
// was reaped. The test for a positive pid matters: kill takes 0 and negative values as groups of
// processes.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The sequence on the supervisor's own thread, as the setup hook starts it.
struct AsyncRun {
  // Declared first and so destroyed last, after the supervisor. port likewise has to come before
  // the supervisor built from it.
  FakeInstall install;
  int port = test::unused_port();
  std::unique_ptr<Supervisor> supervisor = test_supervisor(port);
  test::RecordingApp app;
  std::shared_ptr<shell::Window> splash = app.add_window("splashscreen");
  std::shared_ptr<shell::Window> main = app.add_window("main");

  // Where the integrity check does not look: it is skipped.
  AsyncRun() { install.add_server("backend/" + install.plain()); }
  // Returns while the task is still working, so callers wait for a line with wait_for before
  // checking. It fails while a server is still running or once the supervisor is stopping.
  Status start(StartupOptions options) {
    options.health_url = "http://localhost:" + std::to_string(port) + "/health";
    options.installation = install.installation();
    return start_startup_sequence({.splash = splash,
                                   .main = main,
                                   .language = "fr",
                                   .security_token = "t",
                                   .network_mode = "standard",
                                   .supervisor = supervisor.get()},
                                  options);
  }
  bool saw(const std::string& prefix) const {
    for (const auto& line : app.log()->lines())
      if (line.starts_with(prefix)) return true;
    return false;
  }
  bool wait_for(const std::string& prefix, std::chrono::milliseconds bound = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!saw(prefix) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Looks once more after the deadline, so a line that came during the last sleep still counts.
    return saw(prefix);
  }
};

// A stop while the task probes or while a second start (a restart) probes: the pause ends at
// once, the task is joined within a probe, the server it started is ended, no error is shown.
TEST(SupervisedStartup, StopDuringTheProbesOfAStartOrARestart) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart" : "first start");
    AsyncRun r;
    // Must outlive the launch, which happens on another thread after start() has returned.
    test::ScopedEnv env({{"TEST_BACKEND_PORT", std::to_string(r.port)}, {"TEST_BACKEND_HEALTH", "never"}});
    test::CapturedOutput output;
    int first_pid = -1;
    if (restart) {
      // Two probes 10 ms apart give a first start that soon times out but leaves its server
      // running.
      ASSERT_TRUE(r.start({.probes = 2, .pause = 10ms}));
      ASSERT_TRUE(r.wait_for("splashscreen emit loading-error"));
      first_pid = r.supervisor->server_pid();
      EXPECT_FALSE(r.start({})) << "the first server still runs";
      ::kill(first_pid, SIGKILL);  // it dies: now a restart may start another
      // Waits up to 1000 × 5 ms = 5 s for the supervisor to notice the death; before that, another
      // start is refused.
      for (int i = 0; i < 1000 && r.supervisor->server_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(r.start({.probes = 40, .pause = 3s}));
    // The first probe is out, so the stop below meets a task that is probing or in its 3 s pause.
    ASSERT_TRUE(r.wait_for(probe_line(1, 40)));
    const int pid = r.supervisor->server_pid();
    const auto asked = std::chrono::steady_clock::now();
    r.supervisor->stop();
    // Joins the task. After this the log no longer grows, so counting its lines gives a final
    // result.
    r.supervisor->stop_task();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the 3 s pause was cut short";
    output.stop();
    EXPECT_TRUE(process_gone(pid));
    const auto lines = r.app.log()->lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), emitted("loading-error", std::string(startup_timeout_text))),
        restart ? 1 : 0)
        << "only the first start, before the restart, timed out";
    EXPECT_FALSE(r.saw("main show"));
    EXPECT_FALSE(r.start({})) << "nothing starts once the host is stopping";
    if (restart) {
      EXPECT_NE(first_pid, pid);
    }
  }
}

// The server answers its probe and ends before the settle delay is over: no hand-over, the
// splash page says how it ended.
TEST(SupervisedStartup, DeathDuringTheHandOverIsShownOnTheSplash) {
  // The server ends about 30 ms after it is ready and the settle delay lasts 600 ms, so the death
  // falls between the navigation and the window switch.
  AsyncRun r;
  test::ScopedEnv env({{"TEST_BACKEND_PORT", std::to_string(r.port)},
                       {"TEST_BACKEND_HEALTH", "ok"},
                       {"TEST_BACKEND_EXIT_AFTER_READY_MS", "30"}});
  test::CapturedOutput output;
  ASSERT_TRUE(r.start({.pause = 10ms, .settle = 600ms}));
  ASSERT_TRUE(r.wait_for("splashscreen emit loading-error"));
  // The task is joined first, so the last line of the log really is its last event.
  r.supervisor->stop_task();
  output.stop();
  const auto lines = r.app.log()->lines();
  ASSERT_FALSE(lines.empty());
  // An orderly exit with code 0 is still an error here, as the main window would be left without a
  // server.
  EXPECT_EQ(lines.back(), emitted("loading-error", "Le serveur s'est arrêté (code de sortie 0)"));
  EXPECT_FALSE(r.saw("main show"));
  EXPECT_FALSE(r.saw("splashscreen close"));
  EXPECT_FALSE(r.supervisor->handed_over());
  EXPECT_NE(output.err().find("Erreur au démarrage du serveur: Le serveur s'est arrêté"), std::string::npos)
      << output.err();
}

}  // namespace
}  // namespace ulvetra::backend
