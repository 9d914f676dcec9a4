/*
 * Checks three platform helpers against fixed inputs: the UTF-8 validator, the environment lookup
 * and the text of system errors. The first two share a rule: a variable whose value is not valid
 * UTF-8 is expected to read as if it were not set. The environment test sets up its own variables,
 * so it does not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/utf8.h"
#include "support/scoped_env.h"

namespace ulvetra {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  struct Case {
    const char* name;
    // A std::string and not a C string, so that a case can hold a NUL: the explicit length 3 keeps
    // the b after it.
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii_with_nul", std::string("a\0b", 3), true},
      {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"largest_code_point", "\xF4\x8F\xBF\xBF", true},
      {"above_largest", "\xF4\x90\x80\x80", false},
      {"overlong_slash", "\xC0\xAF", false},
      {"overlong_three_bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"lone_continuation", "\x80", false},
      {"truncated_at_end", "ok\xE2\x82", false},
      {"bad_continuation", "\xC3\x28", false},
      {"latin1_byte", "caf\xE9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
  // Long ASCII runs are taken eight bytes at a time: a fault at any place in or after one shows.
  for (size_t at = 0; at < 24; ++at) {
    std::string text(24, 'x');
    text.insert(at, "\xE2\x82\xAC");
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    // The inserted character takes three bytes from at, so at + 2 is its last one; an ASCII letter
    // there leaves the sequence cut short.
    text[at + 2] = 'x';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
  }
}

TEST(EnvVar, GivesOnlySetValidUtf8Values) {
  test::ScopedEnv env{{"ULVETRA_TEST_SET", "C:\\Users\\\xC3\xA9lise"},
                      {"ULVETRA_TEST_EMPTY", ""},
                      {"ULVETRA_TEST_LATIN1", "\xE9t\xE9"},
                      {"ULVETRA_TEST_UNSET", std::nullopt}};
  EXPECT_EQ(env_var("ULVETRA_TEST_SET"), "C:\\Users\\\xC3\xA9lise");
  EXPECT_EQ(env_var("ULVETRA_TEST_EMPTY"), "");
  EXPECT_EQ(env_var("ULVETRA_TEST_LATIN1"), std::nullopt);
  EXPECT_EQ(env_var("ULVETRA_TEST_UNSET"), std::nullopt);
}

TEST(SystemErrorText, IsTheMessageAndTheCode) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  // Set by hand in place of a failing call; nothing that could change errno may come before the
  // next line.
  errno = EISDIR;
  EXPECT_EQ(last_system_error_text(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ulvetra
