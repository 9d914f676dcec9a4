#pragma once
// The pages compiled into the host, served to its windows by path.
#include <chrono>
#include <span>
#include <string_view>

namespace ulvetra::shell {

struct EmbeddedPage {
  std::string_view path;       // "index.html", "splash_brelvan.html"
  std::string_view mime_type;  // "text/html"
  std::string_view content;
  std::string_view background;  // the page's background colour, "#RRGGBB"
};

// Shown by the engine in a window whose page's process ended twice within a minute.
inline constexpr std::string_view page_stopped_page = "page_stopped.html";
inline constexpr std::chrono::seconds page_death_window{60};

// Shown by the engine in a window whose web page failed to load or did not load within the bound.
inline constexpr std::string_view load_failed_page = "load_failed.html";
inline constexpr std::chrono::seconds page_load_bound{30};

std::span<const EmbeddedPage> embedded_pages();
const EmbeddedPage* find_embedded_page(std::string_view path);

}  // namespace ulvetra::shell
