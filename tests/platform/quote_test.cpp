/*
 * Checks the exact text that quoted_text and quoted_path give back, surrounding quotes included,
 * for plain, escaped, control and non-ASCII input.
 */
#include <gtest/gtest.h>

#include "platform/quote.h"

namespace ulvetra {
namespace {

TEST(Quote, EscapesBackslashQuoteAndControlCharacters) {
  // The nul case passes its length, 5, because a string built from the bare literal would end at
  // "nul".
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/opt/ulvetra", R"("/opt/ulvetra")"},
      {R"(D:\Apps\X)", R"("D:\\Apps\\X")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"Données é", R"("Données é")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
  EXPECT_EQ(quoted_path(std::filesystem::path(R"(C:\a "b")")), R"("C:\\a \"b\"")");
}

}  // namespace
}  // namespace ulvetra
