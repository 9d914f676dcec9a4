// Page calls through the real bridge: messages the host cannot take, and pages the host refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "platform/json.h"

namespace ulvetra::test {
namespace {

// Each call settles as {ok, value}; the raw ones go past window.ulvetraHost, straight to the
// bridge, as a page's own script can.
constexpr const char* malformed_calls = R"(
  return [
    await settle(ulvetraHost.invoke('echo', { s: '\ud800' })),
    await raw('{"id":"r1","kind":"invoke","command":"echo","args":{"s":"\\ud800"}}', 'r1'),
    await raw('{"id":"r2","kind":5}', 'r2'),
    await raw('{"id":"r3","kind":"invoke","command":"echo","args":[1]}', 'r3'),
    await raw('{"id":"r4","kind":"invoke","command":{"name":"echo"}}', 'r4'),
    await raw('{"id":"r5","kind":"emit"}', 'r5'),
    await settle(ulvetraHost.invoke('echo', { s: 'fine' })),
  ];
)";

// Unordered: the page's objects need not keep their members in order.
using Value = nlohmann::json;

Value rejected(const std::string& text) { return {{"ok", false}, {"value", text}}; }

TEST(BridgePage, ACallTheHostCannotTakeSettlesWithTheReasonAndNeverReachesTheCommands) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    const shell::Settings settings = engine_settings({main_window("index.html")});
    shell::Handlers handlers;
    handlers.setup = run_once_loaded(out, std::string(page_call_helpers) + malformed_calls);
    handlers.command = [&](shell::App&, shell::CommandCall call) {
      out.add("command " + call.name + " " + to_compact_json(call.args));
      call.reply.resolve(call.args);
    };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 2u) << testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines[0], "command echo {\"s\":\"fine\"}") << "the only call that reached the commands";
  const Value results = Value::parse(run.lines[1], nullptr, false);
  // What the host's reader says of the text each of the two surrogate calls posted.
  const std::string api_text = R"({"kind":"invoke","command":"echo","args":{"s":"\ud800"},"id":1})";
  const std::string raw_text = R"({"id":"r1","kind":"invoke","command":"echo","args":{"s":"\ud800"}})";
  EXPECT_EQ(results, (Value{
                         rejected(parse_json(api_text).error()),
                         rejected(parse_json(raw_text).error()),
                         rejected("the host call's kind: invalid type: integer `5`, expected a string"),
                         rejected("invoke's args: invalid type: sequence, expected a map"),
                         rejected("invoke's command: invalid type: map, expected a string"),
                         rejected("emit needs an event name"),
                         {{"ok", true}, {"value", {{"s", "fine"}}}},
                     }));
}

// Per load: the admission asked, the outcome of a call, and the events that reached the page.
constexpr const char* call_and_read = R"(
  const outcome = await ulvetraHost.invoke('echo', { n: 1 })
      .then((v) => 'resolved ' + JSON.stringify(v), (e) => 'rejected ' + e);
  return outcome + ' ' + JSON.stringify(window.seen);
)";

TEST(BridgePage, ARemotePageTheHostRefusesCannotCallItAndTheAnswerIsTakenAgainAtEveryLoad) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    PageServer server;
    const std::string page = server.origin() + "/probe.html";
    const shell::Settings settings = engine_settings({main_window("index.html")}, server.origin());
    const auto ui_thread = std::this_thread::get_id();
    auto answers = std::make_shared<std::vector<bool>>(std::vector<bool>{false, true, false});
    auto loads = std::make_shared<size_t>(0);
    shell::Handlers handlers;
    handlers.setup = [&](shell::App& app) -> Status {
      WebKitWebView* view = view_of(app, "main");
      on_load_event(view, [&, view, loads](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (webkit_web_view_get_uri(view) != page) {  // the index page: on to the server's
          webkit_web_view_load_uri(view, page.c_str());
          return;
        }
        // An event after the load: it reaches the page only when the page is admitted.
        app.window("main")->emit("held", "\"late\"");
        after_queued([&, view, loads] {
          run_in_page(view, call_and_read, [&, view, loads](std::string result) {
            out.add("load " + result);
            if (++*loads == answers->size()) return app.quit(0);
            webkit_web_view_reload(view);
          });
        });
      });
      return {};
    };
    handlers.command = [&](shell::App&, shell::CommandCall call) {
      out.add("command " + call.name);
      call.reply.resolve(call.args);
    };
    handlers.admit_remote_page = [&, answers, loads](shell::App&, shell::Window& window,
                                                     const std::string& uri) {
      out.add("admit " + window.label() + " " + uri +
              (std::this_thread::get_id() == ui_thread ? " (UI)" : ""));
      return (*answers)[*loads];
    };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  const std::string admit = "admit main http://127.0.0.1:";
  ASSERT_EQ(run.lines.size(), 7u) << testing::PrintToString(run.lines);
  for (size_t i : {0u, 2u, 5u}) {
    EXPECT_TRUE(run.lines[i].starts_with(admit) && run.lines[i].ends_with("/probe.html (UI)"))
        << run.lines[i];
  }
  EXPECT_EQ(run.lines[1], "load rejected this page may not call the host []");
  EXPECT_EQ(run.lines[3], "command echo");
  EXPECT_EQ(run.lines[4], "load resolved {\"n\":1} [\"late\"]");
  EXPECT_EQ(run.lines[6], "load rejected this page may not call the host []");
}

