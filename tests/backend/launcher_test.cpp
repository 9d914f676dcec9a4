/*
 * Launches the test backend through start_fastapi_server and looks at it from both sides: the
 * lines the launcher prints, and the record in which the started server notes its path, folder,
 * arguments and environment. The expected search order comes from launch_order, written apart from
 * the launcher's own table. The server inherits the test's environment, so the variables naming
 * its record file and health mode must be set before the launch. Its record lies inside the
 * temporary installation, so a started child is stopped before that folder goes away.
 */
#include <gtest/gtest.h>

#include "backend/launcher.h"
#include "backend_fixture.h"
#include "launcher_order.h"
#include "platform/quote.h"
#include "support/capture.h"

namespace ulvetra::backend {
namespace {

using test::FakeInstall;

using Candidate = test::LaunchCandidate;
const auto& order = test::launch_order;

// An empty folder has to be handled apart: app / "" would add a trailing separator, and the string
// would no longer equal the working directory in the record.
std::filesystem::path under(const std::filesystem::path& app, const std::string& relative) {
  return relative.empty() ? app : app / relative;
}

// Leaves out the slash when the folder is empty. With a leading slash the path would be absolute
// and would replace the application directory when joined to it.
std::string relative_exe(const FakeInstall& install, const Candidate& c) {
  std::string name = c.triple ? install.triple() : install.plain();
  return c.folder.empty() ? name : c.folder + "/" + name;
}

// Text after the last line break is dropped, so a line counts only once it is complete.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
    lines.push_back(text.substr(start, eol - start));
  }
  return lines;
}

// A failed start holds no child to stop. Waiting after the termination reaps the process, so none
// is left behind as a zombie.
void stop(Result<ChildProcess>& child) {
  if (!child) return;
  child->terminate();
  child->wait();
}

// Shows the priority by dropping candidates from the front one at a time. At k = 8, for example,
// the plain file exists in the application directory and in binaries, and the first of them must
// start.
TEST(Launcher, FirstExistingCandidateStartsInItsModeAndFolder) {
  for (size_t k = 0; k < std::size(order); ++k) {
    FakeInstall install;
    // Candidate k and every later one exist; only k may start.
    for (size_t j = k; j < std::size(order); ++j) install.add_server(relative_exe(install, order[j]));
    const auto& c = order[k];
    const auto app = install.app();
    const auto exe = app / relative_exe(install, c);
    const auto record = app / "record.jsonl";
    test::ScopedEnv env({{"TEST_BACKEND_HEALTH", "never"}, {"TEST_BACKEND_RECORD", record.string()}});

    test::CapturedOutput output;
    auto child = start_fastapi_server("tok", "standard", install.installation());
    output.stop();
    ASSERT_TRUE(child) << k + 1 << ": " << child.error();

    const auto expected = test::launch_lines(c, app, under(app, c.folder), exe);
    EXPECT_EQ(lines_of(output.out()), expected) << "candidate " << k + 1;
    EXPECT_EQ(output.err(), "");

    auto lines = test::record_lines(record);
    // record_lines waits until the server has written its start line; a second line would mean
    // that another candidate had started as well.
    ASSERT_EQ(lines.size(), 1u) << "candidate " << k + 1;
    EXPECT_EQ(lines[0]["exe"], exe.string()) << "candidate " << k + 1;
    // The working directory is not always the executable's folder: a onefile in binaries still
    // runs in the application directory.
    EXPECT_EQ(lines[0]["cwd"], under(app, c.working_directory).string()) << "candidate " << k + 1;
    EXPECT_EQ(lines[0]["args"], Json::array());
    stop(child);
  }
}

TEST(Launcher, ChildGetsTheThreeVariablesOnTopOfTheHostEnvironment) {
  FakeInstall install("brelvan_server", "brelvan");
  install.add_server("ulvetra_backend.exe");  // another edition's name: never looked for
  auto exe = install.add_server("backend/brelvan_server.exe");
  const auto record = install.app() / "record.jsonl";
  // The stale edition must be replaced by the installation's "brelvan", while the host-only
  // variable must come through untouched.
  test::ScopedEnv env({{"TEST_BACKEND_HEALTH", "never"},
                       {"TEST_BACKEND_RECORD", record.string()},
                       {"ULVETRA_EDITION", "stale"},
                       {"ULVETRA_HOST_ONLY", "inherited"}});
  test::CapturedOutput output;
  // The space in the network mode shows that the value arrives whole.
  auto child = start_fastapi_server("s3cr3t-_token", "offline lab", install.installation());
  output.stop();
  ASSERT_TRUE(child) << child.error();
  auto lines = test::record_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["exe"], exe.string());
  // Compared as sets of members: the environment's order is not the host's to fix.
  EXPECT_EQ(nlohmann::json::parse(lines[0]["env"].dump()),
            nlohmann::json::parse(R"({"ULVETRA_EDITION":"brelvan","ULVETRA_HOST_ONLY":"inherited",
      "ULVETRA_SECURITY_TOKEN":"s3cr3t-_token","ULVETRA_NETWORK_MODE":"offline lab"})"))
      << lines[0]["env"].dump();
  EXPECT_EQ(output.out().find("s3cr3t"), std::string::npos) << "the token is never logged";
  stop(child);
}

// The first candidate that exists decides, even when it cannot be started; the usable onefile must
// stay untouched.
TEST(Launcher, FailingStartIsReturnedWithoutTryingLaterCandidates) {
  FakeInstall install;
  // A folder satisfies the search by name, but executing it fails with error 13.
  install.add_folder("backend/ulvetra_backend.exe");
  install.add_server("ulvetra_backend.exe");
  const auto record = install.app() / "record.jsonl";
  test::ScopedEnv env({{"TEST_BACKEND_HEALTH", "never"}, {"TEST_BACKEND_RECORD", record.string()}});
  test::CapturedOutput output;
  auto child = start_fastapi_server("tok", "standard", install.installation());
  output.stop();
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "Permission denied (os error 13)");
  EXPECT_NE(output.out().find("[FastAPI] Mode STANDALONE (legacy) detecte: "), std::string::npos);
  EXPECT_EQ(output.out().find("ONEFILE"), std::string::npos);
  // Gives a wrongly started server time to write its record; checked at once, the missing file
  // would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(record)) << "no server was started";
}

TEST(Launcher, NothingFoundNamesTheQuotedFolder) {
  test::TempDir dir;
  // A backslash and quotes in the folder's name make the escaping visible in the message.
  auto app = dir / "Apps\\Ulvetra \"lab\"";
  // The searched folder exists but is empty, which must not count as a find.
  std::filesystem::create_directories(app / "binaries" / "backend");
  test::CapturedOutput output;
  auto child = start_fastapi_server("tok", "standard", {.app_dir = app, .backend_name = "ulvetra_backend"});
  output.stop();
  ASSERT_FALSE(child);
  const std::string text = "Backend introuvable (ni standalone ni onefile) dans " + quoted_path(app);
  EXPECT_EQ(child.error(), text);
  EXPECT_NE(text.find(R"(Apps\\Ulvetra \"lab\")"), std::string::npos) << text;
  EXPECT_EQ(output.err(), "[ERREUR] " + text + "\n");
  EXPECT_EQ(lines_of(output.out()),
            (std::vector<std::string>{"[FastAPI] Repertoire application: " + quoted_path(app),
                                      "[FastAPI] Mode PRODUCTION (release build)"}));
}

}  // namespace
}  // namespace ulvetra::backend
