// The page functions through the real engine: the page object against the member table, calls
// that are no command, and local files kept from pages the host does not admit.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_fixture.h"
#include "platform/json.h"
#include "shell/functions/page_members.h"
#include "support/temp_dir.h"

namespace ulvetra::test {
namespace {

using Value = nlohmann::json;

// Every member the page sees, functions as "group.name", anything else marked with its type; and
// whether the object and its groups are frozen.
constexpr const char* read_object = R"(
  const names = [];
  let frozen = Object.isFrozen(ulvetraHost);
  for (const [key, value] of Object.entries(ulvetraHost)) {
    if (typeof value === 'function') { names.push(key); continue; }
    frozen = frozen && Object.isFrozen(value);
    for (const [name, member] of Object.entries(value))
      names.push(key + '.' + name + (typeof member === 'function' ? '' : ':' + typeof member));
  }
  const call = (name, args) => raw(JSON.stringify({ kind: 'function', name, args, id: name }), name);
  return JSON.stringify({
    names, frozen,
    calls: [
      await settle(ulvetraHost.app.name()),
      await settle(ulvetraHost.window.setTitle('x')),
      await settle(ulvetraHost.notification.requestPermission()),
      await call('read_text_file', [{ path: 'x' }]),
      await call('invoke', ['read_text_file', {}]),
      await call('event.listen', ['x']),
      await settle(ulvetraHost.invoke('fs.readFile', { path: 'x' })),
    ],
  });
)";

// The script runs in the page and returns one JSON text: the member names, the frozen flag and the
// settled calls in a fixed order. A settled call is an {ok, value} pair, so a rejection is data
// here and does not end the script. The raw calls use their name as their id too, so those names
// must stay distinct for each reply to reach its own waiter.
TEST(PageFunctions, ThePageObjectHoldsExactlyTheTablesMembersAndNoCallIsACommand) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    shell::Settings settings = engine_settings({main_window("index.html")});
    // The first settled call, app.name(), is expected to answer with this value.
    settings.identity.product_name = "ulvetra_essential";
    shell::Handlers handlers;
    handlers.setup = run_once_loaded(out, std::string(page_call_helpers) + read_object);
    // Records a command that gets here, then rejects it: the script awaits the reply to its
    // invoke, and without one it would never return its result and the engine would not quit.
    handlers.command = [&](shell::App&, shell::CommandCall call) {
      out.add("command " + call.name);
      call.reply.reject("command " + call.name + " not found");
    };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 2u) << testing::PrintToString(run.lines);
  // The command's line comes first because the script returns only after the rejected invoke has
  // settled. The raw function calls leave no line, not even the one that names invoke.
  EXPECT_EQ(run.lines[0], "command fs.readFile") << "only invoke reaches the commands";
  // Parsing without exceptions turns malformed text, such as an "error: " line from the script,
  // into a value that is no object, and the next assertion then prints that line.
  const Value result = Value::parse(run.lines[1], nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.lines[1];
  std::set<std::string> expected;
  for (const auto& member : shell::functions::page_members()) expected.insert(member.full_name());
  // The set comparison would hide a name listed twice, so the length of the array is compared with
  // the size of the set as well.
  EXPECT_EQ(result["names"].get<std::set<std::string>>(), expected);
  EXPECT_EQ(result["names"].size(), expected.size());
  EXPECT_TRUE(result["frozen"].get<bool>());
  auto rejected = [](const std::string& text) { return Value{{"ok", false}, {"value", text}}; };
  // Follows the order of the calls array in the script; a call added there needs its entry at the
  // same place here.
  EXPECT_EQ(result["calls"], (Value{
                                 {{"ok", true}, {"value", "ulvetra_essential"}},
                                 rejected("window.setTitle is not enabled in this host"),
                                 {{"ok", true}, {"value", "denied"}},
                                 rejected("the host has no page function \"read_text_file\""),
                                 rejected("the host has no page function \"invoke\""),
                                 rejected("the host has no page function \"event.listen\""),
                                 rejected("command fs.readFile not found"),
                             }));
}

// The admitted page in "main" gets a file's URL; the same server's page in another window, and a
// page "main" goes on to that is not admitted, get nothing from it.
constexpr const char* fetch_outcome = R"(
  const outcome = async (url) => {
    try {
      const response = await fetch(url, { cache: 'no-store' });
      return response.status + ' ' + (await response.text()).slice(0, 6);
    } catch (e) {
      return 'failed';
    }
  };
  const image = (url) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('refused');
    img.src = url;
  });
  return typeof window.ulvetraHost + ' ' + (await outcome(URL)) + ' ' + (await image(URL));
)";