// A large text answer: the page gets it whole through the API, and the URL it is fetched from
// gives it once, to that page, and only while that page is shown.
constexpr const char* large_answer = R"(
  const expected = 'é€😀a,'.repeat(400000);
  const viaApi = await ulvetraHost.invoke('big');
  const envelope = (id) => new Promise((resolve) => {
    const listener = (e) => {
      const reply = JSON.parse(e.detail);
      if (reply.id !== id) return;
      document.removeEventListener('ulvetra-host:reply', listener);
      resolve(reply.text);
    };
    document.addEventListener('ulvetra-host:reply', listener);
    document.dispatchEvent(new CustomEvent('ulvetra-host:call',
      { detail: JSON.stringify({ id, kind: 'invoke', command: 'big', args: {} }) }));
  });
  const get = async (url, range) => {
    const response = await fetch(url, { cache: 'no-store', headers: range ? { Range: range } : {} });
    const text = await response.text();
    return response.status + ' ' + (response.status < 300 ? text.length : text);
  };
  const whole = await envelope('w');
  const part = await envelope('p');
  return JSON.stringify({
    same: viaApi === expected,
    size: whole.size,
    first: await get(whole.url),
    again: await get(whole.url),
    range: await get(part.url, 'bytes=0-4'),
    rangeAgain: await get(part.url, 'bytes=2-3'),
    rangeNext: await get(part.url, 'bytes=11-15'),
    beyond: await get(part.url, 'bytes=' + part.size + '-'),
    madeUp: await get(whole.url.slice(0, -8) + '00000000'),
    partUrl: part.url,
  });
)";

TEST(BridgePage, ALargeTextAnswerIsFetchedOnceByItsOwnPageAndGoesWhenThePageDoes) {
  const ChildRun run = run_in_child([](const ChildLines& out) {
    const shell::Settings settings = engine_settings({main_window("index.html")});
    std::string text;
    for (int i = 0; i < 400000; i++) text += "é€😀a,";
    auto loads = std::make_shared<int>(0);
    auto part_url = std::make_shared<std::string>();
    shell::Handlers handlers;
    handlers.setup = [&, loads, part_url](shell::App& app) -> Status {
      WebKitWebView* view = view_of(app, "main");
      on_load_event(view, [&, view, loads, part_url](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (++*loads == 1) {
          run_in_page(view, std::string(large_answer), [&, view, part_url](std::string result) {
            out.add(result);
            const Value found = Value::parse(result, nullptr, false);
            if (found.is_object()) *part_url = found.value("partUrl", "");
            webkit_web_view_reload(view);
          });
          return;
        }
        // The same page loaded again: what the page before it left is not for it.
        run_in_page(view,
                    "const r = await fetch(" + to_compact_json(Json(*part_url)) +
                        ", { headers: { Range: 'bytes=5-9' } }); return r.status + ' ' + await r.text();",
                    [&](std::string result) {
                      out.add(result);
                      app.quit(0);
                    });
      });
      return {};
    };
    handlers.command = [&](shell::App&, shell::CommandCall call) { call.reply.resolve(Json(text)); };
    return run_engine(out, settings, std::move(handlers));
  });

  ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 2u) << testing::PrintToString(run.lines);
  const Value found = Value::parse(run.lines[0], nullptr, false);
  ASSERT_TRUE(found.is_object()) << run.lines[0];
  EXPECT_TRUE(found["same"].get<bool>());
  EXPECT_EQ(found["size"], 400000 * 11);
  EXPECT_EQ(found["first"], "200 " + std::to_string(400000 * 6)) << "the text in UTF-16 units";
  EXPECT_EQ(found["again"], "404 this answer is no longer held");
  EXPECT_EQ(found["range"], "206 2") << "é€, five bytes";
  EXPECT_EQ(found["rangeAgain"], "404 this answer is no longer held") << "bytes given before";
  EXPECT_EQ(found["rangeNext"], "206 2");
  EXPECT_EQ(found["beyond"].get<std::string>().substr(0, 4), "416 ");
  EXPECT_EQ(found["madeUp"], "404 this answer is no longer held");
  EXPECT_EQ(run.lines[1], "404 this answer is no longer held");
}

}  // namespace
}  // namespace ulvetra::test
