#include "shell/functions/page_bounds.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ulvetra::shell::functions {
namespace {

TEST(PendingCalls, RefusesBeyondTheCountOrTheBytesAndTakesCallsAgainOnceAnswered) {
  auto pending = std::make_shared<PendingCalls>(3, 100);
  const std::string refusal = too_many_pending_calls(3, 100);
  EXPECT_EQ(refusal,
            "too many host calls waiting: a page may have at most 3 calls and 100 bytes of calls "
            "waiting for an answer");

  // A lone call larger than the byte bound goes through; nothing else while it waits.
  auto big = PendingCalls::admit(pending, 1000);
  ASSERT_TRUE(big);
  auto second = PendingCalls::admit(pending, 1);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), refusal);
  (*big)->release();
  (*big)->release();  // once only
  EXPECT_EQ(pending->calls(), 0u);
  EXPECT_EQ(pending->bytes(), 0u);

  // Bytes: 60 + 40 fit, one byte more does not.
  auto a = PendingCalls::admit(pending, 60);
  auto b = PendingCalls::admit(pending, 40);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(PendingCalls::admit(pending, 1));
  // Count: three small calls, not four.
  b->reset();  // a ticket destroyed gives its share back too
  auto c = PendingCalls::admit(pending, 0);
  auto d = PendingCalls::admit(pending, 0);
  ASSERT_TRUE(c && d);
  EXPECT_FALSE(PendingCalls::admit(pending, 0));
  EXPECT_EQ(pending->calls(), 3u);
  EXPECT_EQ(pending->bytes(), 60u);
}

TEST(PendingCalls, CountsRightWhenCallsAreAnsweredOnOtherThreads) {
  auto pending = std::make_shared<PendingCalls>(10000, 1 << 30);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto ticket = PendingCalls::admit(pending, 10);
        ASSERT_TRUE(ticket);
        std::thread([held = *ticket] { held->release(); }).join();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pending->calls(), 0u);
  EXPECT_EQ(pending->bytes(), 0u);
}

TEST(DialogText, IsCutOnACharacterBoundaryAtItsBytesOrLines) {
  struct Case {
    std::string text;
    size_t max_bytes;
    size_t max_lines;
    std::string shown;
  };
  const std::string many_lines = "1\n2\n3\n4\n5";
  const Case cases[] = {
      {"Analyse terminée", 100, 10, "Analyse terminée"},
      {"", 100, 10, ""},
      {"abcdef", 4, 10, "abcd…"},
      {"abcé", 4, 10, "abc…"},  // é is two bytes: not cut in half
      {"ab😀", 5, 10, "ab…"},
      {many_lines, 100, 3, "1\n2\n3…"},
      {many_lines, 100, 5, many_lines},
      {std::string("a\0b", 3), 100, 10,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bounded_dialog_text(c.text, c.max_bytes, c.max_lines), c.shown);
  }
  // The defaults: 3 MiB of text shows as 8 KiB.
  const std::string huge(3 << 20, 'x');
  EXPECT_EQ(bounded_dialog_text(huge).size(), max_dialog_text_bytes + 3);
}

}  // namespace
}  // namespace ulvetra::shell::functions
