/*
 * Checks how an edition manifest becomes an EditionManifest and what is then done with it. The
 * tests follow the data: text through parse_edition_manifest, a file through load_edition_profile,
 * the shared value behind current_edition, and the JSON that the edition commands build from a
 * profile. The loader cases share one temporary directory and run in table order, since a row
 * starts from what the row before left there. The current_edition test works in a forked child and
 * reports by exit status.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "platform/fifo_bound.h"
#include "platform/fs.h"
#include "settings/edition_profile.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace ulvetra::settings {
namespace {

namespace fs = std::filesystem;

// Joins the members so that one comparison covers them all; an empty member shows as two bars in a
// row, an empty family as a bar at the end.
std::string fields(const EditionManifest& m) {
  return m.id + "|" + m.display_name + "|" + m.short_name + "|" + m.backend_name + "|" + m.appdata_subdir +
         "|" + m.hkcu_key + "|" + m.install_dir + "|" + m.family;
}

TEST(ParseEditionManifest, DecodesRequiredDefaultedAndRejectedMembers) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the fields joined by '|', or "error: " and the text
  };
  const Case cases[] = {
      {"full",
       R"({"id": "castivo", "display_name": "Castivo", "short_name": "C", "backend_name": "castivo_backend",
           "appdata_subdir": "Castivo", "hkcu_key": "Software\\Castivo", "install_dir": "CastivoDir",
           "family": "vertical"})",
       "castivo|Castivo|C|castivo_backend|Castivo|Software\\Castivo|CastivoDir|vertical"},
      {"minimal", R"({"id": "brelvan", "display_name": "Brelvan"})",
       "brelvan|Brelvan||ulvetra_backend|Ulvetra|Software\\Ulvetra|Ulvetra|"},
      {"extra_keys", R"({"extra": [1, {"x": null}], "id": "", "display_name": "D", "accent": 5})",
       "|D||ulvetra_backend|Ulvetra|Software\\Ulvetra|Ulvetra|"},
      {"no_display_name", R"({"id": "brelvan"})", "error: missing field `display_name`"},
      {"no_id", R"({"display_name": "Brelvan"})", "error: missing field `id`"},
      {"null_family", R"({"id": "a", "display_name": "A", "family": null})",
       "error: invalid type: null, expected a string"},
      {"number_id", R"({"id": 7, "display_name": "A"})",
       "error: invalid type: integer `7`, expected a string"},
      {"not_an_object", R"(["id"])", "error: invalid type: sequence, expected struct EditionManifest"},
      {"byte_order_mark", "\xEF\xBB\xBF{\"id\": \"a\", \"display_name\": \"A\"}",
       "error: expected value at line 1 column 1"},
      {"key_twice", "{\"id\": \"a\",\n \"display_name\": \"A\",\n \"id\": \"b\"}",
       "error: duplicate field `id` at line 3 column 5"},
      {"trailing_text", R"({"id": "a", "display_name": "A"},)",
       "error: syntax error while parsing value - unexpected ','; expected end of input at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_edition_manifest(c.text);
    EXPECT_EQ(parsed ? fields(*parsed) : "error: " + parsed.error(), c.expected) << c.name;
  }
}

TEST(LoadEditionProfile, FallsBackToTheDefaultWithItsLineOnItsStream) {
  test::TempDir dir;
  const std::string manifest = (dir / "edition_manifest.json").string();
  struct Case {
    const char* name;
    // Changes the shared directory just before its row's load. Order matters: absent needs a
    // directory that valid has not written to yet.
    std::function<void()> prepare;
    bool exe_dir_known;
    std::string id;
    std::string out, err;
  };
  const std::string not_found =
      "[Edition] edition_manifest.json introuvable, fallback sur Ulvetra par defaut\n";
  const Case cases[] = {
      {"exe_dir_unknown", [] {}, false, "ulvetra", "", not_found},
      {"absent", [] {}, true, "ulvetra", "", not_found},
      {"valid", [&] { dir.write("edition_manifest.json", R"({"id": "gravik", "display_name": "Gravik"})"); },
       true, "gravik", "[Edition] Profil charge : Gravik (gravik)\n", ""},
      {"not_utf8", [&] { dir.write("edition_manifest.json", "{\"id\": \"gr\xE9vik\"}"); }, true, "ulvetra",
       "",
       "[Edition] Lecture " + manifest +
           " impossible : stream did not contain valid UTF-8, fallback Ulvetra\n"},
      {"folder",
       [&] {
         fs::remove(manifest);
         fs::create_directory(manifest);
       },
       true, "ulvetra", "",
       "[Edition] Lecture " + manifest + " impossible : Is a directory (os error 21), fallback Ulvetra\n"},
      {"invalid",
       [&] {
         fs::remove(manifest);
         dir.write("edition_manifest.json", R"({"id": "gravik"})");
       },
       true, "ulvetra", "",
       "[Edition] Parsing JSON echoue : missing field `display_name`, fallback Ulvetra\n"},
      {"fifo",
       [&] {
         fs::remove(manifest);
         ASSERT_TRUE(test::make_fifo(manifest));
       },
       true, "ulvetra", "",
       "[Edition] Lecture " + manifest + " impossible : Invalid argument (os error 22), fallback Ulvetra\n"},
      {"link_to_dev_zero",
       [&] {
         fs::remove(manifest);
         // The device yields zero bytes without end, so a loader that read until end of file would
         // not finish.
         fs::create_symlink("/dev/zero", manifest);
       },
       true, "ulvetra", "",
       "[Edition] Lecture " + manifest + " impossible : Invalid argument (os error 22), fallback Ulvetra\n"},
      {"larger_than_a_mebibyte",
       [&] {
         // This deletes the link and not its target; without it the write would follow the link to
         // the device and leave no large file.
         fs::remove(manifest);
         // Spaces after the object are valid JSON, so size is the one reason to refuse it: the
         // object's 42 characters put the file 42 bytes over max_bytes.
         dir.write("edition_manifest.json", R"({"id": "gravik", "display_name": "Gravik"})" +
                                                std::string(settings_file_limits.max_bytes, ' '));
       },
       true, "ulvetra", "",
       "[Edition] Lecture " + manifest + " impossible : File too large (os error 27), fallback Ulvetra\n"},
      {"nested_100k_deep",
       [&] {
         // The text before the brackets is 48 characters, so bracket n stands at column 48 + n.
         // The object itself is level 1, which makes bracket 512 level 513, the first past the
         // limit, at column 560.
         dir.write("edition_manifest.json", R"({"id": "gravik", "display_name": "Gravik", "x": )" +
                                                std::string(100000, '[') + std::string(100000, ']') + "}");
       },
       true, "ulvetra", "",
       "[Edition] Parsing JSON echoue : nesting deeper than 512 levels at line 1 column 560, fallback "
       "Ulvetra\n"},
  };
  for (const auto& c : cases) {
    c.prepare();
    test::CapturedOutput output;
    // Opening a FIFO for reading normally waits for a writer, so the load runs under a bound and
    // blocked tells whether it got stuck.
    auto run = test::run_bounded(dir.path(), [&] {
      return load_edition_profile(c.exe_dir_known ? std::optional(dir.path()) : std::nullopt);
    });
    const EditionManifest& profile = run.result;
    EXPECT_FALSE(run.blocked) << c.name;
    EXPECT_EQ(profile.id, c.id) << c.name;
    EXPECT_EQ(output.out(), c.out) << c.name;
    EXPECT_EQ(output.err(), c.err) << c.name;
    if (c.id == "ulvetra") {
      EXPECT_EQ(fields(profile), fields(default_edition())) << c.name;
    }
  }
  // The loop compares fallbacks with default_edition itself, so its content is pinned here against
  // literal text.
  EXPECT_EQ(fields(default_edition()),
            "ulvetra|Ulvetra|Ulvetra|ulvetra_backend|Ulvetra|Software\\Ulvetra|Ulvetra|generalist");
}

TEST(CurrentEdition, LoadsOnceWhileThreadsWaitForIt) {
  // A fresh process, so that this is the first use whatever ran before.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit: returning would carry on the test run in a second process.
  // Its verdict travels as the exit status, because a failed EXPECT would be recorded in the
  // child's memory, out of the parent's sight.
  if (pid == 0) {
    test::CapturedOutput output;
    std::vector<const EditionManifest*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &current_edition(); });
    for (auto& t : threads) t.join();
    const EditionManifest* again = &current_edition();
    // Addresses are compared, not contents: two loads giving equal profiles would still fail.
    bool same = std::all_of(seen.begin(), seen.end(), [&](auto* p) { return p == again; });
    // No manifest lies beside the test program: one fallback line, once.
    bool one_line =
        output.err() == "[Edition] edition_manifest.json introuvable, fallback sur Ulvetra par defaut\n" &&
        output.out().empty();
    ::_exit(same && one_line && again->id == "ulvetra" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(EditionCommands, DescribeTheCatalogueAndTheEditionInForce) {
  struct Case {
    const char* name;
    EditionManifest profile;
    const char* info;
    // Index of the catalogue row to be marked current, counted from 0, so -1 expects false in
    // every row.
    int current_row;  // -1: none
  };
  // Parsed from the two required members, so its family is empty. The info reports that empty
  // family and the accent #0F3474, while the catalogue row for the same id keeps vertical and
  // #A0522D.
  EditionManifest brelvan = *parse_edition_manifest(R"({"id": "brelvan", "display_name": "Brelvan"})");
  EditionManifest upper = default_edition();
  // Ids are matched with case: this one finds no catalogue row, yet current_edition_info still
  // calls it current.
  upper.id = "ULVETRA";
  const Case cases[] = {
      {"default", default_edition(),
       R"({"id":"ulvetra","display_name":"Ulvetra","family":"generalist","accent_color_hex":"#0F3474","is_current":true})",
       0},
      {"minimal_brelvan", brelvan,
       R"({"id":"brelvan","display_name":"Brelvan","family":"","accent_color_hex":"#0F3474","is_current":true})",
       2},
      {"other_case", upper,
       R"({"id":"ULVETRA","display_name":"Ulvetra","family":"generalist","accent_color_hex":"#0F3474","is_current":true})",
       -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(current_edition_info(c.profile)), c.info) << c.name;
    Json list = list_known_editions(c.profile);
    ASSERT_EQ(list.size(), 7u) << c.name;
    for (int row = 0; row < 7; ++row)
      EXPECT_EQ(list[row]["is_current"], row == c.current_row) << c.name << row;
  }
  EXPECT_EQ(
      to_compact_json(list_known_editions(brelvan)),
      R"([{"id":"ulvetra","display_name":"Ulvetra","family":"generalist","accent_color_hex":"#0F3474","is_current":false},)"
      R"({"id":"ulvetra_essential","display_name":"Ulvetra Essential","family":"free","accent_color_hex":"#3B6BC7","is_current":false},)"
      R"({"id":"brelvan","display_name":"Brelvan","family":"vertical","accent_color_hex":"#A0522D","is_current":true},)"
      R"({"id":"castivo","display_name":"Castivo","family":"vertical","accent_color_hex":"#2C3E50","is_current":false},)"
      R"({"id":"dornelia","display_name":"Dornelia","family":"vertical","accent_color_hex":"#2D5F3F","is_current":false},)"
      R"({"id":"fennova","display_name":"Fennova","family":"vertical","accent_color_hex":"#16A085","is_current":false},)"
      R"({"id":"gravik","display_name":"Gravik","family":"vertical","accent_color_hex":"#7C1F2E","is_current":false}])");
}

// The refusal does not depend on the id: another edition, the default one and an empty string get
// the same error.
TEST(EditionCommands, SwitchingIsRefused) {
  for (const char* id : {"brelvan", "ulvetra", ""}) {
    auto result = switch_edition(id);
    ASSERT_FALSE(result.has_value()) << id;
    EXPECT_EQ(result.error(), "switch_edition non disponible en mode release");
  }
}

}  // namespace
}  // namespace ulvetra::settings
