#include "app/window_icon.h"

#include <algorithm>
#include <cmath>

namespace ulvetra::app {

namespace {

// Signed distance to a rounded rectangle centred at the origin.
double rounded_box(double x, double y, double half_w, double half_h, double radius) {
  const double qx = std::abs(x) - half_w + radius;
  const double qy = std::abs(y) - half_h + radius;
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Signed distance to a "U": a ring's lower half joined to two upright strokes.
double letter_u(double x, double y) {
  constexpr double radius = 34, stroke = 11, top = -46;
  double d = 0;
  if (y > 0) {
    d = std::abs(std::hypot(x, y) - radius) - stroke;
  } else {
    const double side = std::abs(std::abs(x) - radius) - stroke;
    d = std::max(side, top - y);
  }
  return d;
}

double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

shell::WindowIcon window_icon() {
  shell::WindowIcon icon{.width = window_icon_width, .height = window_icon_height, .rgba = {}};
  icon.rgba.resize(static_cast<size_t>(icon.width) * icon.height * 4);
  const double cx = icon.width / 2.0, cy = icon.height / 2.0;
  for (int row = 0; row < icon.height; ++row) {
    for (int col = 0; col < icon.width; ++col) {
      const double x = col + 0.5 - cx, y = row + 0.5 - cy;
      const double tile = coverage(rounded_box(x, y, cx - 2, cy - 2, 36));
      const double mark = coverage(letter_u(x, y + 8));
      // The blue of the light edition, the mark in white on it.
      const double r = 0x1E + (255 - 0x1E) * mark, g = 0x3A + (255 - 0x3A) * mark,
                   b = 0x8A + (255 - 0x8A) * mark;
      unsigned char* pixel = &icon.rgba[(static_cast<size_t>(row) * icon.width + col) * 4];
      pixel[0] = static_cast<unsigned char>(std::lround(r));
      pixel[1] = static_cast<unsigned char>(std::lround(g));
      pixel[2] = static_cast<unsigned char>(std::lround(b));
      pixel[3] = static_cast<unsigned char>(std::lround(255 * tile));
    }
  }
  return icon;
}

}  // namespace ulvetra::app
