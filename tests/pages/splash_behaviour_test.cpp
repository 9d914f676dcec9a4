// The splash page's script in a real web view (the page viewer under Xvfb), with a clock the test
// moves by hand and the events delivered as the host delivers them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct PageRun {
  // Stays -1 when the pipe could not be made and nothing was run.
  int exit_code = -1;
  std::vector<json> states;  // one per step, what the page showed after it
};

// Loads the page in a fresh viewer, runs each step then probe(), and collects the states.
PageRun run_page(const std::string& page, const std::vector<std::string>& steps, bool with_host = true) {
  // Starts the viewer through the Xvfb wrapper script. args owns the strings that the child's argv
  // points into, so it must not change once those pointers are taken.
  std::vector<std::string> args = {ULVETRA_SOURCE_DIR "/scripts/xvfb-session",
                                   ULVETRA_BUILD_DIR "/tools/page_viewer/page_viewer", page};
  if (with_host) {
    args.insert(args.end(), {"--before", ULVETRA_SOURCE_DIR "/tools/page_viewer/stand_in_host.js"});
  }
  args.insert(args.end(), {"--before", ULVETRA_SOURCE_DIR "/tests/pages/page_probe.js"});
  for (const std::string& step : steps) {
    // The function wrapper allows a return and keeps a step's variables to itself. An empty step
    // still works: it becomes a lone semicolon, and probe() reports the page untouched.
    args.insert(args.end(), {"--run", "(() => { " + step + "; return probe(); })()"});
  }

  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    // Keeps the viewer's diagnostics out of the test output; only stdout carries the states.
    dup2(null, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp failed. _exit leaves without flushing the stdio buffers copied from
    // the test process, which would print its output twice; 127 is the shell's code for a command
    // not found.
    _exit(127);
  }
  // The parent must drop its own write end, or read() would never see the end of the output.
  close(out[1]);
  std::string output;
  char buffer[4096];
  // Drains the pipe before waiting for the child. The other way round, a child with more output
  // than the pipe holds would block on writing while the parent waited for it to exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  PageRun run;
  // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    // Other lines on stdout are skipped. Malformed JSON throws, which GoogleTest reports as a
    // failure.
    if (line.starts_with('{')) run.states.push_back(json::parse(line));
  }
  return run;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value, so the caller
// carries on even after a failed run.
PageRun run_checked(const std::string& page, const std::vector<std::string>& steps, bool with_host = true) {
  PageRun run = run_page(page, steps, with_host);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.states.size(), steps.size());
  // Missing states become null values, so the tests can index one state per step. Looking up a key
  // in a null state throws and fails the test instead of reading past the end.
  run.states.resize(steps.size());
  return run;
}

std::vector<std::string> statuses(const PageRun& run) {
  std::vector<std::string> texts;
  for (const json& state : run.states) texts.push_back(state.value("status", ""));
  return texts;
}

// The doubled backslash sends \n to the script as an escape, since a real line break would end the
// single-quoted string the text is placed in. It must hold no unescaped single quote either.
const std::string integrity_mismatch =
    "[Integrity] HASH INVALIDE \u2014 backend modifi\u00e9 ou corrompu.\\n"
    "  Attendu : 5d41402abc4b2a76b9719d911017c592a9c8e7f3b1d0e6a4c2f8b7d9e1a3c5f7\\n"
    "  Calcul\u00e9 : e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SplashPage, RotatesItsOwnMessagesThenTheFirstLaunchSet) {
  // Sampled half-way through each 2.5 s period, and inside one fade.
  const PageRun run = run_checked("splash_ulvetra.html",
                                  {"", "advanceClock(1250)", "advanceClock(1350)", "advanceClock(1150)",
                                   "advanceClock(2500)", "advanceClock(2500)", "advanceClock(2500)"});
  // The samples fall at 0, 1250, 2600, 3750, 6250, 8750 and 11250 ms. Ticks come at 2500, 5000,
  // 7500 and 10000, so the third sample still has the old text and the last one has the fifth
  // message.
  EXPECT_EQ(statuses(run), (std::vector<std::string>{"Starting Ulvetra...", "Starting Ulvetra...",
                                                     "Starting Ulvetra...", "Loading analysis modules...",
                                                     "Starting local server...", "Connecting to databases...",
                                                     "Creating databases and configuration files..."}));
  EXPECT_TRUE(run.states[2]["fading"]) << "100 ms after the tick the old text is fading out";
  EXPECT_FALSE(run.states[3]["fading"]);
  EXPECT_EQ(run.states[0]["systemTag"], "System Boot");
  EXPECT_EQ(run.states[0]["subtitle"], "Geochemistry and Isotopic Analysis System");
}

