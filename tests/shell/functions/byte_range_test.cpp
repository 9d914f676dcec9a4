/*
 * Runs choose_range over a table of Range headers and file sizes, then hands each choice to
 * content_range for the matching text. A choice is a part, the whole file, or unsatisfiable. A
 * well-formed range that selects no byte is unsatisfiable, while a header that is malformed, lists
 * several ranges or uses another unit falls back to the whole.
 */
#include "shell/functions/byte_range.h"

#include <gtest/gtest.h>

namespace ulvetra::shell::functions {
namespace {

using Kind = RangeChoice::Kind;

TEST(ByteRange, ReadsOneRangeAndServesAnythingElseWhole) {
  struct Case {
    const char* header;
    uintmax_t size;
    Kind kind;
    uintmax_t first;
    uintmax_t length;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, Kind::part, 0, 100, "bytes 0-99/1000"},
      {"bytes=100-", 1000, Kind::part, 100, 900, "bytes 100-999/1000"},
      {"bytes=-50", 1000, Kind::part, 950, 50, "bytes 950-999/1000"},
      {"bytes=-5000", 1000, Kind::part, 0, 1000, "bytes 0-999/1000"},
      {"bytes=990-5000", 1000, Kind::part, 990, 10, "bytes 990-999/1000"},
      {" bytes= 5 - 5 ", 1000, Kind::part, 5, 1, "bytes 5-5/1000"},
      {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0, "bytes */0"},
      {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
      {"", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=9-3", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=a-b", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=+1-2", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=99999999999999999999999-", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"items=0-1", 1000, Kind::whole, 0, 0, "bytes */1000"},
      {"bytes=-", 1000, Kind::whole, 0, 0, "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const RangeChoice choice = choose_range(c.header, c.size);
    EXPECT_EQ(choice.kind, c.kind);
    // Only a part has its first and length compared; the zeros in the other rows are filler.
    if (c.kind == Kind::part) {
      EXPECT_EQ(choice.first, c.first);
      EXPECT_EQ(choice.length, c.length);
    }
    // The last byte is first + length - 1: for bytes=-50 of 1000 that is 950 + 50 - 1 = 999. Both
    // other kinds give the star form.
    EXPECT_EQ(content_range(choice, c.size), c.content_range);
  }
}

}  // namespace
}  // namespace ulvetra::shell::functions
