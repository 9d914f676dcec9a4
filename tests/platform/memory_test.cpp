/*
 * Checks the page arithmetic first on made-up addresses, then on real memory. `whole_pages` rounds
 * a span's start up and its end down; the second test uses that result to find which bytes
 * `discard_pages` may have changed and which must survive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/memory.h"

namespace ulvetra {
namespace {

TEST(Memory, OnlyPagesTheSpanWhollyCoversAreInIt) {
  constexpr std::size_t page = 4096;
  struct Case {
    const char* name;
    std::uintptr_t start;
    std::size_t size;
    std::uintptr_t first;
    std::size_t count;
  };
  // `cut_at_both_ends` runs from 8208 to 20496; rounding inwards gives 12288 to 20480, two pages.
  // In `inside_one_page` the rounded start, 12288, lies past the rounded end, 8192, and the count
  // must still be 0.
  const Case cases[] = {
      {"aligned_whole", 8192, 8192, 8192, 2},
      {"cut_at_both_ends", 8192 + 16, 3 * page, 12288, 2},
      {"one_byte_short_of_a_page", 8192, page - 1, 0, 0},
      {"inside_one_page", 8192 + 1, 100, 0, 0},
      {"across_one_boundary_only", 8192 + 100, page, 0, 0},
      {"empty", 8192, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const PageSpan got = whole_pages(reinterpret_cast<const void*>(c.start), c.size, page);
    EXPECT_EQ(got.count, c.count) << c.name;
    // An empty result has no meaningful first page.
    if (c.count > 0) {
      EXPECT_EQ(got.first, c.first) << c.name;
    }
  }
}

TEST(Memory, DiscardedPagesKeepTheBytesAroundThem) {
  const std::size_t page = page_size();
  const std::size_t size = 64 * page;
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), 'x', size);
  // A span that starts and ends inside pages: the bytes of those two pages outside it stay.
  char* from = buffer.get() + page + 10;
  const std::size_t length = 40 * page;
  discard_pages(from, length);
  const PageSpan pages = whole_pages(from, length, page);
  ASSERT_GT(pages.count, 0u);
  char* inside = reinterpret_cast<char*>(pages.first);
  for (char* p = buffer.get(); p < inside; ++p) ASSERT_EQ(*p, 'x') << p - buffer.get();
  for (char* p = inside + pages.count * page; p < buffer.get() + size; ++p) ASSERT_EQ(*p, 'x') << p - buffer.get();
#ifndef _WIN32
  // Linux frees them at once: they read as zeros.
  for (char* p = inside; p < inside + pages.count * page; p += 512) ASSERT_EQ(*p, '\0') << p - buffer.get();
#endif
}

}  // namespace
}  // namespace ulvetra
