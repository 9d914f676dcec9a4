/*
 * Drives registry keys stored in a JSON hive file and checks both what the key calls answer and
 * what is left on disk. The fixture points XDG_CONFIG_HOME into a temporary directory, so the hive
 * a test writes by hand is the one the key calls open. Tests either write a hive and then open it,
 * or create keys and read the file back. Concurrent writers run in forked processes, and hives
 * that could block a reader are opened through a bounded run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/fifo_bound.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ulvetra::registry {
namespace {

namespace fs = std::filesystem;

class Registry : public testing::Test {
 protected:
  // Must stay the first member: env and hive are initialised from it in declaration order, and env
  // is destroyed before it.
  test::TempDir dir;
  test::ScopedEnv env{{"XDG_CONFIG_HOME", dir.path().string()}};
  // Only the path is built here; no file exists until a test writes one or creates a key.
  fs::path hive = dir / "ulvetra" / "registry" / "HKEY_CURRENT_USER.json";

  void write_hive(std::string_view text) { dir.write("ulvetra/registry/HKEY_CURRENT_USER.json", text); }
  // A hive that does not parse is recorded as a failure and gives a default Json, so the caller's
  // comparisons still run. The error text is streamed only on failure, so error() is not called on
  // a good result.
  Json hive_json() {
    auto parsed = parse_json(test::read_all(hive));
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed.value_or(Json());
  }
};

TEST_F(Registry, ReadsEachTypeAsWindowsGivesIt) {
  write_hive(R"({
  "Software\\Ulvetra": {
    "Sz": {"type": "REG_SZ", "data": "fr"},
    "SzWithNuls": {"type": "REG_SZ", "data": "en\u0000\u0000"},
    "Expand": {"type": "REG_EXPAND_SZ", "data": "%APPDATA%\\x"},
    "Multi": {"type": "REG_MULTI_SZ", "data": ["a", "b", ""]},
    "MultiEmptyInside": {"type": "REG_MULTI_SZ", "data": ["a", "", "b"]},
    "Dword": {"type": "REG_DWORD", "data": 4294967295},
    "Qword": {"type": "REG_QWORD", "data": 4294967296},
    "Binary": {"type": "REG_BINARY", "data": "0aFf"},
    "Link": {"type": "REG_LINK", "data": "x"},
    "SzNotText": {"type": "REG_SZ", "data": 5},
    "DwordTooBig": {"type": "REG_DWORD", "data": 4294967296}
  }
})");
  struct Case {
    const char* name;
    ValueType type;
    // What read_string gives; nullopt stands for a value that exists but is not text.
    std::optional<std::string> text;
  };
  // Trailing NULs are cut from a string. A multi-string is joined with newlines and loses its
  // empty last item but not an inner one: a, b, "" gives "a\nb", while a, "", b gives "a\n\nb". An
  // unknown type, or data that does not fit its type, such as 4294967296 for a DWORD, is reported
  // as other rather than as an error.
  const Case cases[] = {
      {"Sz", ValueType::sz, "fr"},
      {"SzWithNuls", ValueType::sz, "en"},
      {"Expand", ValueType::expand_sz, "%APPDATA%\\x"},
      {"Multi", ValueType::multi_sz, "a\nb"},
      {"MultiEmptyInside", ValueType::multi_sz, "a\n\nb"},
      {"Dword", ValueType::dword, std::nullopt},
      {"Qword", ValueType::qword, std::nullopt},
      {"Binary", ValueType::binary, std::nullopt},
      {"Link", ValueType::other, std::nullopt},
      {"SzNotText", ValueType::other, std::nullopt},
      {"DwordTooBig", ValueType::other, std::nullopt},
  };
  auto key = Key::open_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value()) << key.error();
  for (const auto& c : cases) {
    auto value = key->query(c.name);
    ASSERT_TRUE(value.has_value()) << c.name << ": " << value.error();
    EXPECT_EQ(value->type, c.type) << c.name;
    EXPECT_EQ(key->read_string(c.name), c.text) << c.name;
  }
  // Dereferencing without a check is possible because the loop above has already asserted that
  // each of these names can be queried.
  EXPECT_EQ(key->query("Dword")->number, 0xFFFFFFFFu);
  EXPECT_EQ(key->query("Qword")->number, 0x100000000u);
  // Hex digits of either case are accepted: "0aFf" gives the two bytes 0x0A and 0xFF.
  EXPECT_EQ(key->query("Binary")->bytes, "\x0a\xff");
  auto missing = key->query("Missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(Registry, NamesMatchWhateverTheirLetterCase) {
  {
    // The bytes C3 89 and C3 A9 are the UTF-8 forms of É and é, so matching has to fold more than
    // ASCII. The literal is split because a hex escape takes in every hex digit after it, and the
    // d of "dition" is one.
    auto key = Key::create_current_user(
        "Software\\Ulvetra\\\xC3\x89"
        "dition");
    ASSERT_TRUE(key.has_value()) << key.error();
    ASSERT_TRUE(key->set_string("Language", "fr").has_value());
    ASSERT_TRUE(key->set_string("\xC3\x89tat", "un").has_value());
  }
  // The first key went out of scope with its block, so this lookup cannot lean on that object and
  // has to match the stored spelling.
  auto same = Key::create_current_user(
      "SOFTWARE\\ulvetra\\\xC3\xA9"
      "DITION");
  ASSERT_TRUE(same.has_value()) << same.error();
  ASSERT_TRUE(same->set_string("LANGUAGE", "en").has_value());
  ASSERT_TRUE(same->set_string("\xC3\xA9tat", "deux").has_value());

  auto read = Key::open_current_user(
      "software\\ULVETRA\\\xC3\x89"
      "dition");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->read_string("language"), "en");
  EXPECT_EQ(read->read_string("\xC3\x89TAT"), "deux");
  // One key and one value each: the first spelling stays, as on Windows.
  Json stored = hive_json();
  // The three keys are Software, Software\Ulvetra and the one below it; a second spelling stored
  // as a new key would raise the count.
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored["Software\\Ulvetra\\\xC3\x89"
                   "dition"]
                .dump(),
            "{\"Language\":{\"type\":\"REG_SZ\",\"data\":\"en\"},"
            "\"\xC3\x89tat\":{\"type\":\"REG_SZ\",\"data\":\"deux\"}}");
}

TEST_F(Registry, CreateAddsMissingParentsAndOpenFindsOnlyExistingKeys) {
  EXPECT_FALSE(Key::open_current_user("Software").has_value());  // no hive file yet
  ASSERT_TRUE(Key::create_current_user("Software\\A\\B").has_value());
  Json stored = hive_json();
  std::vector<std::string> keys;
  for (const auto& [name, values] : stored.items()) keys.push_back(name);
  // The names are compared in stored order, which puts a parent ahead of its child.
  EXPECT_EQ(keys, (std::vector<std::string>{"Software", "Software\\A", "Software\\A\\B"}));
  EXPECT_TRUE(Key::open_current_user("software\\a").has_value());
  auto missing = Key::open_current_user("Software\\C");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(Registry, KeyOpenedForReadingRefusesWritesAndAClosedKeyAnswersNothing) {
  ASSERT_TRUE(Key::create_current_user("Software\\Ulvetra")->set_string("Language", "fr").has_value());
  auto key = Key::open_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value());
  // A key from open_current_user is read-only. The refusal must also leave the value alone, which
  // the read after it confirms.
  auto refused = key->set_string("Language", "en");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_EQ(key->read_string("Language"), "fr");
  key->close();
  // After close() the read gives nullopt, just as for a value that has no text, and no error is
  // raised.
  EXPECT_EQ(key->read_string("Language"), std::nullopt);
}

TEST_F(Registry, WritingKeepsValuesItDoesNotUnderstand) {
  // Neither value can be read as a known type: Link has an unknown type with an array as data, and
  // Odd is not even an object.
  write_hive(R"({"K": {"Link": {"type": "REG_LINK", "data": [1, 2]}, "Odd": 7}})");
  auto key = Key::create_current_user("K");
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_TRUE(key->set_string("New", "v").has_value());
  EXPECT_EQ(hive_json().dump(),
            R"({"K":{"Link":{"type":"REG_LINK","data":[1,2]},"Odd":7,"New":{"type":"REG_SZ","data":"v"}}})");
}

TEST_F(Registry, UnreadableHiveCannotBeOpenedAndIsLeftAlone) {
  // Besides broken JSON these are a byte order mark, a byte that is not valid UTF-8, a root or key
  // that is no object, a key given twice, and nesting 100000 deep. The last kind has to be refused
  // by a depth limit, since a parser recursing that far could run out of stack.
  const std::string hives[] = {
      "not json",
      "\xEF\xBB\xBF{}",
      "{\"K\": {\"V\": {\"type\": \"REG_SZ\", \"data\": \"caf\xE9\"}}}",
      "[]",
      R"({"K": "not a key"})",
      R"({"K": {}, "K": {}})",
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"K\": {\"V\": {\"type\": \"REG_LINK\", \"data\": " + std::string(100000, '[') +
          std::string(100000, ']') + "}}}",
  };
  for (const auto& text : hives) {
    write_hive(text);
    EXPECT_FALSE(Key::open_current_user("K").has_value()) << text;
    EXPECT_FALSE(Key::create_current_user("K").has_value()) << text;
    // Creating a key may write the hive, so the file is compared byte for byte after both calls
    // have failed.
    EXPECT_EQ(test::read_all(hive), text);
  }
}

TEST_F(Registry, WritesReplaceTheHiveWhole) {
  auto key = Key::create_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->set_string("Language", "fr").has_value());
  std::string before = test::read_all(hive);
  // The open descriptor stays tied to the old file even after its name points to another one. Had
  // the hive been rewritten in place, the read below would show the new bytes.
  int reader = ::open(hive.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(key->set_string("Language", std::string(10000, 'x')).has_value());
  // The old file is untouched: the new one was renamed over it.
  std::string old(before.size() + 100, '\0');
  // The buffer is 100 bytes longer than the old text, so growth of the old file would show up in
  // the comparison.
  ssize_t n = ::pread(reader, old.data(), old.size(), 0);
  ::close(reader);
  EXPECT_EQ(old.substr(0, static_cast<size_t>(n)), before);
  EXPECT_EQ(key->read_string("Language"), std::string(10000, 'x'));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(hive.parent_path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  // Nothing but the hive and its lock file may remain, so a temporary file left behind by a write
  // fails here.
  EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.json", "HKEY_CURRENT_USER.json.lock"}));
}

TEST_F(Registry, TwoWriterProcessesAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValuesEach = 80;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs neither the remaining test code nor the fixture's
    // destructors, which belong to the parent.
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        // Each write opens its own key, as two hosts would.
        auto key = Key::create_current_user("Software\\Ulvetra");
        if (!key ||
            !key->set_string("w" + std::to_string(writer) + "-" + std::to_string(i), std::to_string(i)))
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Both children are reaped before the hive is read, so the checks below see the finished file.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto key = Key::open_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value()) << key.error();
  for (int writer = 0; writer < kWriters; ++writer)
    for (int i = 0; i < kValuesEach; ++i)
      EXPECT_EQ(key->read_string("w" + std::to_string(writer) + "-" + std::to_string(i)), std::to_string(i));
  // Two writers with 80 values each must leave 160. A writer that saved a hive read before the
  // other's last write would drop values and lower the count.
  EXPECT_EQ(hive_json()["Software\\Ulvetra"].size(), static_cast<size_t>(kWriters * kValuesEach));
}

TEST_F(Registry, HiveThatIsNoSmallRegularFileCannotBeOpened) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  // /dev/zero has no end, so reading it to the end would never finish. The last hive is valid
  // JSON, 9 characters followed by max_bytes newlines, so its size alone can be the reason for
  // refusal.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_TRUE(test::make_fifo(hive)); }, "Invalid argument (os error 22)"},
      {"link_to_dev_zero", [&] { fs::create_symlink("/dev/zero", hive); }, "Invalid argument (os error 22)"},
      {"larger_than_a_mebibyte",
       [&] { write_hive("{\"K\": {}}" + std::string(settings_file_limits.max_bytes, '\n')); },
       "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    fs::create_directories(hive.parent_path());
    c.prepare();
    // Opening a fifo for reading normally waits for a writer, so the calls run under a bound and a
    // hang is reported through blocked.
    auto run = test::run_bounded(dir.path(), [] {
      auto opened = Key::open_current_user("K");
      auto created = Key::create_current_user("K");
      return std::pair(opened ? "opened" : opened.error(), created ? "created" : created.error());
    });
    EXPECT_FALSE(run.blocked) << c.name;
    const std::string error = "registry hive " + hive.string() + " unreadable: " + c.error;
    EXPECT_EQ(run.result.first, error) << c.name;
    EXPECT_EQ(run.result.second, error) << c.name;
    // Removes the link itself and not /dev/zero, and clears the path for the next case.
    fs::remove(hive);
  }
}

TEST_F(Registry, HostWritesTheLayoutOfItsDocumentation) {
  auto key = Key::create_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_TRUE(key->set_string("Language", "fr").has_value());
  // Compared as raw text because parsing would hide the indentation, the empty parent key and the
  // final newline.
  EXPECT_EQ(test::read_all(hive), R"({
  "Software": {},
  "Software\\Ulvetra": {
    "Language": {
      "type": "REG_SZ",
      "data": "fr"
    }
  }
}
)");
}

TEST_F(Registry, RewriteKeepsEveryOtherValueAsItWasWritten) {
  // Nested as deep as the reader allows, counting the hive and its key.
  std::string deep =
      parse_json(std::string(json_max_depth - 3, '[') + std::string(json_max_depth - 3, ']'))->dump(2);
  // dump(2) indents from column zero, so six spaces are added after each newline to match the
  // place of "data" in the hive. Stepping by 7 passes the newline and those six spaces.
  for (size_t at = 0; (at = deep.find('\n', at)) != std::string::npos; at += 7)
    deep.replace(at, 1, "\n      ");
  // These numbers would change if they were converted and printed again: 1180591620717411303424 is
  // 2^70 and does not fit 64 bits, and 1.50, 1E3 and -0 would lose their spelling.
  const std::string other = R"("Other": {
    "Big": {
      "type": "REG_QWORD",
      "data": 1180591620717411303424
    },
    "Zero": {
      "type": "REG_DWORD",
      "data": -0
    },
    "Numbers": [
      1.50,
      1E3,
      -1180591620717411303424,
      0.1,
      18446744073709551615
    ],
    "Deep": {
      "type": "REG_LINK",
      "data": )" + deep + R"(
    }
  })";
  write_hive("{\n  " + other + ",\n  \"Software\": {},\n  \"Software\\\\Ulvetra\": {}\n}\n");
  auto key = Key::create_current_user("Software\\Ulvetra");
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_TRUE(key->set_string("Language", "en").has_value());
  EXPECT_EQ(test::read_all(hive), "{\n  " + other + R"(,
  "Software": {},
  "Software\\Ulvetra": {
    "Language": {
      "type": "REG_SZ",
      "data": "en"
    }
  }
}
)");
  auto others = Key::open_current_user("Other");
  ASSERT_TRUE(others.has_value()) << others.error();
  // A QWORD beyond 64 bits is kept in the file but read as other, while -0 is read as a DWORD of
  // value 0.
  EXPECT_EQ(others->query("Big")->type, ValueType::other);
  auto zero = others->query("Zero");
  ASSERT_TRUE(zero.has_value()) << zero.error();
  EXPECT_EQ(zero->type, ValueType::dword);
  EXPECT_EQ(zero->number, 0u);
}

TEST(HivePath, FollowsXdgConfigHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> path;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset and gives way to .config under HOME; with
  // neither variable there is no path at all.
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/ulvetra/registry/HKEY_CURRENT_USER.json"},
      {std::nullopt, "/home/u", "/home/u/.config/ulvetra/registry/HKEY_CURRENT_USER.json"},
      {"", "/home/u", "/home/u/.config/ulvetra/registry/HKEY_CURRENT_USER.json"},
      {"relative/conf", "/home/u", "/home/u/.config/ulvetra/registry/HKEY_CURRENT_USER.json"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
    auto path = current_user_hive_path();
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.xdg.value_or("(unset)");
  }
}

}  // namespace
}  // namespace ulvetra::registry