TEST(SplashPage, AppliesTheLanguageAtOnceAndAnyOtherCodeGivesEnglish) {
  const PageRun run =
      run_checked("splash_ulvetra.html", {"viewerEmit('loading-status', 'Serveur prêt !'); advanceClock(250)",
                                          "viewerEmit('set-language', 'fr')", "advanceClock(2500)",
                                          "viewerEmit('set-language', 'de')"});
  EXPECT_EQ(run.states[0]["status"], "Serveur prêt !");
  const json& fr = run.states[1];
  // The switch replaces the host's status at once: no clock time passes between the event and this
  // state, and nothing is fading.
  EXPECT_EQ(fr["status"], "Démarrage d'Ulvetra...");
  EXPECT_FALSE(fr["fading"]);
  EXPECT_EQ(fr["systemTag"], "Démarrage");
  EXPECT_EQ(fr["statusIndicator"], "Initialisation");
  EXPECT_EQ(fr["subtitle"], "Système de géochimie et d'analyse isotopique");
  EXPECT_EQ(fr["metaLeft"], "Chargement des modules");
  EXPECT_EQ(fr["footerRight"], "Session sécurisée");
  EXPECT_EQ(run.states[2]["status"], "Chargement des modules d'analyse...") << "the index is kept";
  const json& de = run.states[3];
  // The clock is at 2750 ms and the rotation has reached its second message, yet a language change
  // shows the first one again. An unknown code also has to undo the French texts, not leave them.
  EXPECT_EQ(de["status"], "Starting Ulvetra...");
  EXPECT_EQ(de["systemTag"], "System Boot");
  EXPECT_EQ(de["footerRight"], "Secure Session");
}

// The event comes at 1000 ms and the samples at 1100, 1250 and 2750. The tick stays at 2500, 1.5 s
// after the event, and the host's text does not use up a place in the rotation.
TEST(SplashPage, HostStatusFadesInAndTheNextTickReplacesIt) {
  const PageRun run = run_checked("splash_brelvan.html",
                                  {"advanceClock(1000); viewerEmit('loading-status', 'Serveur prêt !'); "
                                   "advanceClock(100)",
                                   "advanceClock(150)", "advanceClock(1500)"});
  EXPECT_EQ(run.states[0]["status"], "Starting Brelvan...");
  EXPECT_TRUE(run.states[0]["fading"]);
  EXPECT_EQ(run.states[1]["status"], "Serveur prêt !");
  EXPECT_FALSE(run.states[1]["fading"]);
  EXPECT_EQ(run.states[2]["status"], "Loading analysis modules...");
  // The page source has "lvan"; this is the text as displayed, in capitals.
  EXPECT_EQ(run.states[0]["metaRightShown"], "LVAN");
}

TEST(SplashPage, AnErrorStopsTheRotationAndShowsItsTextRunTogether) {
  const PageRun run = run_checked(
      "splash_ulvetra.html",
      {"advanceClock(100)", "advanceClock(4600); viewerEmit('loading-error', '" + integrity_mismatch + "')",
       "advanceClock(10000)", "viewerEmit('loading-status', 'Serveur prêt !'); advanceClock(300)",
       "viewerEmit('loading-error', 'Le serveur n\\'a pas pu démarrer dans le temps imparti')"});
  const json& before = run.states[0];
  EXPECT_FALSE(before["errorShown"]);
  EXPECT_TRUE(before["barMoving"]);
  EXPECT_TRUE(before["dotMoving"]);
  EXPECT_EQ(before["engineAnimations"], 0) << "the stylesheet's animations would run beside the script's";

  const json& error = run.states[1];
  EXPECT_TRUE(error["errorShown"]);
  EXPECT_FALSE(error["statusShown"]);
  // The line break and the two spaces of indent show as a single space, so the three lines run
  // together.
  EXPECT_EQ(error["errorRendered"],
            "[Integrity] HASH INVALIDE \u2014 backend modifi\u00e9 ou corrompu. "
            "Attendu : 5d41402abc4b2a76b9719d911017c592a9c8e7f3b1d0e6a4c2f8b7d9e1a3c5f7 "
            "Calcul\u00e9 : e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(error["barMoving"]);
  EXPECT_EQ(error["barWidth"], 0);
  EXPECT_EQ(error["dotColour"], "rgb(252, 165, 165)");
  EXPECT_FALSE(error["dotMoving"]);
  EXPECT_FALSE(run.states[2]["dotMoving"]) << "the dot stays still after the error";

  // The error came at 4700 ms and this state is at 14700, so four ticks, from 5000 to 12500, would
  // have changed the text.
  EXPECT_EQ(run.states[2]["status"], error["status"]) << "no rotation after an error";
  EXPECT_EQ(run.states[3]["status"], "Serveur prêt !");
  // A later status is still written to its element, but the element stays hidden and the error
  // keeps its place.
  EXPECT_FALSE(run.states[3]["statusShown"]);
  EXPECT_EQ(run.states[3]["error"], error["error"]);
  // A second error replaces the first one's text.
  EXPECT_EQ(run.states[4]["error"], "Le serveur n'a pas pu démarrer dans le temps imparti");
}

TEST(SplashPage, WithoutTheHostApiThePageStillRotates) {
  const PageRun run = run_checked("splash.html", {"", "advanceClock(2700)"}, /*with_host=*/false);
  // The second sample is 200 ms after the tick at 2500, when the new text is already in place.
  EXPECT_EQ(statuses(run), (std::vector<std::string>{"Starting Ulvetra...", "Loading analysis modules..."}));
}

TEST(SplashPage, TheEssentialPageIsLight) {
  const PageRun run = run_checked("splash_ulvetra_essential.html", {""});
  // The same colour as the #E8EEF7 background listed for this page: E8, EE and F7 are 232, 238 and
  // 247.
  EXPECT_EQ(run.states[0]["background"], "rgb(232, 238, 247)");
  EXPECT_EQ(run.states[0]["title"], "Ulvetra Essential");
  EXPECT_EQ(run.states[0]["metaRightShown"], "ESSENTIAL");
  EXPECT_EQ(run.states[0]["status"], "Starting Ulvetra Essential...");
}

}  // namespace
