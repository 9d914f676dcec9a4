// The embedded pages as a real web view receives them from the engine's scheme.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace ulvetra::test {
namespace {

// Quotes, colons, a semicolon at the end: the header must carry the text unchanged.
constexpr const char* policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src 'self' data: http://localhost:8001; "
    "connect-src 'self' ws://localhost:8001;";

// The page's status as the view received it, then, as the page itself reads them, the title, the
// headers of the same answer (fetched again, as the scheme gives every request the same ones)
// and whether the policy's missing 'unsafe-eval' holds.
constexpr const char* read_page = R"(
  const answer = await fetch(location.href);
  let evaluated = 'eval runs';
  try { eval('1'); } catch (_) { evaluated = 'eval refused'; }
  return [document.title, answer.status, answer.headers.get('Content-Type'),
          answer.headers.get('Content-Security-Policy'), evaluated].join(' | ');
)";

TEST(EmbeddedScheme, ServesPagesWithThePolicyAsConfiguredAndUnknownPathsAsNotFound) {
  const std::vector<std::string> paths = {"index.html", "splash_brelvan.html", "nowhere.html", "",
                                          "Index.html"};
  const ChildRun run = run_in_child([&](const ChildLines& out) {
    const shell::Settings settings = engine_settings({main_window("index.html")}, {}, policy);
    auto next = std::make_shared<size_t>(0);
    shell::Handlers handlers;
    handlers.setup = [&, next](shell::App& app) -> Status {
      WebKitWebView* view = view_of(app, "main");
      on_load_event(view, [&app, &out, view, next, &paths](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        WebKitURIResponse* response =
            webkit_web_resource_get_response(webkit_web_view_get_main_resource(view));
        const std::string seen = std::string(webkit_web_view_get_uri(view)) + " " +
                                 std::to_string(webkit_uri_response_get_status_code(response));
        run_in_page(view, read_page, [&app, &out, view, next, &paths, seen](std::string read) {
          out.add(seen + " | " + read);
          if (++*next == paths.size()) return app.quit(0);
          webkit_web_view_load_uri(view, ("ulvetra://localhost/" + paths[*next]).c_str());
        });
      });
      return {};
    };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  const auto served = [](const std::string& path, int status, const std::string& title) {
    const std::string code = std::to_string(status);
    return "ulvetra://localhost/" + path + " " + code + " | " + title + " | " + code +
           " | text/html; charset=utf-8 | " + policy + " | eval refused";
  };
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           served("index.html", 200, ""),
                           served("splash_brelvan.html", 200, "Brelvan"),
                           served("nowhere.html", 404, "Not found"),
                           served("", 404, "Not found"),
                           served("Index.html", 404, "Not found"),
                       }));
}

}  // namespace
}  // namespace ulvetra::test
