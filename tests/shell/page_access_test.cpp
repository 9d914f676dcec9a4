#include "shell/webkitgtk/page_access.h"

#include <gtest/gtest.h>

namespace ulvetra::shell::webkitgtk {
namespace {

TEST(PageAccess, EmbeddedPagesAnywhereTheServerOriginInTheMainWindowOnly) {
  const std::vector<RemoteAccess> scope = {{.window_label = "main", .origin = "http://localhost:8001"}};
  struct Case {
    const char* window;
    const char* uri;
    bool admitted;
  };
  const Case cases[] = {
      {"main", "http://localhost:8001/", true},
      {"main", "http://localhost:8001/lab/samples?id=3#top", true},
      {"main", "ulvetra://localhost/index.html", true},
      {"splashscreen", "ulvetra://localhost/splash_brelvan.html", true},
      {"splashscreen", "http://localhost:8001/", false},
      {"main", "http://127.0.0.1:8001/", false},
      {"main", "http://localhost:8002/", false},
      {"main", "http://localhost/", false},
      {"main", "https://localhost:8001/", false},
      {"main", "ws://localhost:8001/", false},
      {"main", "http://localhost:8001@evil.example/", false},
      {"main", "http://localhost.evil.example:8001/", false},
      {"main", "ulvetra://elsewhere/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageAccess(c.window, scope).admits(c.uri), c.admitted) << c.window << " " << c.uri;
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
