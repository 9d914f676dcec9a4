/*
 * Runs the settings store against real files and compares what it returns, prints and leaves
 * behind. The fixture points the environment at one temporary folder, so the config file, the
 * registry hive and the bundle candidates all lie below it. A test seeds some of them, calls
 * load_config or save_config while output is captured, then reads the file and the registry back.
 * The load table covers the order of the sources and what makes one usable; the tests after it
 * cover copies that cannot be read, the choice of base folder, and saves that replace, skip or
 * fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/fifo_bound.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/registry.h"
#include "settings/config_locations.h"
#include "settings/config_store.h"
#include "support/capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ulvetra::settings {
namespace {

namespace fs = std::filesystem;

// The exact bytes that saving the defaults leaves: two spaces of indent, a space after each colon
// and no line feed at the end.
constexpr std::string_view kDefaultFile = "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}";

// A user profile and an installation folder in a temporary folder: LOCALAPPDATA holds config.json,
// XDG_CONFIG_HOME the registry hive, install/ the bundle candidates.
class ConfigStore : public testing::Test {
 protected:
  // Has to stay the first member: env, options and file build their paths from it, and members are
  // initialised in the order of declaration. Destruction runs the other way, so env goes before
  // the folder does.
  test::TempDir dir;
  test::ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()},
                      {"APPDATA", (dir / "roaming").string()},
                      {"XDG_CONFIG_HOME", (dir / "xdg").string()},
                      {"XDG_DATA_HOME", std::nullopt}};
  // Changes only the folder name and the key of the default edition. Both names are spelled out
  // again in file, in seed_registry and in the paths the tests write, so they have to be changed
  // together.
  EditionManifest edition = [] {
    EditionManifest e = default_edition();
    e.appdata_subdir = "UlvetraTest";
    e.hkcu_key = "Software\\UlvetraTest";
    return e;
  }();
  ConfigOptions options{.edition = &edition, .bundle_dir = dir / "install"};
  fs::path file = dir / "local" / "UlvetraTest" / "config.json";

  // The hive holding the edition's key with these values (a JSON object of typed values).
  void seed_registry(std::string_view values) {
    // The hive is JSON with key paths as names. The four backslashes here are two in the written
    // file, which JSON reads as the single one in hkcu_key. The values are pasted in as they are,
    // so they must already form a complete object.
    dir.write("xdg/ulvetra/registry/HKEY_CURRENT_USER.json",
              "{\"Software\\\\UlvetraTest\": " + std::string(values) + "}");
  }
  // Gives nullopt both for a key that does not open and for a name without a readable string. A
  // test that has to tell the two apart opens the key itself.
  std::optional<std::string> registry_value(std::string_view name) {
    auto key = registry::Key::open_current_user(edition.hkcu_key);
    return key ? key->read_string(name) : std::nullopt;
  }
  // An absent file is nullopt and an empty one is "", so the two never compare equal.
  std::optional<std::string> file_content() {
    return fs::exists(file) ? std::optional(test::read_all(file)) : std::nullopt;
  }
};

// One row of the load table: what the sources hold before the load, then what the load must
// return, print and leave. Omitted expectations are checked too: without file_after there must be
// no config.json afterwards, and without language_after no readable Language in the registry.
struct LoadCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name = "";
  std::optional<std::string> registry = {};  // the key's values; nullopt: no key
  std::optional<std::string> file = {};
  std::vector<std::pair<std::string, std::string>> install = {};  // files below install/
  std::string language = {}, network_mode = {};
  std::string out = {};                            // "{install}" stands for the installation folder
  std::optional<std::string> file_after = {};      // "{same}": unchanged
  std::optional<std::string> language_after = {};  // "Language" in the registry after the load
  int loads = 1;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it a
// row would be shown as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const std::string kSaved = "[Config] Saved language: ";
// Two lines from a single load: the defaults are saved as soon as they are chosen, which is why
// the rows that end here also expect "fr" in the registry.
const std::string kDefaults =
    "[Config] Aucun config.json, creation du defaut (fr)\n[Config] Saved language: fr\n";
// A row appends the candidate's path below install/. The line is printed once a candidate exists,
// before its content proves usable, so kDefaults may follow it.
const std::string kFound = "[Config] Config bundle trouvee: {install}/";
const std::string kOtherFile = R"({"language": "de", "network_mode": "lab"})";
// Left open at the end: a row adds the quoted data and the closing brace, so kSz + "\"en\"}" gives
// {"type": "REG_SZ", "data": "en"}.
const std::string kSz = R"({"type": "REG_SZ", "data": )";

// GoogleTest builds a new fixture for each row, so no row sees the files or registry values of
// another.
class LoadConfig : public ConfigStore, public testing::WithParamInterface<LoadCase> {};

// The expected order is the registry, the config file, the first bundle candidate found, then the
// defaults. What gets written depends on the source: a registry load and the defaults go through a
// save, which updates both the file and Language; a bundle is copied to the file without touching
// the registry; a readable file changes nothing.
TEST_P(LoadConfig, TakesTheFirstUsableSourceAndWritesBack) {
  const auto& c = GetParam();
  if (c.registry) seed_registry(*c.registry);
  if (c.file) dir.write("local/UlvetraTest/config.json", *c.file);
  for (const auto& [path, content] : c.install) {
    // Puts a directory where a file is looked for. The row using it shows that a candidate which
    // exists but cannot be read ends the search: config/config.json would be usable, yet the
    // defaults are taken.
    if (content == "{folder}") {
      fs::create_directories(dir / "install" / path);
    } else {
      dir.write("install/" + path, content);
    }
  }
  // Read after the seeding and before the load, so the last check works both for rows that seed
  // the value and for rows that do not.
  auto network_mode_before = registry_value("NetworkMode");
  test::CapturedOutput output;
  AppConfig config;
  // Only the last result is kept, while the output of all the loads adds up; a row with two loads
  // therefore lists its lines twice.
  for (int i = 0; i < c.loads; ++i) config = load_config(options);
  // GoogleTest reports failures on standard output, so the capture ends before the first check.
  output.stop();

  EXPECT_EQ(config.language, c.language);
  EXPECT_EQ(config.network_mode, c.network_mode);
  std::string out = c.out;
  // The folder's path is known only at run time, hence the placeholder, which is 9 characters
  // long.
  for (size_t at; (at = out.find("{install}")) != std::string::npos;)
    out.replace(at, 9, (dir / "install").string());
  EXPECT_EQ(output.out(), out);
  EXPECT_EQ(output.err(), "");
  // "{same}" compares with the row's own input, so even a change of spacing in a file that was
  // only read would fail.
  EXPECT_EQ(file_content(), c.file_after == "{same}" ? c.file : c.file_after);
  EXPECT_EQ(registry_value("Language"), c.language_after);
  EXPECT_EQ(registry_value("NetworkMode"), network_mode_before) << "the store never writes NetworkMode";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LoadConfig,
    testing::Values(
        // The four stages of the persisted state.
        LoadCase{.name = "nothing_gives_defaults",
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        LoadCase{
            .name = "bundle_is_copied_byte_for_byte",
            .install = {{"config.json", "{\"network_mode\":\"offline\", \"language\":\"en\", \"x\": 1}\n"}},
            .language = "en",
            .network_mode = "offline",
            .out = kFound + "config.json\n[Config] Premier lancement - config bundle (en)\n",
            .file_after = "{\"network_mode\":\"offline\", \"language\":\"en\", \"x\": 1}\n"},
        LoadCase{.name = "readable_file_is_left_alone",
                 .file = kOtherFile,
                 .install = {{"config.json", R"({"language": "en"})"}},
                 .language = "de",
                 .network_mode = "lab",
                 .out = "[Config] Loaded language: de\n",
                 .file_after = "{same}"},
        LoadCase{.name = "registry_wins_and_rewrites_the_file",
                 .registry = "{\"Language\": " + kSz + "\"en\"}, \"NetworkMode\": " + kSz + "\"offline\"}}",
                 .file = kOtherFile,
                 .language = "en",
                 .network_mode = "offline",
                 .out = "[Config] Loaded from registry: language=en\n" + kSaved + "en\n",
                 .file_after = "{\n  \"language\": \"en\",\n  \"network_mode\": \"offline\"\n}",
                 .language_after = "en"},
        // The registry path.
        LoadCase{.name = "two_loads_from_registry_save_twice",
                 .registry = "{\"Language\": " + kSz + "\"en\"}, \"NetworkMode\": " + kSz + "\"offline\"}}",
                 .language = "en",
                 .network_mode = "offline",
                 .out = "[Config] Loaded from registry: language=en\n" + kSaved + "en\n" +
                        "[Config] Loaded from registry: language=en\n" + kSaved + "en\n",
                 .file_after = "{\n  \"language\": \"en\",\n  \"network_mode\": \"offline\"\n}",
                 .language_after = "en",
                 .loads = 2},
        LoadCase{.name = "registry_with_only_network_mode_is_ignored",
                 .registry = "{\"NetworkMode\": " + kSz + "\"offline\"}}",
                 .file = kOtherFile,
                 .language = "de",
                 .network_mode = "lab",
                 .out = "[Config] Loaded language: de\n",
                 .file_after = "{same}"},
        LoadCase{.name = "registry_language_of_another_type_is_absent",
                 .registry = R"({"Language": {"type": "REG_DWORD", "data": 1}})",
                 .file = kOtherFile,
                 .language = "de",
                 .network_mode = "lab",
                 .out = "[Config] Loaded language: de\n",
                 .file_after = "{same}",
                 .language_after = std::nullopt},
        LoadCase{.name = "registry_multi_string_reads_with_line_feeds",
                 .registry = R"({"Language": {"type": "REG_MULTI_SZ", "data": ["en", "fr"]},
                                 "NetworkMode": {"type": "REG_EXPAND_SZ", "data": "%MODE%"}})",
                 .language = "en\nfr",
                 .network_mode = "%MODE%",
                 .out = "[Config] Loaded from registry: language=en\nfr\n" + kSaved + "en\nfr\n",
                 .file_after = "{\n  \"language\": \"en\\nfr\",\n  \"network_mode\": \"%MODE%\"\n}",
                 .language_after = "en\nfr"},
        LoadCase{.name = "missing_network_mode_keeps_the_files",
                 .registry = "{\"Language\": " + kSz + "\"en\"}}",
                 .file = kOtherFile,
                 .language = "en",
                 .network_mode = "lab",
                 .out = "[Config] Loaded from registry: language=en\n" + kSaved + "en\n",
                 .file_after = "{\n  \"language\": \"en\",\n  \"network_mode\": \"lab\"\n}",
                 .language_after = "en"},
        LoadCase{.name = "missing_network_mode_without_readable_file_is_standard",
                 .registry = "{\"Language\": " + kSz + "\"en\"}}",
                 .file = "\xEF\xBB\xBF" + kOtherFile,
                 .language = "en",
                 .network_mode = "standard",
                 .out = "[Config] Loaded from registry: language=en\n" + kSaved + "en\n",
                 .file_after = "{\n  \"language\": \"en\",\n  \"network_mode\": \"standard\"\n}",
                 .language_after = "en"},
        // The file's reading rules.
        LoadCase{.name = "file_with_only_language_has_empty_network_mode",
                 .file = R"({"language": "en"})",
                 .language = "en",
                 .network_mode = "",
                 .out = "[Config] Loaded language: en\n",
                 .file_after = "{same}"},
        LoadCase{.name = "file_with_language_twice_is_replaced",
                 .file = R"({"language": "en", "language": "de"})",
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        LoadCase{.name = "file_with_byte_order_mark_gives_way_to_the_bundle",
                 .file = "\xEF\xBB\xBF" + kOtherFile,
                 .install = {{"config/config.json", R"({"language": "en"})"}},
                 .language = "en",
                 .network_mode = "",
                 .out = kFound + "config/config.json\n[Config] Premier lancement - config bundle (en)\n",
                 .file_after = R"({"language": "en"})"},
        LoadCase{.name = "file_with_numeric_language",
                 .file = R"({"language": 5, "network_mode": "lab"})",
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        LoadCase{.name = "file_with_null_network_mode",
                 .file = R"({"language": "de", "network_mode": null})",
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        LoadCase{.name = "file_not_utf8",
                 .file = "{\"language\": \"d\xE9\"}",
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        // The bundle candidates.
        LoadCase{
            .name = "fourth_bundle_candidate",
            .install = {{"resources/config/config.json", R"({"language": "it", "network_mode": "x"})"}},
            .language = "it",
            .network_mode = "x",
            .out = kFound + "resources/config/config.json\n[Config] Premier lancement - config bundle (it)\n",
            .file_after = R"({"language": "it", "network_mode": "x"})"},
        LoadCase{.name = "earlier_candidate_wins",
                 .install = {{"resources/config.json", R"({"language": "es"})"},
                             {"resources/config/config.json", R"({"language": "it"})"}},
                 .language = "es",
                 .network_mode = "",
                 .out = kFound + "resources/config.json\n[Config] Premier lancement - config bundle (es)\n",
                 .file_after = R"({"language": "es"})"},
        LoadCase{.name = "bundle_that_fails_to_parse_gives_defaults",
                 .install = {{"config.json", R"({"language": "en",})"}},
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kFound + "config.json\n" + kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"},
        LoadCase{.name = "bundle_path_that_is_a_folder_stops_the_search",
                 .install = {{"config.json", "{folder}"}, {"config/config.json", R"({"language": "en"})"}},
                 .language = "fr",
                 .network_mode = "standard",
                 .out = kFound + "config.json\n" + kDefaults,
                 .file_after = std::string(kDefaultFile),
                 .language_after = "fr"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each case puts something in place of a source that a plain read could wait on, never finish or
// choke on. The load must return and treat that source as giving nothing: a bad config file or
// bundle leads to saved defaults, a bad hive leaves the decision to the config file.
TEST_F(ConfigStore, CopiesThatAreNoSmallRegularFileAreUnreadable) {
  const fs::path hive = dir / "xdg/ulvetra/registry/HKEY_CURRENT_USER.json";
  // Balanced brackets, 200,000 bytes in all. A parser that recursed once per bracket without a
  // bound could exhaust the stack before it saw that the text is no object.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Still valid JSON, as spaces may follow the value, but the bytes of kOtherFile push it past
  // max_bytes. The size alone decides, and the result is the defaults and not "de".
  const std::string large = kOtherFile + std::string(settings_file_limits.max_bytes, ' ');
  struct Case {
    const char* name;
    // Returns void because ASSERT_TRUE can only be used in such a function. It runs after the
    // folders are made anew, so it can count on its target's parent folder.
    std::function<void()> prepare;
    std::string out;
    std::string file_after;
  };
  const Case cases[] = {
      {"file_is_a_fifo", [&] { ASSERT_TRUE(test::make_fifo(file)); }, kDefaults, std::string(kDefaultFile)},
      {"file_links_to_dev_zero", [&] { fs::create_symlink("/dev/zero", file); }, kDefaults,
       std::string(kDefaultFile)},
      {"file_larger_than_a_mebibyte", [&] { dir.write("local/UlvetraTest/config.json", large); }, kDefaults,
       std::string(kDefaultFile)},
      {"file_nested_100k_deep", [&] { dir.write("local/UlvetraTest/config.json", deep); }, kDefaults,
       std::string(kDefaultFile)},
      {"bundle_is_a_fifo", [&] { ASSERT_TRUE(test::make_fifo(dir / "install" / "config.json")); },
       kFound + "config.json\n" + kDefaults, std::string(kDefaultFile)},
      {"bundle_links_to_dev_zero", [&] { fs::create_symlink("/dev/zero", dir / "install" / "config.json"); },
       kFound + "config.json\n" + kDefaults, std::string(kDefaultFile)},
      // The registry cannot be opened, so the file decides and the mirror write is skipped.
      {"hive_is_a_fifo",
       [&] {
         ASSERT_TRUE(test::make_fifo(hive));
         dir.write("local/UlvetraTest/config.json", kOtherFile);
       },
       "[Config] Loaded language: de\n", kOtherFile},
      {"hive_nested_100k_deep",
       [&] {
         dir.write("xdg/ulvetra/registry/HKEY_CURRENT_USER.json", deep);
         dir.write("local/UlvetraTest/config.json", kOtherFile);
       },
       "[Config] Loaded language: de\n", kOtherFile},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, and the defaults saved by one would put "fr" in the registry,
    // which wins over the next case's file. Emptying the three folders prevents that. remove_all
    // deletes a symbolic link itself, so /dev/zero is not touched.
    for (const auto& folder : {file.parent_path(), hive.parent_path(), dir / "install"}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    c.prepare();
    test::CapturedOutput output;
    // Opening a FIFO for reading normally waits for a writer, so the load goes through run_bounded
    // and must not be reported as blocked.
    auto run = test::run_bounded(dir.path(), [&] { return load_config(options); });
    output.stop();
    EXPECT_FALSE(run.blocked) << c.name;
    std::string out = c.out;
    for (size_t at; (at = out.find("{install}")) != std::string::npos;)
      out.replace(at, 9, (dir / "install").string());
    EXPECT_EQ(output.out(), out) << c.name;
    EXPECT_EQ(output.err(), "") << c.name;
    EXPECT_EQ(file_content(), c.file_after) << c.name;
  }
}

// The base folder is expected from LOCALAPPDATA, then APPDATA, then XDG_DATA_HOME, then
// .local/share below HOME, and last the current folder. A value that is not UTF-8 is passed over
// like an unset one, and so is a relative XDG_DATA_HOME: with the first two unset and "relative"
// as the third, the file lies in home/.local/share/UlvetraTest.
TEST_F(ConfigStore, ConfigFileFollowsTheBaseFolder) {
  struct Case {
    std::optional<std::string> local, roaming, data_home, home;
    std::string folder;
  };
  const std::string d = dir.path().string();
  const Case cases[] = {
      {d + "/local", d + "/roaming", d + "/data", d + "/home", d + "/local"},
      {std::nullopt, d + "/roaming", d + "/data", d + "/home", d + "/roaming"},
      {"caf\xE9", d + "/roaming", d + "/data", d + "/home", d + "/roaming"},
      {std::nullopt, std::nullopt, d + "/data", d + "/home", d + "/data"},
      {std::nullopt, std::nullopt, "relative", d + "/home", d + "/home/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : cases) {
    // Names all four variables in each round, so neither the fixture's values nor the machine's
    // can decide a case.
    test::ScopedEnv vars{
        {"LOCALAPPDATA", c.local}, {"APPDATA", c.roaming}, {"XDG_DATA_HOME", c.data_home}, {"HOME", c.home}};
    EXPECT_EQ(config_file_path(edition), fs::path(c.folder) / "UlvetraTest" / "config.json") << c.folder;
  }
}

// APPDATA is still set by the fixture, so the defaults are saved below roaming. The member file
// points below local and is of no use here; the last check shows that local is not even created.
TEST_F(ConfigStore, WithoutLocalAppDataTheFileLivesUnderAppData) {
  test::ScopedEnv vars{{"LOCALAPPDATA", std::nullopt}};
  test::CapturedOutput output;
  load_config(options);
  output.stop();
  EXPECT_EQ(test::read_all(dir / "roaming" / "UlvetraTest" / "config.json"), kDefaultFile);
  EXPECT_FALSE(fs::exists(dir / "local"));
}

TEST_F(ConfigStore, SaveWritesTheLayoutByteForByteAndMirrorsTheLanguage) {
  struct Case {
    AppConfig config;
    std::string bytes;
  };
  const Case cases[] = {
      {{"en", "offline"}, "{\n  \"language\": \"en\",\n  \"network_mode\": \"offline\"\n}"},
      {{"", ""}, "{\n  \"language\": \"\",\n  \"network_mode\": \"\"\n}"},
      {{"q\"b\\s/\n\t\x01\x7F", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
       "{\n  \"language\": \"q\\\"b\\\\s/\\n\\t\\u0001\x7F\",\n  \"network_mode\": \"caf\xC3\xA9 "
       "\xF0\x9F\x98\x80\"\n}"},
  };
  for (const auto& c : cases) {
    test::CapturedOutput output;
    auto saved = save_config(c.config, options);
    output.stop();
    // The streamed part is evaluated only when the check fails, which is when there is an error to
    // read.
    EXPECT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test::read_all(file), c.bytes);
    EXPECT_EQ(registry_value("Language"), c.config.language);
    // The language is printed unescaped, so the third case expects a real line feed and control
    // byte inside the message.
    EXPECT_EQ(output.out(), kSaved + c.config.language + "\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"}) << "no temporary file is left";
  }
}

TEST_F(ConfigStore, SaveReplacesTheFileInsteadOfRewritingIt) {
  // Longer than its successor, 55 bytes against 45, so an overwrite in place that did not shorten
  // the file would leave a tail for the last check to find.
  const std::string old = R"({"language": "de", "network_mode": "a longer old mode"})";
  dir.write("local/UlvetraTest/config.json", old);
  // Opened before the save: the descriptor stays tied to this file even when the path comes to
  // name another one.
  int reader = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  test::CapturedOutput output;
  ASSERT_TRUE(save_config({"en", "x"}, options).has_value());
  output.stop();
  // The open file is the old one, whole: the new content went to another file renamed over it.
  std::string seen(old.size() + 10, '\0');
  // The buffer has ten bytes to spare, so a file that had grown would show as a longer text. After
  // this cut seen holds just what pread returned.
  seen.resize(static_cast<size_t>(::pread(reader, seen.data(), seen.size(), 0)));
  ::close(reader);
  EXPECT_EQ(seen, old);
  EXPECT_EQ(test::read_all(file), "{\n  \"language\": \"en\",\n  \"network_mode\": \"x\"\n}");
}

// Every load from the registry saves: copies that already hold the record stay the same files,
// so a load costs no flush to disk, while a change still replaces them.
TEST_F(ConfigStore, SavesLeaveCopiesThatAlreadyHoldTheRecordInPlace) {
  const fs::path hive = dir / "xdg" / "ulvetra" / "registry" / "HKEY_CURRENT_USER.json";
  // Gives 0 when the file cannot be examined. The two ASSERT_NE checks below exclude that value,
  // since two missing files would otherwise compare as unchanged.
  auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  test::CapturedOutput output;
  ASSERT_TRUE(save_config({"en", "standard"}, options).has_value());
  // A save that writes replaces the file by renaming, so an unchanged inode number later means
  // that no replacement took place.
  const ino_t file_before = inode(file), hive_before = inode(hive);
  ASSERT_NE(file_before, 0u);
  ASSERT_NE(hive_before, 0u);

  // Each load finds "en" in the registry and "standard" in config.json, as the store does not
  // write NetworkMode. The record it saves thus equals the one on disk, and the saved line is
  // printed although neither copy is replaced.
  EXPECT_EQ(load_config(options).language, "en");
  EXPECT_EQ(load_config(options).language, "en");
  EXPECT_EQ(inode(file), file_before);
  EXPECT_EQ(inode(hive), hive_before);

  ASSERT_TRUE(save_config({"de", "standard"}, options).has_value());
  output.stop();
  // The language is held by both copies, so changing it has to replace both. A file made while the
  // old one still exists gets another inode number, which shows the replacement.
  EXPECT_NE(inode(file), file_before);
  EXPECT_NE(inode(hive), hive_before);
  EXPECT_EQ(test::read_all(file), "{\n  \"language\": \"de\",\n  \"network_mode\": \"standard\"\n}");
  EXPECT_EQ(registry_value("Language"), "de");
  EXPECT_EQ(output.out(),
            "[Config] Saved language: en\n[Config] Loaded from registry: language=en\n"
            "[Config] Saved language: en\n[Config] Loaded from registry: language=en\n"
            "[Config] Saved language: en\n[Config] Saved language: de\n");
}

// The cases fail at different steps: creating the folder, putting the file in place and
// serialising. A failed save must return that step's text, print nothing and not create the key,
// so the registry may be written only once the file is in place.
TEST_F(ConfigStore, SaveFailuresCarryTheirTextAndLeaveTheRegistryAlone) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    AppConfig config;
    // The whole text, cause included. In "e\xFFn" the e is at index 0, so the bad byte is reported
    // at index 1.
    std::string error;
  };
  const Case cases[] = {
      {"folder_blocked_by_a_file",
       [&] { dir.write("local", "a file"); },
       {"en", "standard"},
       "Failed to create config directory: Not a directory (os error 20)"},
      {"config_file_is_a_folder",
       [&] { fs::create_directories(file); },
       {"en", "standard"},
       "Failed to write config: Is a directory (os error 21)"},
      {"not_utf8",
       [] {},
       {"e\xFFn", "standard"},
       "Failed to serialize config: invalid UTF-8 byte at index 1: 0xFF"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv vars{{"LOCALAPPDATA", (dir / "local").string()}};
    c.prepare();
    test::CapturedOutput output;
    auto saved = save_config(c.config, options);
    output.stop();
    // Ends the test on failure, since error() on the next line may be read only when there is no
    // value.
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(output.out(), "") << c.name;
    // Opens the key directly: registry_value would give nullopt for a key that had been created
    // but left empty.
    EXPECT_FALSE(registry::Key::open_current_user(edition.hkcu_key).has_value()) << c.name;
    // Takes away whatever the case left at local. The first case puts a plain file there, and the
    // second could not create its folders below that.
    fs::remove_all(dir / "local");
  }
}

// The registry copy is secondary to the file: when the hive cannot be parsed, the save still
// succeeds and prints its usual line.
TEST_F(ConfigStore, SaveSucceedsWhenTheRegistryCannotBeWritten) {
  dir.write("xdg/ulvetra/registry/HKEY_CURRENT_USER.json", "not a hive");
  test::CapturedOutput output;
  auto saved = save_config({"en", "lab"}, options);
  output.stop();
  EXPECT_TRUE(saved.has_value());
  EXPECT_EQ(output.out(), kSaved + "en\n");
  EXPECT_EQ(test::read_all(file), "{\n  \"language\": \"en\",\n  \"network_mode\": \"lab\"\n}");
  // The unreadable hive must keep its bytes; starting a new one in its place would discard what it
  // held.
  EXPECT_EQ(test::read_all(dir / "xdg/ulvetra/registry/HKEY_CURRENT_USER.json"), "not a hive");
}

}  // namespace
}  // namespace ulvetra::settings
