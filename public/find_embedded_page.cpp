#include "shell/embedded_pages.h"

namespace ulvetra::shell {

const EmbeddedPage* find_embedded_page(std::string_view path) {
  // A URL's path arrives with its leading slash; the pages are named without it.
  if (path.starts_with('/')) path.remove_prefix(1);
  for (const EmbeddedPage& page : embedded_pages()) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

}  // namespace ulvetra::shell
