#include "shell/webkitgtk/page_access.h"

#include <gtest/gtest.h>

namespace ulvetra::shell::webkitgtk {
namespace {

TEST(PageAccess, EmbeddedPagesAnywhereTheServerOriginInTheMainWindowOnly) {
  using enum PageKind;
  const std::vector<RemoteAccess> scope = {{.window_label = "main", .origin = "http://localhost:8001"}};
  struct Case {
    const char* window;
    const char* uri;
    PageKind kind;
  };
  const Case cases[] = {
      {"main", "http://localhost:8001/", remote},
      {"main", "http://localhost:8001/lab/samples?id=3#top", remote},
      {"main", "ulvetra://localhost/index.html", embedded},
      {"splashscreen", "ulvetra://localhost/splash_brelvan.html", embedded},
      {"splashscreen", "http://localhost:8001/", other},
      {"main", "http://127.0.0.1:8001/", other},
      {"main", "http://localhost:8002/", other},
      {"main", "http://localhost/", other},
      {"main", "https://localhost:8001/", other},
      {"main", "ws://localhost:8001/", other},
      {"main", "http://localhost:8001@evil.example/", other},
      {"main", "http://localhost.evil.example:8001/", other},
      {"main", "ulvetra://elsewhere/index.html", other},
      {"main", "about:blank", other},
      {"main", "", other},
  };
  for (const auto& c : cases) {
    const PageAccess access(c.window, scope);
    EXPECT_EQ(access.kind_of(c.uri), c.kind) << c.window << " " << c.uri;
    EXPECT_EQ(access.admits(c.uri), c.kind != other) << c.window << " " << c.uri;
  }
}

TEST(PageAccess, UserScriptPatternsNameEveryAdmittedHost) {
  const std::vector<RemoteAccess> scope = {{.window_label = "main", .origin = "http://localhost:8001"}};
  EXPECT_EQ(PageAccess("main", scope).url_patterns(),
            (std::vector<std::string>{"ulvetra://localhost/*", "http://localhost/*"}));
  EXPECT_EQ(PageAccess("main", scope).origins(),
            (std::vector<std::string>{"ulvetra://localhost", "http://localhost:8001"}));
  EXPECT_EQ(PageAccess("splashscreen", scope).url_patterns(),
            (std::vector<std::string>{"ulvetra://localhost/*"}));
}

}  // namespace
}  // namespace ulvetra::shell::webkitgtk
