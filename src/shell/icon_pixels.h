#pragma once
// The window icon on a square of the size an icon slot wants: centred on transparency, each pixel
// the alpha-weighted mean of the pixels it covers. Header-only: the build machine's icon tool
// uses it too.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::shell {

// BGRA rows, top row first (premultiplied by nothing); empty for an empty or malformed icon.
inline std::vector<unsigned char> square_bgra(const WindowIcon& icon, int size) {
  if (icon.width <= 0 || icon.height <= 0 || size <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return {};
  const int side = std::max(icon.width, icon.height);
  const int left = (side - icon.width) / 2, top = (side - icon.height) / 2;
  std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int x0 = x * side / size, x1 = std::max(x0 + 1, (x + 1) * side / size);
      const int y0 = y * side / size, y1 = std::max(y0 + 1, (y + 1) * side / size);
      double sum[4] = {0, 0, 0, 0};
      int count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx, ++count) {
          const int ix = sx - left, iy = sy - top;
          if (ix < 0 || iy < 0 || ix >= icon.width || iy >= icon.height) continue;
          const unsigned char* p = &icon.rgba[(static_cast<size_t>(iy) * icon.width + ix) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * (p[3] / 255.0);
          sum[3] += p[3];
        }
      }
      const double weight = sum[3] > 0 ? 255.0 / sum[3] : 0;
      unsigned char* q = &out[(static_cast<size_t>(y) * size + x) * 4];
      q[0] = static_cast<unsigned char>(std::min(255.0, sum[2] * weight));
      q[1] = static_cast<unsigned char>(std::min(255.0, sum[1] * weight));
      q[2] = static_cast<unsigned char>(std::min(255.0, sum[0] * weight));
      q[3] = static_cast<unsigned char>(sum[3] / count);
    }
  }
  return out;
}

}  // namespace ulvetra::shell
