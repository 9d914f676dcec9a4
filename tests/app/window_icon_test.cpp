#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace ulvetra::app {
namespace {

TEST(WindowIcon, TheMarkInWhiteOnABlueTileWithTransparentCorners) {
  const auto icon = window_icon();
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 198);
  ASSERT_EQ(icon.rgba.size(), 256U * 198U * 4U);
  auto pixel = [&](int x, int y) {
    const unsigned char* p = &icon.rgba[(static_cast<size_t>(y) * icon.width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  struct Case {
    int x, y;
    std::array<int, 4> rgba;
  };
  const Case cases[] = {
      {0, 0, {0x1E, 0x3A, 0x8A, 0}},       // outside the rounded corner
      {255, 197, {0x1E, 0x3A, 0x8A, 0}},   // the opposite corner
      {128, 60, {0x1E, 0x3A, 0x8A, 255}},  // between the two strokes
      {94, 80, {255, 255, 255, 255}},      // the left stroke
      {128, 125, {255, 255, 255, 255}},    // the bottom of the bowl
      {10, 99, {0x1E, 0x3A, 0x8A, 255}},   // the tile's left edge
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.rgba) << c.x << "," << c.y;
}

}  // namespace
}  // namespace ulvetra::app
