/*
 * Checks the splash window's configuration and what run_setup_hook leaves behind, using a
 * recording app in place of a real shell. The first test compares splash_window_config with a
 * table of editions and languages. The second follows a full run, from the created window through
 * the startup task's first event to the supervisor and token in the app state. The last makes the
 * hook fail in two ways and checks what was not registered.
 */
#include "app/setup_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend/supervisor.h"
#include "settings/edition_profile.h"
#include "support/capture.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ulvetra::app {
namespace {

// The per-user folders point into a temporary folder before the first configuration load.
class SetupHook : public ::testing::Test {
 protected:
  // Done once for the suite, ahead of any startup task: changing the environment while another
  // thread reads it is not thread-safe.
  static void SetUpTestSuite() {
    home_ = new test::TempDir();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"}) {
      ::setenv(name, home_->path().c_str(), 1);
    }
  }
  static inline test::TempDir* home_ = nullptr;  // kept to the end: the startup task may still read
};

TEST_F(SetupHook, SplashWindowOfTheEditionFromItsProfile) {
  // Changes just the id and the display name of the default edition, so differences in page and
  // title come from these two.
  auto make_edition = [](std::string id, std::string display_name) {
    settings::EditionManifest e = settings::default_edition();
    e.id = std::move(id);
    e.display_name = std::move(display_name);
    return e;
  };
  struct Case {
    settings::EditionManifest edition;
    std::string language, page, language_payload;
  };
  // The page follows the id and the title the display name: "brelvan" gives splash_brelvan.html,
  // titled "Brelvan Isotope". The language d"e shows that the payload is a JSON string, with the
  // inner quote escaped.
  const std::vector<Case> cases = {
      {make_edition("ulvetra", "Ulvetra"), "fr", "splash_ulvetra.html", R"("fr")"},
      {make_edition("brelvan", "Brelvan Isotope"), "en", "splash_brelvan.html", R"("en")"},
      {make_edition("brelvan", "Brelvan Isotope"), "d\"e", "splash_brelvan.html", R"("d\"e")"},
  };

  for (const auto& [edition, language, page, language_payload] : cases) {
    const auto config = splash_window_config(edition, language);
    EXPECT_EQ(config.label, "splashscreen");
    EXPECT_EQ(config.page, page);
    EXPECT_EQ(config.title, edition.display_name);
    EXPECT_EQ(config.width, 500);
    EXPECT_EQ(config.height, 400);
    EXPECT_TRUE(config.visible);
    EXPECT_FALSE(config.decorations);
    EXPECT_FALSE(config.resizable);
    EXPECT_TRUE(config.focused);
    EXPECT_FALSE(config.skip_taskbar);
    EXPECT_FALSE(config.gpu_compositing);
    // An assertion that ends the test on failure, because the next check dereferences the
    // optional.
    ASSERT_TRUE(config.menu.has_value());
    EXPECT_TRUE(config.menu->empty());  // an empty menu of its own, not the application menu
    // The page starts in the configured language instead of waiting for the startup task's event.
    ASSERT_EQ(config.initial_events.size(), 1u);
    EXPECT_EQ(config.initial_events[0].event, "set-language");
    EXPECT_EQ(config.initial_events[0].payload, language_payload);
  }
}

TEST_F(SetupHook, OpensTheSplashRegistersSlotAndTokenAndStartsTheTask) {
  test::RecordingApp app;
  auto supervisor = std::make_shared<backend::Supervisor>();
  // The hook needs a main window to exist already; the failure test below runs it without one.
  app.add_window("main");
  test::CapturedOutput output;
  auto status = run_setup_hook(app, supervisor);
  ASSERT_TRUE(status) << status.error();

  // The startup task runs on its own: its first event reaches the splash window.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto has_first_event = [&] {
    for (const auto& call : app.log()->calls()) {
      if (call.window == "splashscreen" && call.op == "emit" && call.name == "set-language") return true;
    }
    return false;
  };
  // Looks again every 20 ms, for 10 seconds at most, so a task that never emits fails the check
  // below instead of hanging the test.
  while (!has_first_event() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(has_first_event());
  output.stop();

  const std::string& edition_id = settings::current_edition().id;
  const std::string out = output.out();
  // Both positions must be checked against npos before they are compared: npos is the largest
  // value, so a missing token line would otherwise pass as coming after the splash line.
  const auto splash_line = out.find("[Splash] Chargement : splash_" + edition_id + ".html\n");
  const auto token_line = out.find("[Security] Token de securite genere\n");
  EXPECT_NE(splash_line, std::string::npos) << out;
  EXPECT_NE(token_line, std::string::npos) << out;
  EXPECT_LT(splash_line, token_line);

  const auto created = app.created();
  // The main window added by the test is not counted here, so the one entry is the splash window
  // the hook created.
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].label, "splashscreen");
  EXPECT_EQ(created[0].title, settings::current_edition().display_name);

  auto registered = app.state().try_get<backend::SupervisorHandle>();
  // Compares with the test's own pointer: the state must hold this very supervisor, not another
  // one.
  ASSERT_TRUE(registered && *registered == supervisor);
  auto token = app.state().try_get<backend::SecurityToken>();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value.size(), 43U);
  // The log announces that a token was made, but its value must appear in neither output stream.
  EXPECT_EQ(out.find(token->value), std::string::npos);
  EXPECT_EQ(output.err().find(token->value), std::string::npos);
}

// Each block has its own app, so nothing registered in the first can affect the second.
TEST_F(SetupHook, FailsWithTheShellsErrorOrWithoutAMainWindow) {
  {
    test::RecordingApp app;
    auto supervisor = std::make_shared<backend::Supervisor>();
    app.add_window("main");
    // The window creation fails with this text, which must come back unchanged as the hook's
    // error. No token may be registered by then.
    app.fail_create = "no display";
    test::CapturedOutput output;
    auto status = run_setup_hook(app, supervisor);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no display");
    EXPECT_FALSE(app.state().try_get<backend::SecurityToken>());
  }
  {
    // No main window is added here: the hook must fail and leave the supervisor unregistered.
    test::RecordingApp app;
    auto supervisor = std::make_shared<backend::Supervisor>();
    test::CapturedOutput output;
    auto status = run_setup_hook(app, supervisor);
    EXPECT_FALSE(status);
    EXPECT_FALSE(app.state().try_get<backend::SupervisorHandle>());
  }
}

}  // namespace
}  // namespace ulvetra::app
