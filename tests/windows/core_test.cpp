// The core of the host on Windows, against the real registry, real child processes and real
// loopback servers: the configuration's lifecycle, the launcher's modes, the integrity check, the
// relays to the local API and the backend shutdown with its clean-up commands.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <fstream>

#include "backend/integrity.h"
#include "backend/launcher.h"
#include "backend/launcher_order.h"
#include "backend/supervisor.h"
#include "commands/command_harness.h"
#include "loopback_http.h"
#include "platform/env.h"
#include "platform/quote.h"
#include "settings/config_store.h"
#include "support/capture.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "windows_fixture.h"

namespace ulvetra {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Splits at "\n" and drops what follows the last one: "a\nb\n" gives two lines, "a\nb" only "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1)
    lines.push_back(text.substr(start, eol - start));
  return lines;
}

// ---- The configuration on the registry --------------------------------------------------------

class WindowsConfig : public testing::Test {
 protected:
  // The order of these members matters: the later initialisers use dir and key, and destruction
  // runs backwards, so the environment is restored before the key object and the folder go.
  test::TempDir dir;
  test::TestKey key;
  test::ScopedEnv env{{"LOCALAPPDATA", path_to_utf8(dir / "local")},
                      {"APPDATA", path_to_utf8(dir / "roaming")}};
  // The default edition with its own subfolder and registry key, which keeps the tests away from
  // the configuration of a real installation.
  settings::EditionManifest edition = [this] {
    settings::EditionManifest e = settings::default_edition();
    e.appdata_subdir = "UlvetraTest";
    e.hkcu_key = key.path();
    return e;
  }();
  // Holds a pointer to edition, so a test that changes edition.hkcu_key redirects the next load or
  // save without rebuilding the options.
  settings::ConfigOptions options{.edition = &edition, .bundle_dir = dir / "install"};
  fs::path file = dir / "local" / "UlvetraTest" / "config.json";

  // Loads into config and returns what the load wrote to standard output, so one call checks both
  // the values and the log lines.
  std::string load_lines(settings::AppConfig& config) {
    test::CapturedOutput output;
    config = settings::load_config(options);
    return output.out();
  }
};

// The bytes a REG_SZ value is expected to hold: UTF-16 with its terminating null. "fr" is three
// code units, so six bytes.
std::string reg_sz(std::wstring_view text) { return test::utf16_bytes(std::wstring(text) + L'\0'); }

// Three steps build on one another: a load that finds neither file nor value, a load that finds
// the value the first one saved, and an explicit save with a non-ASCII language.
TEST_F(WindowsConfig, FirstStartWritesTheDefaultsToTheFileAndLanguageAsRegSz) {
  settings::AppConfig config;
  EXPECT_EQ(load_lines(config),
            "[Config] Aucun config.json, creation du defaut (fr)\n[Config] Saved language: fr\n");
  EXPECT_EQ(config.language, "fr");
  EXPECT_EQ(config.network_mode, "standard");
  EXPECT_EQ(test::read_all(file), "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}");
  EXPECT_EQ(key.raw(L"Language"), std::make_pair(DWORD{REG_SZ}, reg_sz(L"fr")));
  // The default mode goes to the file alone; no registry value appears for it.
  EXPECT_EQ(key.raw(L"NetworkMode").second, "absent");

  // The first save switched later loads to the registry, which then rewrites the file.
  EXPECT_EQ(load_lines(config), "[Config] Loaded from registry: language=fr\n[Config] Saved language: fr\n");
  // "és" in UTF-8, where é takes two bytes. The registry must hold it as the single code unit
  // 00E9, which a plain widening of the bytes would not give.
  config.language = "\xC3\xA9s";
  ASSERT_TRUE(settings::save_config(config, options));
  EXPECT_EQ(key.raw(L"Language"), std::make_pair(DWORD{REG_SZ}, reg_sz(L"\u00e9s")));
}

