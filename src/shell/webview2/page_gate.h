#pragma once
// Which pages of a window may call into the host, and what the embedded origin serves: the
// decisions of the WebView2 engine, kept apart from the runtime so that they run anywhere.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::shell::webview2 {

// The origin of the embedded pages: a host name of our own that the runtime never looks up (its
// requests are answered by the host), on https so that the pages are a secure context.
inline constexpr std::string_view embedded_origin = "https://ulvetra.localhost";
// The requests the host answers itself: every URL of that origin.
inline constexpr std::wstring_view embedded_filter = L"https://ulvetra.localhost/*";

// "scheme://host[:port]" of an absolute http(s) URI, scheme and host in lower case, the port only
// when the URI names one; nullopt for anything else (about:blank, data:, file:, no host).
std::optional<std::string> origin_of(std::string_view uri);
// "index.html" -> "https://ulvetra.localhost/index.html"; an http(s) URL stays as it is.
std::string page_uri(std::string_view page);

enum class PageKind { other, embedded, remote };

class PageAccess {
 public:
  PageAccess(std::string window_label, const std::vector<RemoteAccess>& scope);
  PageKind kind_of(std::string_view uri) const;
  bool admits(std::string_view uri) const { return kind_of(uri) != PageKind::other; }

 private:
  std::vector<std::string> origins_;
};

// A page's standing in its window, taken afresh at every navigation.
class PageGate {
 public:
  explicit PageGate(PageAccess access) : access_(std::move(access)) {}
  // A navigation starts: nothing is admitted until the new page has committed.
  void navigation_starting() { admitted_ = false; }
  // The page shown loses the host (its server ended); the next one is judged as usual.
  void revoke() {
    admitted_ = false;
    page_.clear();
  }
  // The new document is there (ContentLoading): its URI, and the host's answer for a remote one.
  template <class AskHost>
  void committed(std::string_view uri, AskHost&& ask_host) {
    switch (access_.kind_of(uri)) {
      case PageKind::embedded:
        admitted_ = true;
        break;
      case PageKind::remote:
        admitted_ = ask_host(std::string(uri));
        break;
      case PageKind::other:
        admitted_ = false;
        break;
    }
    page_ = admitted_ ? std::string(uri) : std::string();
  }
  // A message may be read only when it comes from the admitted page itself: its source still of
  // an admitted origin, and the same origin as the page that was admitted.
  bool accepts(std::string_view source) const;
  bool admitted() const { return admitted_; }
  // The origin of the admitted page; empty while none is.
  std::string page_origin() const { return admitted_ ? origin_of(page_).value_or("") : std::string(); }
  const PageAccess& access() const { return access_; }

 private:
  PageAccess access_;
  bool admitted_ = false;
  std::string page_;
};

struct EmbeddedResponse {
  int status = 200;
  std::string reason;
  std::string headers;  // "Name: value" lines joined by CRLF, as WebView2 takes them
  std::string_view body;
};

// The answer to a request of the embedded origin: the page with its type and the content
// security policy, or a 404 page.
EmbeddedResponse embedded_response(std::string_view uri, const std::string& content_security_policy);

// Whether a new window may be opened for the URI: never, the host opens none.
inline bool may_open_new_window(std::string_view) { return false; }

}  // namespace ulvetra::shell::webview2
