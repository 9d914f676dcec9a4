// Watches a window appear on the X server and reads its pixels every few milliseconds: a series
// of screenshots, reduced to what matters for a splash window, whether it shows one flat colour
// (nothing painted yet) or a painted page.
//
//   ulvetra_splash_frames <title> <width> <height> <seconds> [<folder>]
//
// Prints one line per change, "<ms> flat #rrggbb" or "<ms> painted", times from the program's
// start, then a summary line:
//   mapped_ms=<ms> first_painted_ms=<ms or -1> frames=<n> flat_ms=#rrggbb:<ms>,...
// where flat_ms is how long each flat colour was on screen, until the first painted frame.
// With a width and height of 0 any size matches and only the mapped_ms line is printed, as soon as
// the window is mapped. With a folder, the first painted frames are written into it as
// painted-NNN.ppm (up to 40) and the last painted one as last.ppm. Exits 1 when no such window was
// seen within the time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// The viewable window of that title and size below `under`, or 0.
Window find(Display* display, Window under, const std::string& title, int width, int height) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes a;
    const bool any_size = width == 0 && height == 0;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        (any_size || (a.width == width && a.height == height)) && title_of(display, children[i]) == title) {
      found = children[i];
    } else {
      found = find(display, children[i], title, width, height);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

constexpr int kPaintedFramesKept = 40;

// The image's pixels as binary PPM (RGB, 8 bits a channel).
std::vector<unsigned char> rgb_of(XImage* image, int width, int height) {
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.push_back(static_cast<unsigned char>((p >> 16) & 0xff));
      rgb.push_back(static_cast<unsigned char>((p >> 8) & 0xff));
      rgb.push_back(static_cast<unsigned char>(p & 0xff));
    }
  }
  return rgb;
}

void write_ppm(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <title> <width> <height> <seconds> [<folder>]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const std::string folder = argc == 6 ? argv[5] : "";
  int painted_written = 0;
  std::vector<unsigned char> last_frame;
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(std::atoi(argv[4]));
  const auto ms = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);  // the window may go away between two reads

  Window window = 0;
  while (window == 0 && Clock::now() < end) {
    window = find(display, DefaultRootWindow(display), title, width, height);
    if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (window == 0) {
    std::printf("no window \"%s\" of %dx%d\n", title.c_str(), width, height);
    return 1;
  }
  const long mapped = ms();
  if (width == 0 && height == 0) {
    std::printf("mapped_ms=%ld\n", mapped);
    XCloseDisplay(display);
    return 0;
  }
  long first_painted = -1;
  int frames = 0;
  std::map<unsigned long, long> flat_ms;  // colour -> time on screen before the first paint
  long previous_ms = mapped;
  unsigned long previous_colour = 0;
  bool previous_flat = false;
  std::string last;
  while (Clock::now() < end) {
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) break;  // the window is gone
    const unsigned long first = XGetPixel(image, 0, 0);
    bool flat = true;
    for (int y = 0; y < height && flat; y += 2) {
      for (int x = 0; x < width && flat; x += 2) flat = XGetPixel(image, x, y) == first;
    }
    if (!folder.empty() && !flat) {
      last_frame = rgb_of(image, width, height);
      if (painted_written < kPaintedFramesKept) {
        char name[32];
        std::snprintf(name, sizeof name, "/painted-%03d.ppm", painted_written++);
        write_ppm(folder + name, last_frame, width, height);
      }
    }
    XDestroyImage(image);
    ++frames;
    const long now = ms();
    if (previous_flat && first_painted < 0) flat_ms[previous_colour] += now - previous_ms;
    previous_ms = now;
    previous_flat = flat;
    previous_colour = first & 0xffffff;
    char state[32];
    if (flat) {
      std::snprintf(state, sizeof state, "flat #%06lx", first & 0xffffff);
    } else {
      if (first_painted < 0) first_painted = ms();
      std::snprintf(state, sizeof state, "painted");
    }
    if (last != state) std::printf("%ld %s\n", ms(), state);
    last = state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!folder.empty() && !last_frame.empty()) write_ppm(folder + "/last.ppm", last_frame, width, height);
  std::printf("mapped_ms=%ld first_painted_ms=%ld frames=%d flat_ms=", mapped, first_painted, frames);
  bool comma = false;
  for (const auto& [colour, time] : flat_ms) {
    std::printf("%s#%06lx:%ld", comma ? "," : "", colour, time);
    comma = true;
  }
  std::printf("\n");
  XCloseDisplay(display);
  return 0;
}