// Saves over a file that another handle keeps open. Whether the save can succeed depends on what
// that handle shares: with writing shared the new content must arrive, without it the save must
// report an error.
TEST_F(WindowsConfig, ASaveSucceedsWhileAnotherProgramHoldsTheFileOpen) {
  settings::AppConfig config{.language = "fr", .network_mode = "standard"};
  ASSERT_TRUE(settings::save_config(config, options));
  // As an editor or a scanner holds it: reading and writing shared, deleting (so renaming over) not.
  struct Case {
    const char* holder;
    DWORD share;
    bool saves;
  } cases[] = {
      {"shares reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"shares reading only", FILE_SHARE_READ, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    // The share flags say what others may do while this handle is open; without FILE_SHARE_WRITE a
    // later open for writing fails with a sharing violation.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The language changes in each round, fr to en and then en to de, so a save that silently
    // wrote nothing would leave the old text and be noticed.
    config.language = config.language == "en" ? "de" : "en";
    test::CapturedOutput output;
    auto saved = settings::save_config(config, options);
    // The capture ends and the handle is closed before the first assertion: a failed ASSERT
    // returns at once and would leave the file held, so the folder could not be removed.
    output.stop();
    ::CloseHandle(held);
    if (c.saves) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(test::read_all(file),
                "{\n  \"language\": \"" + config.language + "\",\n  \"network_mode\": \"standard\"\n}");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().starts_with("Failed to write config: ")) << saved.error();
    }
    // Looked up after the failed save too, since that is where an abandoned temporary file would
    // be left.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      if (entry.path().filename() != "config.json") leftovers.push_back(entry.path().filename().string());
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(leftovers.empty()) << "no temporary file stays beside it: " << leftovers.front();
  }
}

