#include "app/window_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <signal.h>

#include "backend/supervisor.h"
#include "support/capture.h"
#include "support/recording_shell.h"

namespace ulvetra::app {
namespace {

using shell::WindowEventKind;

// 100-ns intervals since 1601 for the current time, from the standard clock.
uint64_t now_100ns() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() /
                               100) +
         116444736000000000ULL;
}

struct Case {
  std::string label;
  shell::WindowEvent event;
  std::string err_prefix;  // empty: no line at all
  bool shutdown_line;
};

TEST(WindowEvents, DiagnosticLinesForTheMainWindowOnly) {
  const std::vector<Case> cases = {
      {"main", {WindowEventKind::close_requested, false}, "[Diagnostic] CloseRequested recu a ", true},
      {"main", {WindowEventKind::destroyed, false}, "[Diagnostic] Destroyed recu a ", false},
      {"main", {WindowEventKind::focus_changed, true}, "[Diagnostic] Focused=true a ", false},
      {"main", {WindowEventKind::focus_changed, false}, "[Diagnostic] Focused=false a ", false},
      {"main", {WindowEventKind::other, false}, "", false},
      {"splashscreen", {WindowEventKind::close_requested, false}, "", false},
      {"splashscreen", {WindowEventKind::focus_changed, true}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.err_prefix);
    test::RecordingApp app;  // no slot registered: the shutdown stops after its first line
    auto window = app.add_window(c.label);
    const uint64_t before = now_100ns();
    test::CapturedOutput output;
    handle_window_event(app, *window, c.event);
    output.stop();
    const uint64_t after = now_100ns();
    if (c.err_prefix.empty()) {
      EXPECT_EQ(output.err(), "");
    } else {
      std::smatch m;
      const std::string err = output.err();
      ASSERT_TRUE(std::regex_match(err, m, std::regex("(.* a )([0-9]+)\n"))) << err;
      EXPECT_EQ(m[1].str(), c.err_prefix);
      const uint64_t stamp = std::stoull(m[2].str());
      EXPECT_GE(stamp + 10'000'000, before);  // the stamp is read at the event (1 s of slack)
      EXPECT_LE(stamp, after + 10'000'000);
    }
    EXPECT_EQ(output.out(), c.shutdown_line ? "[App] Fermeture demandée - arrêt du backend...\n" : "");
    EXPECT_TRUE(app.log()->lines().empty());
    EXPECT_FALSE(app.quit_code());
  }
}

// The splash window gone before the main window was handed over (a failed start, or a user who
// gave up waiting): nothing else could end the host, so the server is stopped and the host ends.
TEST(WindowEvents, ClosingTheSplashBeforeTheHandOverEndsTheHost) {
  struct SplashCase {
    const char* name;
    bool with_slot;
    bool handed_over;
    bool ends;
  };
  for (const auto& c : {SplashCase{"failed start", true, false, true},
                        SplashCase{"before the setup hook registered the slot", false, false, true},
                        SplashCase{"after the hand-over", true, true, false}}) {
    SCOPED_TRACE(c.name);
    test::RecordingApp app;
    auto supervisor = std::make_shared<backend::Supervisor>();
    if (c.handed_over) {
      // A hand-over needs a live server: a child that sleeps stands for it.
      auto child = spawn_process({.executable = "/bin/sleep", .arguments = {"60"}});
      ASSERT_TRUE(child && supervisor->adopt(std::move(*child)));
      ASSERT_TRUE(supervisor->hand_over());
    }
    if (c.with_slot) app.state().manage(backend::SupervisorHandle(supervisor));
    auto splash = app.add_window("splashscreen");
    test::CapturedOutput output;
    handle_window_event(app, *splash, {WindowEventKind::close_requested, false});
    EXPECT_FALSE(app.quit_code()) << "a close request alone ends nothing";
    handle_window_event(app, *splash, {WindowEventKind::destroyed, false});
    output.stop();
    EXPECT_EQ(output.err(), "");
    if (c.ends) {
      EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n");
      EXPECT_EQ(app.quit_code(), 0);
      // A server the startup task would still record now is stopped instead of kept.
      EXPECT_EQ(supervisor->stopping(), c.with_slot);
    } else {
      EXPECT_EQ(output.out(), "");
      EXPECT_FALSE(app.quit_code());
      EXPECT_FALSE(supervisor->stopping());
      ::kill(supervisor->server_pid(), SIGKILL);
    }
  }
}

}  // namespace
}  // namespace ulvetra::app
