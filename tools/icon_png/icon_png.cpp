// Writes the host's window icon as the square PNG the desktop's icon theme wants:
//   ulvetra_icon_png <output.png>
// The icon is drawn by the host itself (app/window_icon.h); here it is centred on a transparent
// square as wide as it is.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/window_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ulvetra_icon_png <output.png>\n");
    return 2;
  }
  const auto icon = ulvetra::app::window_icon();
  const int side = icon.width > icon.height ? icon.width : icon.height;
  std::vector<unsigned char> square(static_cast<size_t>(side) * side * 4, 0);
  const int left = (side - icon.width) / 2;
  const int top = (side - icon.height) / 2;
  for (int y = 0; y < icon.height; ++y) {
    std::memcpy(&square[(static_cast<size_t>(top + y) * side + left) * 4],
                &icon.rgba[static_cast<size_t>(y) * icon.width * 4], static_cast<size_t>(icon.width) * 4);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(square.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                               side * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::fprintf(stderr, "ulvetra_icon_png: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