// Puts a value of each type under "Language" beside a file that says something else, so the loaded
// language tells which source won. A registry load also saves, which normalises the type; a load
// from the file must leave the registry alone.
TEST_F(WindowsConfig, EveryStringTypeIsReadAndAnyOtherTypeCountsAsAbsent) {
  struct Case {
    const char* name;
    DWORD language_type;
    // Built with an explicit length because the text holds nulls: "lab\0net\0\0" is 9 units, two
    // strings, their terminators and the end of the list, and is expected to load as "lab\nnet".
    // The REG_DWORD case has two units, the four bytes of a DWORD.
    std::wstring language;
    std::optional<std::wstring> network_mode;  // REG_MULTI_SZ when set
    std::string expected_language, expected_mode;
    bool from_registry;
  } cases[] = {
      // Without "NetworkMode" the file's mode is kept, not lost to "standard".
      {"REG_SZ", REG_SZ, std::wstring(L"en\0", 3), std::nullopt, "en", "from file", true},
      {"REG_EXPAND_SZ, kept as stored", REG_EXPAND_SZ, std::wstring(L"%LANG%\0", 7),
       std::wstring(L"lab\0net\0\0", 9), "%LANG%", "lab\nnet", true},
      {"REG_MULTI_SZ", REG_MULTI_SZ, std::wstring(L"de\0\0", 4), std::nullopt, "de", "from file", true},
      {"REG_DWORD", REG_DWORD, std::wstring(L"\x0001\0", 2), std::nullopt, "it", "from file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh key for each case, so that neither value of the previous case, nor what its load
    // saved, is still there.
    test::TestKey own;
    edition.hkcu_key = own.path();
    own.set_text(L"Language", c.language_type, c.language);
    if (c.network_mode) own.set_text(L"NetworkMode", REG_MULTI_SZ, *c.network_mode);
    // Written again in each round because a load from the registry rewrites this file.
    dir.write("local/UlvetraTest/config.json", R"({"language": "it", "network_mode": "from file"})");

    settings::AppConfig config;
    const std::string out = load_lines(config);
    EXPECT_EQ(config.language, c.expected_language);
    EXPECT_EQ(config.network_mode, c.expected_mode);
    if (c.from_registry) {
      EXPECT_EQ(out, "[Config] Loaded from registry: language=" + c.expected_language +
                         "\n[Config] Saved language: " + c.expected_language + "\n");
      // The mode goes through the JSON writer because "lab\nnet" holds a line break, which must be
      // escaped inside a JSON string.
      EXPECT_EQ(test::read_all(file),
                "{\n  \"language\": \"" + c.expected_language +
                    "\",\n  \"network_mode\": " + to_compact_json(Json(c.expected_mode)) + "\n}");
      EXPECT_EQ(own.raw(L"Language").first, DWORD{REG_SZ}) << "rewritten by the save";
    } else {
      EXPECT_EQ(out, "[Config] Loaded language: it\n");
      // The type is still the one the test stored, so the load from the file did not save back.
      EXPECT_EQ(own.raw(L"Language").first, DWORD{REG_DWORD}) << "nothing is written";
    }
  }
}

// ---- The launcher ------------------------------------------------------------------------------

// A temporary installation holding the test child under the launcher's file names.
class Installation {
 public:
  explicit Installation(std::string backend_name = "ulvetra_backend")
      : backend_name_(std::move(backend_name)) {}
  backend::Installation installation() const {
    return {.app_dir = dir_.path(), .backend_name = backend_name_, .edition_id = "ulvetra"};
  }
  const fs::path& app() const { return dir_.path(); }
  // Copies the test child to the given path below the installation, creating the folders on the
  // way, and returns the full path. The relative path is UTF-8 and may use forward slashes.
  fs::path add_server(const std::string& relative) const {
    const auto target = dir_.path() / path_from_utf8(relative);
    fs::create_directories(target.parent_path());
    fs::copy_file(test::test_child(), target, fs::copy_options::overwrite_existing);
    return target;
  }
  // Both names come from the code under test, so the tests follow it when the naming changes.
  std::string triple() const { return installation().target_triple_file_name(); }
  std::string plain() const { return installation().plain_file_name(); }

 private:
  test::TempDir dir_;
  std::string backend_name_;
};

const auto& order = test::launch_order;

// An empty folder returns app itself, because app / "" would end in a separator. Other folders get
// backslashes, so the path's text matches the one the launcher logs and the child reports.
fs::path under(const fs::path& app, const std::string& relative) {
  return relative.empty() ? app : app / fs::path(relative).make_preferred();
}

// Runs once per entry of the launch order and checks which program was started, from where and
// with what environment, using both the launcher's log and the record the child writes about
// itself.
TEST(WindowsLauncher, EachModeStartsAHiddenChildInItsFolderWithTheThreeVariables) {
  for (size_t k = 0; k < std::size(order); ++k) {
    SCOPED_TRACE("candidate " + std::to_string(k + 1));
    Installation install;
    // Installs candidate k and all later ones. In the first round every candidate is present and
    // the first must win; in the last round only the last is left. A wrong order therefore shows
    // up in some round.
    for (size_t j = k; j < std::size(order); ++j) {
      const auto& c = order[j];
      const std::string name = c.triple ? install.triple() : install.plain();
      install.add_server(c.folder.empty() ? name : c.folder + "/" + name);
    }
    const auto& c = order[k];
    const std::string name = c.triple ? install.triple() : install.plain();
    const auto exe = under(install.app(), c.folder) / name;
    const auto record = install.app() / "record.jsonl";
    // The parent already has an ULVETRA_EDITION; the child must see the launcher's value, not the
    // inherited one.
    test::ScopedEnv env({{"TEST_CHILD_RECORD", path_to_utf8(record)}, {"ULVETRA_EDITION", "stale"}});

    test::CapturedOutput output;
    auto child = backend::start_fastapi_server("s3cr3t", "offline lab", install.installation());
    output.stop();
    ASSERT_TRUE(child) << child.error();

    const auto expected = test::launch_lines(c, install.app(), under(install.app(), c.folder), exe);
    EXPECT_EQ(lines_of(output.out()), expected);
    EXPECT_EQ(output.out().find("s3cr3t"), std::string::npos) << "the token is never logged";

    auto lines = test::record_lines(record);
    // One line means that one child started; a second candidate launched as well would have added
    // another.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["exe"], path_to_utf8(exe));
    // The working folder is checked apart from the executable's folder, as the table lists the two
    // separately.
    EXPECT_EQ(lines[0]["cwd"], path_to_utf8(under(install.app(), c.working_directory)));
    EXPECT_EQ(lines[0]["args"], Json::array());
    EXPECT_EQ(lines[0]["console"], false);
    // Both sides are parsed into nlohmann::json, whose objects compare without regard to the order
    // of their keys.
    EXPECT_EQ(nlohmann::json::parse(lines[0]["env"].dump()),
              nlohmann::json::parse(R"({"ULVETRA_EDITION":"ulvetra","ULVETRA_SECURITY_TOKEN":"s3cr3t",
                                        "ULVETRA_NETWORK_MODE":"offline lab"})"));
    // Ended and waited for before the round closes, since Windows does not delete the executable
    // of a running program and the temporary folder has to go.
    child->terminate(1);
    child->wait();
  }
}

TEST(WindowsLauncher, AFolderUnderTheExecutablesNameFailsWithoutTryingLaterCandidates) {
  Installation install;
  // A folder where the launcher expects a program: the name exists, but starting it fails.
  fs::create_directories(install.app() / "backend" / install.plain());
  // A later candidate that would start, so a launcher that moved on after the failure would
  // succeed and fail this test.
  install.add_server(install.plain());
  test::CapturedOutput output;
  auto child = backend::start_fastapi_server("tok", "standard", install.installation());
  output.stop();
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find(" (os error "), std::string::npos) << child.error();
  EXPECT_NE(output.out().find("[FastAPI] Mode STANDALONE (legacy) detecte: "), std::string::npos);
  // The later candidate's mode is not even announced.
  EXPECT_EQ(output.out().find("ONEFILE"), std::string::npos);
}

