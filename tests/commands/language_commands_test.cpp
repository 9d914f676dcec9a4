/*
 * Checks that the language commands store a choice in the user's config file, read it back from
 * there and report a failed save. The fixture points the profile variables at a temporary folder
 * before any command runs, so a developer's own settings are neither read nor changed.
 */
#include <gtest/gtest.h>

#include "command_harness.h"
#include "support/capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ulvetra::test {
namespace {

// A user profile of its own: the data folder, the registry mirror and an empty install folder.
struct LanguageFixture {
  // Declared first because the environment values and the install path are built from it, and
  // members are initialised in declaration order.
  TempDir dir;
  ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()},
                {"APPDATA", std::nullopt},
                {"XDG_CONFIG_HOME", (dir / "config").string()}};
  // The config keeps a pointer to this member, so a copied fixture would still point into the
  // original.
  settings::EditionManifest edition = settings::default_edition();
  CommandHarness harness;

  LanguageFixture() {
    std::filesystem::create_directories(dir / "install");
    harness.context.config = {.edition = &edition, .bundle_dir = dir / "install"};
  }
};

TEST(LanguageCommands, StoresAnyTextAndReadsItBackOnTheNextCall) {
  LanguageFixture f;
  // The text is not checked against a list of languages: even an empty string is stored and
  // answered as it is.
  for (const std::string language : {"de", "", "fr-CA ü"}) {
    CapturedOutput output;
    auto stored = f.harness.call("set_app_language", {{"language", language}});
    output.stop();
    EXPECT_EQ(stored, resolved(to_compact_json(Json(language)))) << language;
    EXPECT_TRUE(output.out().starts_with("[Command] set_app_language: " + language + "\n")) << output.out();
    EXPECT_EQ(f.harness.call("get_app_language"), resolved(to_compact_json(Json(language)))) << language;
  }
  // The last language stored must be in the file as plain UTF-8, not as an escape sequence.
  auto file = read_all(f.dir / "local" / "Ulvetra" / "config.json");
  EXPECT_NE(file.find("fr-CA ü"), std::string::npos) << file;
}

TEST(LanguageCommands, ReadingTheLanguageLogsNoCommandLine) {
  LanguageFixture f;
  CapturedOutput output;
  auto language = f.harness.call("get_app_language");
  output.stop();
  // With nothing stored in the fresh profile, the answer is the default "fr".
  EXPECT_EQ(language, resolved(R"("fr")"));
  EXPECT_EQ(output.out().find("[Command]"), std::string::npos) << output.out();
}

TEST(LanguageCommands, AFailedSaveRejectsWithTheStoresText) {
  LanguageFixture f;
  // A regular file named "local" makes it impossible to create the data folder below it.
  f.dir.write("local", "a file where the data folder should be");
  auto answer = f.harness.call("set_app_language", {{"language", "de"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with("Failed to create config directory: "))
      << answer;
}

}  // namespace
}  // namespace ulvetra::test
