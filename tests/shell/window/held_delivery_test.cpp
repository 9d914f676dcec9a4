// Scripts and events the host sends while a page loads: held, then replayed in order to the page
// that has loaded, within one cap, and only when that page is admitted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace ulvetra::test {
namespace {

// Item i: a script for even i, an event for odd i; each leaves its name in the page's seen list.
void send_items(shell::Window& window, int count) {
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      window.eval("window.seen.push('s" + std::to_string(i) + "')");
    } else {
      window.emit("held", "\"e" + std::to_string(i) + "\"");
    }
  }
}

std::string names(int count) {
  std::string json = "[";
  for (int i = 0; i < count; ++i) {
    json += (i ? ",\"" : "\"") + std::string(i % 2 == 0 ? "s" : "e") + std::to_string(i) + "\"";
  }
  return json + "]";
}

constexpr const char* read_seen = "return window.seen;";

TEST(HeldDelivery, ReplaysScriptsAndEventsInOrderUpToOneCapOnThemAll) {
  struct Case {
    int sent;
    int replayed;
  };
  for (const Case c : {Case{6, 6}, Case{300, 256}}) {
    SCOPED_TRACE(c.sent);
    const ChildRun run = run_in_child([&](const ChildLines& out) {
      PageServer server;
      const shell::Settings settings =
          engine_settings({main_window(server.origin() + "/probe.html")}, server.origin());
      shell::Handlers handlers;
      handlers.setup = [&](shell::App& app) -> Status {
        WebKitWebView* view = view_of(app, "main");
        on_load_event(view, [&app, &out, view, sent = c.sent](WebKitLoadEvent event) {
          // Committed, and its load held up by a slow image: everything sent now waits.
          if (event == WEBKIT_LOAD_COMMITTED) send_items(*app.window("main"), sent);
          if (event != WEBKIT_LOAD_FINISHED) return;
          after_queued([&app, &out, view] {
            run_in_page(view, read_seen, [&app, &out](std::string seen) {
              out.add(seen);
              app.quit(0);
            });
          });
        });
        return {};
      };
      return run_engine(out, settings, std::move(handlers));
    });
    ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(run.lines, std::vector<std::string>{names(c.replayed)});
  }
}

TEST(HeldDelivery, WhatWasHeldForAnAdmittedPageNeverReachesARefusedPageThatReplacedIt) {
  struct Case {
    bool admit_second;
    std::string seen;
  };
  for (const Case& c : {Case{true, names(4)}, Case{false, "[]"}}) {
    SCOPED_TRACE(c.admit_second);
    const ChildRun run = run_in_child([&](const ChildLines& out) {
      PageServer server;
      const std::string first = server.origin() + "/probe.html";
      const std::string second = server.origin() + "/late.html";
      const shell::Settings settings = engine_settings({main_window(first)}, server.origin());
      shell::Handlers handlers;
      handlers.setup = [&](shell::App& app) -> Status {
        WebKitWebView* view = view_of(app, "main");
        on_load_event(view, [&, view](WebKitLoadEvent event) {
          const std::string uri = webkit_web_view_get_uri(view);
          // The second page is answered late: while it is on its way the first one is shown,
          // admitted, and what is sent now is held.
          if (event == WEBKIT_LOAD_STARTED && uri == second) send_items(*app.window("main"), 4);
          if (event != WEBKIT_LOAD_FINISHED) return;
          if (uri == first) {
            webkit_web_view_load_uri(view, second.c_str());
            return;
          }
          after_queued([&app, &out, view] {
            run_in_page(view, read_seen, [&app, &out](std::string seen) {
              out.add(seen);
              app.quit(0);
            });
          });
        });
        return {};
      };
      handlers.admit_remote_page = [&](shell::App&, shell::Window&, const std::string& uri) {
        return uri == first || c.admit_second;
      };
      return run_engine(out, settings, std::move(handlers));
    });
    ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(run.lines, std::vector<std::string>{c.seen});
  }
}

}  // namespace
}  // namespace ulvetra::test