// Puts the URL into the script as a quoted JSON string, which JavaScript reads as a string
// literal. The marker is upper-case URL with its closing bracket, found in outcome(URL) and
// image(URL); the lower-case url parameters do not match. Only three characters are replaced, so
// the bracket stays.
std::string with_url(const std::string& url) {
  std::string script = fetch_outcome;
  // The search starts over from the beginning after each replacement, so the inserted text must
  // not contain the marker itself.
  for (size_t at; (at = script.find("URL)")) != std::string::npos;)
    script.replace(at, 3, to_compact_json(Json(url)));
  return script;
}

// The steps are chained through callbacks: main asks for the file's URL, main tries it,
// splashscreen tries it, main moves to another origin and tries again, then the engine quits. Each
// step adds one line, so the expected lines also check the order.
TEST(PageFunctions, AFileUrlServesOnlyTheAdmittedPageShownNow) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    // The directory must outlive run_engine, since the file is fetched while the engine runs. The
    // length 43 is passed because the bytes contain zeros, at which a plain C string would end.
    TempDir dir;
    // A one-pixel GIF, so that an image can load it too.
    const auto file =
        dir.write("pixel.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                           "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                           "\x01\x00\x00\x02\x02\x44\x01\x00;",
                                           43));
    PageServer server;
    // Comes from the very origin that is admitted, but engine_settings admits it in the window
    // "main" only.
    shell::WindowConfig splash = main_window(server.origin() + "/probe.html");
    splash.label = "splashscreen";
    const shell::Settings settings = engine_settings({main_window("index.html"), splash}, server.origin());
    // The two windows may finish loading in either order; whichever is second starts check. The
    // callbacks hold these locals by reference, so they must live until run_engine returns.
    int main_loads = 0;
    bool splash_loaded = false;
    shell::App* app = nullptr;
    WebKitWebView* main = nullptr;
    WebKitWebView* other = nullptr;
    std::string url;
    // Runs once the first page of each window has loaded.
    auto check = [&] {
      const std::string ask =
          "return await ulvetraHost.fs.fileUrl(" + to_compact_json(Json(file.string())) + ");";
      run_in_page(main, ask, [&](std::string given) {
        url = given;
        out.add(given.starts_with("ulvetra-file://localhost/") ? "url given" : "no url: " + given);
        run_in_page(main, with_url(url), [&](std::string seen) {
          out.add("main: " + seen);
          run_in_page(other, with_url(url), [&](std::string seen_there) {
            out.add("splashscreen: " + seen_there);
            const std::string elsewhere = "http://localhost:" + server.origin().substr(17) + "/probe.html";
            webkit_web_view_load_uri(main, elsewhere.c_str());
          });
        });
      });
    };
    shell::Handlers handlers;
    handlers.setup = [&](shell::App& running) -> Status {
      app = &running;
      main = view_of(running, "main");
      other = view_of(running, "splashscreen");
      on_load_event(other, [&](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED || splash_loaded) return;
        splash_loaded = true;
        // A count of 1 means main shows its first page. If it is still 0, main's own handler
        // starts check later.
        if (main_loads == 1) check();
      });
      on_load_event(main, [&](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        // The first finished load is index.html. The next one is the page from the other origin,
        // which leads to the last attempt and the quit.
        if (++main_loads == 1) {
          if (splash_loaded) check();
          return;
        }
        run_in_page(main, with_url(url), [&](std::string seen) {
          out.add("main, not admitted: " + seen);
          app->quit(0);
        });
      });
      return {};
    };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "url given",
                           "main: object 200 GIF89a loaded",
                           "splashscreen: undefined failed refused",
                           "main, not admitted: undefined failed refused",
                       }));
}

// A window not shown yet has allocated nothing: its page is told the size it will have, the
// menu bar above it not counted.
TEST(PageFunctions, AHiddenWindowsPageIsToldTheSizeItWillHave) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    shell::WindowConfig hidden = main_window("index.html");
    hidden.visible = false;
    hidden.menu =
        shell::Menu{shell::MenuEntry::submenu("Fichier", {shell::MenuEntry::item("quit", "Quitter")})};
    const shell::Settings settings = engine_settings({hidden});
    shell::Handlers handlers;
    // state() gives an object, so the line written is its JSON text.
    handlers.setup = run_once_loaded(out, "return await ulvetraHost.window.state();");
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 1u) << testing::PrintToString(run.lines);
  const Value state = Value::parse(run.lines[0], nullptr, false);
  // The inner size is exactly the configured 640 x 480. The height of the menu bar depends on the
  // theme and font, so the outer height only gets a lower bound.
  EXPECT_EQ(state["innerSize"], (Value{{"width", 640}, {"height", 480}})) << run.lines[0];
  EXPECT_EQ(state["outerSize"]["width"], 640);
  EXPECT_GT(state["outerSize"]["height"], 480) << "the menu bar is part of the window";
  EXPECT_EQ(state["visible"], false);
  EXPECT_EQ(state["title"], "test");
}

}  // namespace
}  // namespace ulvetra::test
