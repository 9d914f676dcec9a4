#pragma once
// Which pages may call into the host: the embedded pages in any window, and the top frame of a
// configured window when its origin is exactly the configured one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::shell::webkitgtk {

// "scheme://host[:port]" of an absolute URI, the port only when the URI names one.
std::optional<std::string> origin_of(std::string_view uri);

// What a page's URI makes of it in one window: not admitted, an embedded page, or a page of an
// admitted remote origin (which the host's handler may still refuse, load by load).
enum class PageKind { other, embedded, remote };

class PageAccess {
 public:
  PageAccess(std::string window_label, const std::vector<RemoteAccess>& scope);
  PageKind kind_of(std::string_view uri) const;
  // True when a page at this URI, shown in this window, may call into the host.
  bool admits(std::string_view uri) const { return kind_of(uri) != PageKind::other; }
  // URL patterns for user scripts of this window (WebKit's allow-list form).
  std::vector<std::string> url_patterns() const;
  // The admitted origins, the embedded pages' first.
  std::vector<std::string> origins() const;

 private:
  std::vector<std::string> origins_;  // remote origins admitted in this window
};

}  // namespace ulvetra::shell::webkitgtk