TEST(WindowsLauncher, NothingFoundNamesTheFolderWithDoubledBackslashes) {
  Installation install;
  test::CapturedOutput output;
  auto child = backend::start_fastapi_server("tok", "standard", install.installation());
  output.stop();
  ASSERT_FALSE(child);
  const std::string text =
      "Backend introuvable (ni standalone ni onefile) dans " + quoted_path(install.app());
  EXPECT_EQ(child.error(), text);
  // The expected text above uses quoted_path() itself, so this checks the doubling on its own: the
  // literal is a colon and two backslashes, as after a drive letter.
  EXPECT_NE(text.find(":\\\\"), std::string::npos) << text;
  EXPECT_EQ(output.err(), "[ERREUR] " + text + "\n");
}

// ---- The integrity check -----------------------------------------------------------------------

// The file's SHA-256 as the system computes it, in lower-case hexadecimal.
std::string system_sha256(const fs::path& file) {
  // The whole file is read into memory and hashed in one call.
  const std::string bytes = test::read_all(file);
  unsigned char digest[32] = {};
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  // On failure the result is empty, which the caller notices by its length.
  if (::BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  ::BCryptHash(sha256, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
               static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  ::BCryptCloseAlgorithmProvider(sha256, 0);
  std::string hex;
  for (unsigned char b : digest) {
    const char* digits = "0123456789abcdef";
    // High half first: the byte 0xAF gives 10 and 15, so "af".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Checks the same program twice, first against a manifest with its real digest and then against
// one with another digest. The expected digest comes from the system's own SHA-256, so a mistake
// in the host's hashing cannot confirm itself.
TEST(WindowsIntegrity, TheServerIsCheckedAgainstItsManifest) {
  Installation install;
  const auto exe = install.add_server(install.triple());
  const std::string digest = system_sha256(exe);
  // 32 bytes make 64 digits; an empty string from a failed system call stops the test here.
  ASSERT_EQ(digest.size(), 64u);
  const auto manifest = install.app() / "backend.manifest.json";

  write_text(manifest, R"({"sha256": ")" + digest + R"("})");
  test::CapturedOutput verified_output;
  auto verified = backend::verify_backend_integrity(install.installation());
  verified_output.stop();
  EXPECT_EQ(verified.kind, backend::IntegrityOutcome::Kind::verified) << verified.message;
  // The log line shows the first 16 of the 64 digits, while the failure message below gives both
  // digests in full.
  EXPECT_EQ(verified_output.out(), "[Integrity] Backend vérifié : " + digest.substr(0, 16) + "\n");

  // As long as a real digest and valid hexadecimal, so the check fails on the comparison and not
  // on the format.
  const std::string other(64, '0');
  write_text(manifest, R"({"sha256": ")" + other + R"("})");
  auto tampered = backend::verify_backend_integrity(install.installation());
  EXPECT_EQ(tampered.kind, backend::IntegrityOutcome::Kind::failed);
  EXPECT_EQ(tampered.message, "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " +
                                  other + "\n  Calculé : " + digest);
}

// ---- The relays --------------------------------------------------------------------------------

TEST(WindowsRelay, EachCommandSendsItsRequestWithTheToken) {
  // The same reply goes to every request, so the differences in the answer column come from the
  // commands themselves: some pass the JSON on, others reduce it to a boolean.
  test::LoopbackHttpServer server([](const test::HttpRequest&) {
    return test::HttpAnswer{200, R"({"success":true})"};
  });
  test::CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers token_only = {{"X-Ulvetra-Token", test::test_token}};
  const Headers token_and_json = {{"X-Ulvetra-Token", test::test_token},
                                  {"Content-Type", "application/json"}};
  // A row holds a command with its arguments, the request the server must receive and the
  // command's answer. In the last row the client id has to stay one path segment: "/" becomes %2F,
  // the space %20 and é its two UTF-8 bytes, %C3%A9.
  struct Case {
    std::string command;
    Json args;
    std::string method, target, body, answer;
  } cases[] = {
      {"get_pending_authorizations", Json::object(), "GET", "/api/local/pending-authorizations", "",
       R"({"success":true})"},
      {"resolve_authorization",
       {{"clientId", "c1"}, {"authorized", true}, {"remember", false}},
       "POST",
       "/api/local/authorize-client",
       R"({"client_id":"c1","authorized":true,"remember":false})",
       "false"},
      {"get_api_access_config", Json::object(), "GET", "/api/local/api-access-config", "",
       R"({"success":true})"},
      {"set_api_access_mode",
       {{"mode", "local"}},
       "POST",
       "/api/local/api-access-config",
       R"({"mode":"local"})",
       "true"},
      {"revoke_api_client",
       {{"clientId", "a/b é"}},
       "DELETE",
       "/api/local/authorized-client/a%2Fb%20%C3%A9",
       "",
       "true"},
  };
  // The calls run one after another in table order, which lets the loop below pair requests[i]
  // with cases[i].
  for (const auto& c : cases)
    EXPECT_EQ(harness.call(c.command, c.args), test::resolved(c.answer)) << c.command;
  auto requests = server.requests();
  // Fatal, because the loop indexes requests by the size of the table.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& want = cases[i];
    EXPECT_EQ(requests[i].method, want.method) << want.command;
    EXPECT_EQ(requests[i].target, want.target) << want.command;
    EXPECT_EQ(requests[i].body, want.body) << want.command;
    auto extra = test::extra_headers(requests[i]);
    // Both lists are sorted, so the order in which the headers were sent does not matter.
    std::sort(extra.begin(), extra.end());
    // Of these requests the POSTs carry a body, so they alone announce a content type.
    auto expected = want.method == "POST" ? token_and_json : token_only;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(extra, expected) << want.command;
  }
}

TEST(WindowsRelay, AServerErrorRejectsAndAMissingServerMeansNobodyWaits) {
  // Declared outside the block so that the address outlives the server, whose destruction at the
  // closing brace frees the port for the second half.
  std::string base;
  {
    test::LoopbackHttpServer server([](const test::HttpRequest&) { return test::HttpAnswer{500, "{}"}; });
    base = server.url("/api/local/");
    test::CommandHarness harness;
    harness.context.relay.base_url = base;
    // A reply with an error status rejects the command, with the full URL and the code in the
    // text.
    EXPECT_EQ(harness.call("get_api_access_config"),
              test::rejected(base + "api-access-config: status code 500"));
  }
  test::CommandHarness harness;
  harness.context.relay.base_url = base;  // nobody listens there any more
  // With no connection at all this command resolves with an empty list instead of rejecting.
  EXPECT_EQ(harness.call("get_pending_authorizations"), test::resolved(R"({"pending":[]})"));
}

// ---- The backend shutdown ----------------------------------------------------------------------

// Stub clean-up programs in a stand-in for the system folder: taskkill.exe, wbem\wmic.exe.
std::filesystem::path stub_system_folder(const test::TempDir& dir, bool with_wmic = true) {
  // Without wmic the wbem folder still exists but is empty, so the program itself is what is
  // missing.
  const auto folder = dir / "system32";
  fs::create_directories(folder / "wbem");
  fs::copy_file(test::test_child(), folder / "taskkill.exe");
  if (with_wmic) fs::copy_file(test::test_child(), folder / "wbem" / "wmic.exe");
  return folder;
}

// Follows one shutdown from start to end: the HTTP request while the server still runs, its forced
// end, then the clean-up commands, which the stubs write to calls.txt in the order they ran.
TEST(WindowsShutdown, RequestForcedEndAndTheFiveCleanupCommandsInOrder) {
  test::TempDir dir;
  const auto system_folder = stub_system_folder(dir);
  // A taskkill first on PATH must not be the one that runs.
  fs::copy_file(test::test_child(), dir / "taskkill.exe");
  const auto calls = dir / "calls.txt";
  test::ScopedEnv env({{"PATH", path_to_utf8(dir.path()) + ";" + env_var("PATH").value_or("")},
                       {"TEST_CHILD_CALLS", path_to_utf8(calls)}});
  wchar_t system[MAX_PATH + 1];
  // Returns the length without the terminating null, which is what the wstring constructor below
  // needs.
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
  EXPECT_EQ(backend::StopOptions{}.programs_folder, fs::path(std::wstring(system, length)))
      << "the system's own programs by default";

  auto child = spawn_process({.executable = test::test_child(), .working_directory = dir.path()});
  ASSERT_TRUE(child) << child.error();
  // Taken now because the child is moved into the supervisor below.
  const int pid = child->pid();
  bool alive_at_request = false;
  test::LoopbackHttpServer server([&](const test::HttpRequest&) {
    // Sampled inside the handler, at the moment the request arrives; after stop() the process is
    // gone in any case and the order could no longer be seen.
    alive_at_request = test::process_runs(pid);
    return test::HttpAnswer{200, "{}"};
  });

  backend::Supervisor supervisor({.stop = {.url = server.url("/api/shutdown"), .programs_folder = system_folder}});
  ASSERT_TRUE(supervisor.adopt(std::move(*child)));
  test::CapturedOutput output;
  supervisor.stop();
  output.stop();

  EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n[App] Backend arrêté\n");
  EXPECT_FALSE(test::process_runs(pid));
  // The supervisor no longer holds a server once it has stopped.
  EXPECT_EQ(supervisor.server_pid(), -1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/shutdown");
  EXPECT_EQ(requests[0].header("X-Ulvetra-Source"), "tauri-close");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_TRUE(alive_at_request) << "the request comes before the forced end";
  // The exact text fixes both the order and the arguments: first the process tree by its id, then
  // the two program names, then the two Python interpreters. In the wmic filter % stands for any
  // run of characters, so "uvicorn" must come before "main:app" in the command line.
  EXPECT_EQ(
      test::read_all(calls),
      "taskkill [/F] [/T] [/PID] [" + std::to_string(pid) +
          "]\n"
          "taskkill [/F] [/IM] [ulvetra_backend-x86_64-pc-windows-msvc.exe]\n"
          "taskkill [/F] [/IM] [ulvetra_backend.exe]\n"
          "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='python.exe'] [delete]\n"
          "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='pythonw.exe'] [delete]\n");
}

TEST(WindowsShutdown, AHangingOrMissingWmicDoesNotHoldTheClose) {
  struct Case {
    const char* name;
    bool with_wmic;
    // How many wmic calls must be recorded: both when it hangs, as the stub is logged although it
    // is cut short, and none when there is no program to start.
    size_t wmic_lines;
  } cases[] = {{"hanging", true, 2}, {"missing", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto system_folder = stub_system_folder(dir, c.with_wmic);
    const auto calls = dir / "calls.txt";
    // Names the stub that hangs; the taskkill stubs still end normally.
    test::ScopedEnv env({{"TEST_CHILD_CALLS", path_to_utf8(calls)}, {"TEST_CHILD_HANG", "wmic"}});
    auto child = spawn_process({.executable = test::test_child(), .working_directory = dir.path()});
    ASSERT_TRUE(child) << child.error();
    test::LoopbackHttpServer server([](const test::HttpRequest&) { return test::HttpAnswer{200, "{}"}; });
    // The bound is well above what starting a program costs under Wine on a busy machine, so that
    // only the hanging wmic is cut short.
    backend::Supervisor supervisor({.stop = {.url = server.url("/api/shutdown"),
                                             .pause = std::chrono::milliseconds(0),
                                             .programs_folder = system_folder,
                                             .cleanup_bound = std::chrono::milliseconds(3000)}});
    ASSERT_TRUE(supervisor.adopt(std::move(*child)));

    test::CapturedOutput output;
    supervisor.stop();
    output.stop();
    EXPECT_EQ(output.out(), "[App] Fermeture demandée - arrêt du backend...\n[App] Backend arrêté\n");
    const std::string recorded = test::read_all(calls);
    // Three taskkill lines come in both cases, so 5 lines when wmic hangs and 3 when it is
    // missing.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), static_cast<long>(3 + c.wmic_lines))
        << recorded;
    size_t wmic_lines = 0;
    // Counts the wmic calls by their opening text, resuming one character after each match until
    // none is left.
    for (size_t at = recorded.find("wmic ["); at != std::string::npos; at = recorded.find("wmic [", at + 1))
      ++wmic_lines;
    EXPECT_EQ(wmic_lines, c.wmic_lines) << "the second wmic runs after the first was given up: " << recorded;
  }
}

}  // namespace
}  // namespace ulvetra
