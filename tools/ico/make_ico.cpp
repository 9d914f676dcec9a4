// Writes the host's window icon as a Windows .ico for the executable's resources, at the sizes
// the shell shows (16 to 256 pixels), each a 32-bit image with its alpha:
//   make_ico <output.ico>
// Built and run on the build machine: the icon is drawn by the host's own code (app/window_icon.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "app/window_icon.h"

namespace {

void put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The icon centred on a transparent square of the size, each pixel the alpha-weighted mean of the
// source pixels it covers; BGRA rows, bottom row first, as a DIB has them.
std::vector<unsigned char> scaled_bgra(const ulvetra::shell::WindowIcon& icon, int size) {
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
      unsigned char* q = &out[(static_cast<size_t>(size - 1 - y) * size + x) * 4];
      q[0] = static_cast<unsigned char>(std::min(255.0, sum[2] * weight));
      q[1] = static_cast<unsigned char>(std::min(255.0, sum[1] * weight));
      q[2] = static_cast<unsigned char>(std::min(255.0, sum[0] * weight));
      q[3] = static_cast<unsigned char>(sum[3] / count);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ico <output.ico>\n");
    return 2;
  }
  const auto icon = ulvetra::app::window_icon();
  const int sizes[] = {256, 48, 32, 16};
  std::vector<std::vector<unsigned char>> images;
  for (int size : sizes) {
    std::vector<unsigned char> image;
    const std::uint32_t mask_row = static_cast<std::uint32_t>((size + 31) / 32 * 4);
    const std::uint32_t pixels = static_cast<std::uint32_t>(size) * size * 4;
    put32(image, 40);
    put32(image, static_cast<std::uint32_t>(size));
    put32(image, static_cast<std::uint32_t>(size) * 2);  // the colours and the mask below them
    put16(image, 1);
    put16(image, 32);
    put32(image, 0);
    put32(image, pixels + mask_row * static_cast<std::uint32_t>(size));
    for (int i = 0; i < 4; ++i) put32(image, 0);
    const auto bgra = scaled_bgra(icon, size);
    image.insert(image.end(), bgra.begin(), bgra.end());
    image.insert(image.end(), static_cast<size_t>(mask_row) * size, 0);  // the alpha decides
    images.push_back(std::move(image));
  }
  std::vector<unsigned char> file;
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    file.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    file.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    file.push_back(0);
    file.push_back(0);
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "make_ico: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
