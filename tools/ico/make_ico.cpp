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
#include "shell/icon_pixels.h"

namespace {

void put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A DIB's rows: bottom row first.
std::vector<unsigned char> bottom_up(std::vector<unsigned char> rows, int size) {
  const size_t stride = static_cast<size_t>(size) * 4;
  for (int y = 0; y < size / 2; ++y)
    std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(y * stride),
                     rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride),
                     rows.begin() + static_cast<std::ptrdiff_t>((size - 1 - y) * stride));
  return rows;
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
    const auto bgra = bottom_up(ulvetra::shell::square_bgra(icon, size), size);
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
