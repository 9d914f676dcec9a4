// The WebView2 engine's Win32 side and its page logic, in this process, with a recording web
// content in place of the runtime's controller: the windows and their menus as Win32 reports
// them, a click as WM_COMMAND, and the runtime's events raised in their documented order
// (NavigationStarting, ContentLoading, WebMessageReceived with its Source, NavigationCompleted).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host_settings.h"
#include "file_requests.h"
#include "menu/menu_catalogue.h"
#include "page_functions.h"
#include "page_gate.h"
#include "platform/json.h"
#include "platform/path_text.h"
#include "platform/windows/wide.h"
#include "shell/functions/file_system.h"
#include "support/temp_dir.h"
#include "ui_thread.h"
#include "win_app.h"
#include "win_window.h"

namespace ulvetra::shell::webview2 {
namespace {

// Held by shared_ptr from both the Engine and each content it creates, so a test can still read
// the log whichever of them goes first. All windows of one Engine write to the same log, in call
// order and without naming the window.
struct Recorded {
  std::vector<std::string> calls;  // "navigate <uri>", "script <text>", "message <text>", "edit <n>"
};

// Bounds, visibility and focus calls are accepted but not logged. Tests that expect an empty log,
// or search it for a page call, are therefore not disturbed by layout work. A new override that
// logs would change what those tests see.
class RecordingContent : public WebContent {
 public:
  explicit RecordingContent(std::shared_ptr<Recorded> log) : log_(std::move(log)) {}
  void navigate(const std::string& uri) override { log_->calls.push_back("navigate " + uri); }
  void execute_script(const std::string& script) override { log_->calls.push_back("script " + script); }
  void post_message(const std::string& text) override { log_->calls.push_back("message " + text); }
  void set_bounds(const RECT&) override {}
  void set_visible(bool) override {}
  void focus() override {}
  void edit(NativeItem which) override {
    log_->calls.push_back("edit " + std::to_string(static_cast<int>(which)));
  }
  // Logged like the page calls, so closing a view while a test still expects an empty log would
  // show up there.
  void close() override { log_->calls.push_back("close"); }

 private:
  std::shared_ptr<Recorded> log_;
};

// Runs what was posted to the UI thread (this one) until nothing is left.
void pump() {
  MSG message;
  // A single pass over the queue would miss work that another thread, such as the file worker,
  // posts a little later. Fifty rounds with a 2 ms sleep keep listening for about 100 ms, even
  // when the queue is empty from the start.
  for (int round = 0; round < 50; ++round) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Gives other threads time to post before the queue is looked at again.
    Sleep(2);
  }
}

// One application with recording handlers and recording content. Tests drive a window directly
// through its on_... methods, then read clicks, commands, admitted and content to see what came
// out. The object must stay where it was built, because the handlers hold its address.
struct Engine {
  Settings settings = app::host_settings();
  std::vector<std::string> clicks;
  std::vector<std::string> commands;
  std::vector<std::string> admitted;
  // Read at the moment the application asks, so a test can change the answer between two loads of
  // the same window.
  bool admit_remote = true;
  std::shared_ptr<Recorded> content = std::make_shared<Recorded>();
  WinApp* app = nullptr;

  explicit Engine(const std::string& language) {
    // The static makes the marking happen once per process, on the first Engine. Later Engines
    // check the stored result again, so every test has to run on that same thread.
    static const bool ui = mark_ui_thread();
    EXPECT_TRUE(ui);
    Handlers handlers;
    // The handlers capture a bare this although the WinApp outlives the Engine. That is why the
    // destructor destroys the windows and drains the queue before the members go.
    handlers.menu_event = [this](App&, Window& window, const std::string& id) {
      clicks.push_back(window.label() + ":" + id);
    };
    // Answers at once, inside the handler, with a text made from the command's name. A test can
    // thus match a reply to its command without any real command behind it.
    handlers.command = [this](App&, CommandCall call) {
      commands.push_back(call.name + " " + to_compact_json(call.args));
      call.reply.resolve(Json("answer of " + call.name));
    };
    handlers.admit_remote_page = [this](App&, Window&, const std::string& uri) {
      admitted.push_back(uri);
      return admit_remote;
    };
    // Kept for the whole program: windows post work that may run after a test's end.
    app = new WinApp(settings, menu::build_menu(language), std::move(handlers),
                     functions::FileUrls(std::string(64, 'a'), std::string(local_file_origin)));
    // Captures the shared log rather than this, since the application and its factory remain after
    // the Engine is gone. Attaching right here means the window has its content as soon as the
    // factory returns, with no runtime to wait for.
    app->set_content_factory([log = content](const std::shared_ptr<WinWindow>& window) {
      window->attach(std::make_unique<RecordingContent>(log));
    });
  }
  // A failure is reported here with its error text and then returned as null, so callers check the
  // pointer with ASSERT_TRUE before using it. The downcast relies on WinApp making WinWindow
  // objects.
  std::shared_ptr<WinWindow> create(const WindowConfig& config) {
    auto made = app->create_window(config);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::static_pointer_cast<WinWindow>(*made) : nullptr;
  }
  std::shared_ptr<WinWindow> main_window() { return create(settings.windows.front()); }
  ~Engine() {
    // Windows are looked up by label, so just these two are destroyed. A test that creates a
    // window under another label must add it here, or the window stays behind with handlers that
    // point to a dead Engine.
    for (const char* label : {"main", "splashscreen"}) {
      if (auto window = std::static_pointer_cast<WinWindow>(app->window(label)); window && window->hwnd())
        DestroyWindow(window->hwnd());
    }
    // Work posted by the windows while being destroyed runs now, while clicks, commands and the
    // other members still exist.
    pump();
  }
};

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t text[512] = L"";
  // Read by position, because submenus and separators have no command id of their own to ask by. A
  // text longer than 511 characters would be cut to fit the buffer.
  GetMenuStringW(menu, position, text, 512, MF_BYPOSITION);
  return text;
}

// The Win32 menu read back: one line per entry, submenus indented, separators as "-".
void read_menu(HMENU menu, const std::string& indent, std::vector<std::string>& lines) {
  // For a null or invalid menu the count is -1, so the loop does not run and no line is added. A
  // window without its menu bar then differs from the non-empty expected list.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    // Asks for the type and the submenu handle alone; the text comes from menu_text. The TRUE in
    // the call below makes the number a position, not a command id.
    info.fMask = MIIM_FTYPE | MIIM_SUBMENU;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      lines.push_back(indent + "-");
      continue;
    }
    lines.push_back(indent + windows::to_utf8(menu_text(menu, static_cast<UINT>(i))));
    // The parent's own line goes in first and its entries follow with two more spaces.
    // expected_menu uses the same order and indent, so the two lists can be compared line by line.
    if (info.hSubMenu != nullptr) read_menu(info.hSubMenu, indent + "  ", lines);
  }
}

// In a Win32 menu a single & marks the mnemonic letter, so a literal one has to be doubled, and
// GetMenuStringW gives the text back with both. "Save & close" in the catalogue is thus expected
// as "Save && close".
std::string shown(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

// The catalogue's menu as the Win32 menu must show it.
void expected_menu(const std::vector<MenuEntry>& entries, const std::string& indent,
                   std::vector<std::string>& lines) {
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        lines.push_back(indent + "-");
        break;
      case MenuEntry::Kind::item:
        lines.push_back(indent + shown(entry.label));
        break;
      // The label comes from the catalogue and the accelerator from native_label, from its tab
      // onwards: "Couper" and "\tCtrl+X" give "Couper\tCtrl+X". The native label must contain a
      // tab, as without one find returns npos and substr throws.
      case MenuEntry::Kind::native:
        // In the menu's language, with the accelerator Windows shows.
        lines.push_back(
            indent + shown(entry.label) +
            windows::to_utf8(native_label(entry.native).substr(native_label(entry.native).find(L'\t'))));
        break;
      case MenuEntry::Kind::submenu:
        lines.push_back(indent + shown(entry.label));
        expected_menu(entry.entries, indent + "  ", lines);
        break;
    }
  }
}

// The command id of the item: custom and edit entries are numbered in menu order.
UINT command_of(const std::vector<MenuEntry>& entries, const std::string& id, UINT& next) {
  // Walks depth first and carries next by reference through the recursion. Items and native
  // entries each use up one number, while separators and submenu headings use none. Starting at
  // 100, the entries item, separator, native, item get 100, none, 101 and 102. This must stay in
  // step with how the window numbers its menu.
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::item) {
      // Compared before counting on, so the entry found keeps the number it was reached with.
      if (entry.id == id) return next;
      ++next;
    } else if (entry.kind == MenuEntry::Kind::native) {
      ++next;
    } else if (entry.kind == MenuEntry::Kind::submenu) {
      // Zero means the id is not in that submenu. The search then goes on behind it, with next
      // already moved past the submenu's entries.
      if (UINT found = command_of(entry.entries, id, next)) return found;
    }
  }
  return 0;
}

TEST(WebView2Windows, MainAndSplashAsTheWindowTableSays) {
  Engine engine("fr");
  auto main = engine.main_window();
  // The empty Menu{} is given on purpose: the splash is expected to have no menu bar, while the
  // main window's configuration comes from the settings and its window must have one.
  WindowConfig splash{.label = "splashscreen",
                      .page = "splash_ulvetra.html",
                      .title = "Ulvetra",
                      .width = 500,
                      .height = 400,
                      .visible = true,
                      .decorations = false,
                      .resizable = false,
                      .focused = true,
                      .skip_taskbar = false,
                      .initial_events = {},
                      .menu = Menu{}};
  auto splash_window = engine.create(splash);
  ASSERT_TRUE(main && splash_window);
  struct Case {
    HWND hwnd;
    const wchar_t* title;
    LONG width, height;
    bool visible, framed, resizable, menu;
  };
  // The main window is expected hidden straight after creation, and the splash visible.
  const Case cases[] = {
      {main->hwnd(), L"Ulvetra Essential", 1400, 900, false, true, true, true},
      {splash_window->hwnd(), L"Ulvetra", 500, 400, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(windows::to_utf8(c.title));
    wchar_t title[128] = L"";
    GetWindowTextW(c.hwnd, title, 128);
    EXPECT_STREQ(title, c.title);
    RECT client{};
    // The configured size is that of the page area, so it is compared with the client rectangle,
    // without frame or menu bar. A client rectangle starts at 0,0, which makes right and bottom
    // its width and height.
    GetClientRect(c.hwnd, &client);
    EXPECT_EQ(client.right, c.width);
    EXPECT_EQ(client.bottom, c.height);
    EXPECT_EQ(IsWindowVisible(c.hwnd) != FALSE, c.visible);
    const LONG style = GetWindowLongW(c.hwnd, GWL_STYLE);
    const LONG ex_style = GetWindowLongW(c.hwnd, GWL_EXSTYLE);
    // WS_CAPTION is made of two style bits, one of which is WS_BORDER. Comparing with the whole
    // mask keeps a window that merely has a border from counting as framed.
    EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, c.framed);
    EXPECT_EQ((style & WS_THICKFRAME) != 0, c.resizable);
    EXPECT_EQ(GetMenu(c.hwnd) != nullptr, c.menu);
    // Both have a taskbar entry: an app window, never a tool window.
    EXPECT_NE(ex_style & WS_EX_APPWINDOW, 0);
    EXPECT_EQ(ex_style & WS_EX_TOOLWINDOW, 0);
    EXPECT_NE(SendMessageW(c.hwnd, WM_GETICON, ICON_BIG, 0), 0) << "no icon";
    // Centred on the work area, to a pixel.
    RECT frame{}, work{};
    GetWindowRect(c.hwnd, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Left plus right is twice the centre, which avoids a division. An odd difference in width
    // cannot be split evenly: a frame from 252 to 1668 in a work area from 0 to 1921 gives 1920
    // against 1921, and that difference of 1 is allowed.
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);
  }
  // The hidden window's page is on its way all the same; the splash's too.
  pump();
  // Searched for rather than expected at a fixed place, because both windows write into the one
  // log.
  EXPECT_NE(std::find(engine.content->calls.begin(), engine.content->calls.end(),
                      "navigate https://ulvetra.localhost/index.html"),
            engine.content->calls.end());
  EXPECT_NE(std::find(engine.content->calls.begin(), engine.content->calls.end(),
                      "navigate https://ulvetra.localhost/splash_ulvetra.html"),
            engine.content->calls.end());
}

TEST(WebView2Windows, MenuBarInTheLanguageAndItsClicks) {
  for (const std::string language : {"fr", "en"}) {
    SCOPED_TRACE(language);
    // The language is fixed when the application is built, so each round needs a new Engine. The
    // one before has destroyed its windows by then.
    Engine engine(language);
    auto main = engine.main_window();
    ASSERT_TRUE(main);
    std::vector<std::string> shown_lines, wanted;
    read_menu(GetMenu(main->hwnd()), "", shown_lines);
    const Menu catalogue = menu::build_menu(language);
    expected_menu(catalogue, "", wanted);
    // Without this, two empty lists would compare as equal and the test would pass with no menu at
    // all.
    ASSERT_FALSE(wanted.empty());
    EXPECT_EQ(shown_lines, wanted);
    // The edit entries follow the menu's language too, whatever the desktop's.
    const std::string cut = language == "fr" ? "Couper\tCtrl+X" : "Cut\tCtrl+X";
    // Compared by the end of the line, since the entry sits in a submenu and its line begins with
    // the indent.
    EXPECT_NE(std::find_if(shown_lines.begin(), shown_lines.end(),
                           [&](const std::string& line) { return line.ends_with(cut); }),
              shown_lines.end());

    // The count has to start at the number the window gives its first entry, otherwise the id
    // found would belong to another entry.
    UINT next = first_menu_command;
    const UINT save = command_of(catalogue, "save", next);
    ASSERT_NE(save, 0u);
    // A menu click has 0 in the high word and 0 as lParam. SendMessageW to a window of the same
    // thread calls its procedure directly, so the click is recorded when the call returns and no
    // pump is needed.
    SendMessageW(main->hwnd(), WM_COMMAND, MAKEWPARAM(save, 0), 0);
    // A control's notification with the same number is no click.
    SendMessageW(main->hwnd(), WM_COMMAND, MAKEWPARAM(save, BN_CLICKED),
                 reinterpret_cast<LPARAM>(main->hwnd()));
    // The number just below the range belongs to no entry and must not reach the handler.
    SendMessageW(main->hwnd(), WM_COMMAND, MAKEWPARAM(first_menu_command - 1, 0), 0);
    EXPECT_EQ(engine.clicks, std::vector<std::string>{"main:save"});
  }
}

// The runtime's events for one navigation of the main window, in their documented order.
void load(WinWindow& window, const std::string& uri) {
  // The address arrives with the second event. Tests that need the view between two pages call
  // these steps one by one instead of using this function.
  window.on_navigation_starting();
  window.on_content_loading(uri);
  window.on_navigation_completed();
}

std::vector<std::string> messages(const Recorded& log) {
  std::vector<std::string> out;
  for (const auto& call : log.calls) {
    // 8 is the length of "message ", the prefix RecordingContent puts before each posted text.
    if (call.starts_with("message ")) out.push_back(call.substr(8));
  }
  return out;
}

TEST(WebView2Pages, MessagesOnlyFromTheAdmittedPageAndRepliesToItAlone) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  // The id must come back in the reply, which is how the page tells its answers apart. The args
  // must reach the handler unchanged.
  const std::string call = R"({"kind":"invoke","id":7,"command":"get_app_language","args":{"x":1}})";
  struct Case {
    std::string page;    // the page committed
    std::string source;  // the Source of the message
    bool answered;
  };
  const Case cases[] = {
      {"http://localhost:8001/", "http://localhost:8001/", true},
      {"http://localhost:8001/a", "http://localhost:8001/b?x#y", true},
      {"https://ulvetra.localhost/index.html", "https://ulvetra.localhost/index.html", true},
      {"http://127.0.0.1:8001/", "http://127.0.0.1:8001/", false},
      {"http://localhost:8002/", "http://localhost:8002/", false},
      {"https://localhost:8001/", "https://localhost:8001/", false},
      {"http://localhost/", "http://localhost/", false},
      // The page admitted, the message from another origin (a frame or a page on its way).
      {"http://localhost:8001/", "http://evil.example/", false},
      {"http://localhost:8001/", "https://ulvetra.localhost/index.html", false},
      {"http://user@localhost:8001/", "http://user@localhost:8001/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " <- " + c.source);
    // One Engine and one window serve all the rows, so what the row before left in the logs has to
    // go first.
    engine.content->calls.clear();
    engine.commands.clear();
    load(*main, c.page);
    main->on_web_message(c.source, call);
    pump();
    if (c.answered) {
      EXPECT_EQ(engine.commands, std::vector<std::string>{R"(get_app_language {"x":1})"});
      EXPECT_EQ(messages(*engine.content),
                std::vector<std::string>{R"({"id":7,"ok":true,"value":"answer of get_app_language"})"});
    } else {
      EXPECT_TRUE(engine.commands.empty());
      EXPECT_TRUE(messages(*engine.content).empty());
    }
  }

  // The host may refuse a remote page, load by load; each navigation asks afresh.
  engine.admit_remote = false;
  engine.commands.clear();
  load(*main, "http://localhost:8001/other");
  main->on_web_message("http://localhost:8001/other", call);
  // Changed before anything is pumped. That a single command arrives below therefore also shows
  // that the refusal was settled during the first load, not when the queued work ran.
  engine.admit_remote = true;
  load(*main, "http://localhost:8001/again");
  main->on_web_message("http://localhost:8001/again", call);
  pump();
  // Two messages were sent, and the one from the refused load must not have reached the handler.
  EXPECT_EQ(engine.commands.size(), 1u);
  EXPECT_EQ(engine.admitted.back(), "http://localhost:8001/again");

  // An answer that comes after the page has gone is dropped, not given to the next page.
  Engine late("fr");
  late.settings.remote_access = engine.settings.remote_access;
  auto late_main = late.main_window();
  ASSERT_TRUE(late_main);
  load(*late_main, "http://localhost:8001/");
  late_main->on_web_message("http://localhost:8001/", call);
  // Nothing is pumped between the message and this navigation, so work the message left in the
  // queue runs after the next page has been committed. A reply has to be tied to the page that
  // asked, not to the window.
  late_main->on_navigation_starting();
  late_main->on_content_loading("http://evil.example/");
  pump();
  EXPECT_TRUE(messages(*late.content).empty());
}

TEST(WebView2Pages, ScriptsAndEventsWaitForTheLoadAndGoOnlyToAdmittedPages) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  // The navigation has begun but no page is committed yet, so there is nobody the script or the
  // event could go to.
  main->on_navigation_starting();
  main->eval("one()");
  // The payload is JSON text already, hence the inner quotes; it goes into the message as it is
  // and comes out as "payload":"x".
  main->emit("loading-status", "\"x\"");
  // Gives a delivery that was merely posted the chance to show itself, so the empty list below
  // means held back and not just late.
  pump();
  EXPECT_TRUE(messages(*engine.content).empty());
  main->on_content_loading("http://localhost:8001/");
  main->on_navigation_completed();
  // No pump comes before this check: what was held back must be sent by the time
  // on_navigation_completed returns.
  EXPECT_EQ(messages(*engine.content),
            std::vector<std::string>{R"({"event":"loading-status","payload":"x"})"});
  EXPECT_NE(std::find(engine.content->calls.begin(), engine.content->calls.end(), "script one()"),
            engine.content->calls.end());

  engine.content->calls.clear();
  load(*main, "http://other.example/");
  main->eval("two()");
  main->emit("loading-status", "\"y\"");
  pump();
  // The whole log is checked, so scripts count as well as messages. The text after << is evaluated
  // when the check fails, and then the log has a first entry.
  EXPECT_TRUE(engine.content->calls.empty()) << engine.content->calls.front();
}

TEST(WebView2Pages, EmbeddedPagesWithTheirHeaderNewWindowsAndDownloads) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  const std::string csp = std::string(app::content_security_policy);
  // The query is no part of the file's name, so the page is found in spite of it.
  auto index = main->on_embedded_request("https://ulvetra.localhost/index.html?v=1");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<"), std::string_view::npos);
  // Compared whole, which fixes the order of the two headers and that no line break follows the
  // last one.
  EXPECT_EQ(index.headers, "Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + csp);
  // Three near misses: a name that does not exist, a path that climbs out of the root, and a host
  // that merely begins like the right one, which a plain prefix comparison would let through.
  for (const char* missing :
       {"https://ulvetra.localhost/nothing.html", "https://ulvetra.localhost/../index.html",
        "https://ulvetra.localhostx/index.html"}) {
    SCOPED_TRACE(missing);
    auto answer = main->on_embedded_request(missing);
    EXPECT_EQ(answer.status, 404);
    // The refusal is a page too, so it carries the same policy.
    EXPECT_NE(answer.headers.find("Content-Security-Policy: " + csp), std::string::npos);
  }
  // Refused for the server's own address just as for a foreign one.
  EXPECT_FALSE(main->on_new_window_requested("http://localhost:8001/popup"));
  EXPECT_FALSE(main->on_new_window_requested("https://example.com/"));
  // Downloads reach the user only from the admitted server page: not from an embedded page, nor
  // from a page nobody admitted, nor a blob of another origin.
  EXPECT_FALSE(main->on_download_starting("http://localhost:8001/export/results.csv"));
  load(*main, "http://localhost:8001/");
  EXPECT_TRUE(main->on_download_starting("http://localhost:8001/export/results.csv"));
  // The origin of a blob URL is what follows "blob:", so this one belongs to the admitted page and
  // the next one does not.
  EXPECT_TRUE(main->on_download_starting("blob:http://localhost:8001/5d1c"));
  EXPECT_FALSE(main->on_download_starting("blob:https://example.com/5d1c"));
  main->on_navigation_starting();
  main->on_content_loading("http://other.example/");
  // The download has the same origin as the page on view, so it is the page's missing admission
  // that has to stop it.
  EXPECT_FALSE(main->on_download_starting("http://other.example/payload.exe"));
}

// A page function's answer, taken on this thread.
std::pair<bool, Json> page_call(WinApp& app, WinWindow& window, const std::string& name, Json args) {
  std::optional<std::pair<bool, Json>> answer;
  answer_page_function(app, window, name, std::move(args), Reply([&](bool ok, std::string text) {
                         // An answer may be JSON or plain text. What does not parse is kept as a
                         // JSON string, so callers can treat both in the same way.
                         auto value = parse_json(text);
                         answer.emplace(ok, value ? *value : Json(text));
                       }));
  // The answer may come through the message queue, so the queue is run until it is there. 100
  // pumps of about 100 ms make the limit some ten seconds, after which the call counts as failed
  // with "no answer".
  for (int i = 0; i < 100 && !answer; ++i) pump();
  return answer.value_or(std::make_pair(false, Json("no answer")));
}

TEST(WebView2Pages, WindowQueriesFromWin32AndTheMembersAnsweredHere) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  auto [ok, state] = page_call(*engine.app, *main, "window.state", Json::array());
  ASSERT_TRUE(ok) << state;
  EXPECT_EQ(state.at("innerSize"), Json({{"width", 1400}, {"height", 900}}));
  EXPECT_EQ(state.at("title"), "Ulvetra Essential");
  // The test expects a desktop at 100% scaling, and the fixed pixel sizes in these tests go with
  // that.
  EXPECT_EQ(state.at("scaleFactor"), 1.0);
  EXPECT_EQ(state.at("visible"), false);
  EXPECT_EQ(state.at("resizable"), true);
  EXPECT_EQ(state.at("decorated"), true);
  EXPECT_EQ(state.at("minimized"), false);
  EXPECT_EQ(state.at("maximized"), false);
  // The theme depends on the user's settings, so either value is right, but nothing else.
  EXPECT_TRUE(state.at("theme") == "light" || state.at("theme") == "dark") << state;
  RECT frame{};
  GetWindowRect(main->hwnd(), &frame);
  // The position is the outer corner of the frame, while innerSize above is the client area.
  EXPECT_EQ(state.at("position"), Json({{"x", frame.left}, {"y", frame.top}}));

  auto [listed, monitors] = page_call(*engine.app, *main, "window.monitors", Json::array());
  ASSERT_TRUE(listed && monitors.is_array() && !monitors.empty()) << monitors;
  size_t primary = 0;
  // Counted rather than searched, so that two monitors both marked as primary fail as well as
  // none.
  for (const auto& monitor : monitors) primary += monitor.at("primary").get<bool>() ? 1 : 0;
  EXPECT_EQ(primary, 1u) << monitors;

  struct Case {
    const char* name;
    Json args;
    bool ok;
    std::string text_start;
  };
  // text_start is compared as a prefix, so "" accepts any string and the unknown member just has
  // to be refused with some text. The local-file URL has its host in capitals: host names ignore
  // case, and the check that keeps such URLs from the system must do so too.
  const Case cases[] = {
      {"system.openLink", Json::array({"file:///C:/Windows/notepad.exe"}), false, "system.openLink"},
      {"system.openLink", Json::array({"calc.exe"}), false, "system.openLink"},
      // A local-file URL is https, but never handed to the system.
      {"system.openLink",
       Json::array({"https://ULVETRA-FILE.localhost/" + std::string(64, '0') + "/C%3A%5Cx"}), false,
       "system.openLink"},
      {"window.close", Json::array(), false, "window.close is not enabled in this host"},
      {"app.name", Json::array(), true, "ulvetra_essential"},
      {"no.suchMember", Json::array(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answered_ok, value] = page_call(*engine.app, *main, c.name, c.args);
    EXPECT_EQ(answered_ok, c.ok) << value;
    // Taking a std::string out of another JSON type throws, so the type is settled first.
    ASSERT_TRUE(value.is_string()) << value;
    EXPECT_TRUE(value.get<std::string>().starts_with(c.text_start)) << value;
  }
}

// A request for a local-file URL through the window, as WebResourceRequested gives it, answered
// once the file worker is done.
FileResponse serve(WinWindow& window, FileRequest request, std::string body = "") {
  std::optional<FileResponse> answer;
  // The request is passed on without a move because its method and address are needed again for
  // the failure message below.
  window.on_file_request(request, std::move(body),
                         [&](FileResponse response) { answer = std::move(response); });
  for (int i = 0; i < 100 && !answer; ++i) pump();
  EXPECT_TRUE(answer) << "no answer for " << request.method << " " << request.uri;
  // Status 0 equals none of the statuses the tests expect, so a missing answer fails the caller's
  // checks instead of crashing on an empty optional.
  return answer.value_or(FileResponse{0, "", "", "", std::nullopt});
}

// Gets the address the way a page does, through the page function. The path need not exist: the
// tests also ask for a missing file, a folder and files still to be written.
std::string url_for(WinApp& app, WinWindow& window, const std::filesystem::path& path) {
  auto [ok, url] = page_call(app, window, "fs.fileUrl", Json::array({path_to_utf8(path)}));
  EXPECT_TRUE(ok && url.is_string()) << url;
  return url.is_string() ? url.get<std::string>() : "";
}

// The URL's seal with another path: what a page would try to reach a file it was not given.
std::string edited(const std::string& url, const std::filesystem::path& other) {
  // The URL is the origin, a slash, the seal, a slash and the encoded path. Starting one past the
  // origin skips the first slash, so the one found ends the seal. Everything up to it is kept and
  // just the path is exchanged.
  const size_t seal_end = url.find('/', local_file_origin.size() + 1);
  return url.substr(0, seal_end + 1) + functions::percent_encode(path_to_utf8(other));
}

bool has_header(const FileResponse& response, const std::string& line) {
  // Line breaks around both texts make the first and last header findable and let whole lines
  // match alone: "Content-Length: 1" is not found in "Content-Length: 11".
  return ("\r\n" + response.headers + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(WebView2Files, AUrlServesItsOwnFileAndNothingElse) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  test::TempDir dir;
  // The space and the accented letter have to survive the way through the encoded URL and back to
  // a Windows path.
  const auto text = dir.write("notes é.txt", "hello, file");
  const auto other = dir.write("other.txt", "not yours");
  // Just a path; nothing is ever written there.
  const auto missing = dir / "missing.txt";
  std::filesystem::create_directory(dir / "folder");
  // Local files are served for an admitted page, so one has to be loaded before the first request.
  // The last part of this test shows the refusals without it.
  load(*main, "http://localhost:8001/");
  const std::string url = url_for(*engine.app, *main, text);
  ASSERT_TRUE(url.starts_with(std::string(local_file_origin) + "/")) << url;
  // An origin as a browser sends it, without a slash at the end.
  const std::string page = "http://localhost:8001";

  // An empty origin or range stands for a request that came without that header. Reading without
  // an origin is allowed, writing is not, as the first and last rows show.
  struct Case {
    std::string method, uri, origin, range;
    int status;
    std::string body;  // "" with a prefix: the body starts with it
    bool prefix;
    std::vector<std::string> headers;  // lines the answer holds
  };
  const std::string read_failure = functions::failure_prefix("cannot read", missing);
  const std::vector<Case> cases = {
      {"GET",
       url,
       "",
       "",
       200,
       "hello, file",
       false,
       {"Content-Type: text/plain", "Content-Length: 11", "Cache-Control: no-store",
        "Content-Security-Policy: sandbox", "X-Content-Type-Options: nosniff", "Accept-Ranges: bytes"}},
      {"GET",
       url + "?v=2",
       page,
       "",
       200,
       "hello, file",
       false,
       {"Access-Control-Allow-Origin: http://localhost:8001", "Vary: Origin"}},
      {"HEAD", url, page, "", 200, "hello, file", false, {"Content-Length: 11"}},
      {"GET",
       url,
       page,
       "bytes=0-4",
       206,
       "hello",
       false,
       {"Content-Range: bytes 0-4/11", "Content-Length: 5"}},
      {"GET", url, page, "bytes=-4", 206, "file", false, {"Content-Range: bytes 7-10/11"}},
      {"GET", url, page, "bytes=7-", 206, "file", false, {"Content-Range: bytes 7-10/11"}},
      {"GET", url, page, "bytes=0-1,3-4", 200, "hello, file", false, {}},
      {"GET",
       url,
       page,
       "bytes=50-",
       416,
       functions::failure_prefix("cannot read", text),
       true,
       {"Content-Range: bytes */11"}},
      // Refused before anything of the path is looked at, with no CORS header to read it by.
      {"GET", edited(url, other), page, "", 403, "this URL names no file the host gave out", false, {}},
      {"GET", edited(url, missing), page, "", 403, "this URL names no file the host gave out", false, {}},
      {"GET", url + "x", page, "", 403, "this URL names no file the host gave out", false, {}},
      {"GET", url, "http://evil.example", "", 403, "this origin may not read local files", false, {}},
      {"GET", url, "https://ulvetra.localhost", "", 403, "this origin may not read local files", false, {}},
      {"GET",
       url_for(*engine.app, *main, missing),
       page,
       "",
       404,
       read_failure,
       true,
       {"Access-Control-Allow-Origin: http://localhost:8001"}},
      {"GET",
       url_for(*engine.app, *main, dir / "folder"),
       page,
       "",
       403,
       functions::failure_prefix("cannot read", dir / "folder"),
       true,
       {}},
      {"PUT", url, page, "", 405, "only GET, HEAD and POST are taken", false, {"Allow: GET, HEAD, POST"}},
      {"OPTIONS",
       url,
       page,
       "",
       204,
       "",
       false,
       {"Access-Control-Allow-Origin: http://localhost:8001",
        "Access-Control-Allow-Methods: GET, HEAD, POST"}},
      {"POST", url, "", "", 403, "a write must come from the page's own script", false, {}},
  };
  // A status used in a row above must have its entry here, as at() throws for a missing one.
  const std::map<int, std::string> reasons = {
      {200, "OK"},        {204, "No Content"},         {206, "Partial Content"},      {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {416, "Range Not Satisfiable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri + " from " + c.origin + " " + c.range);
    const FileResponse answer = serve(*main, {c.method, c.uri, c.origin, c.range});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.reason, reasons.at(c.status));
    if (c.prefix) {
      EXPECT_TRUE(answer.body.starts_with(c.body)) << answer.body;
      // The fixed beginning must be followed by the system's own message. Its wording depends on
      // the system, so the check is merely that there is some.
      EXPECT_GT(answer.body.size(), c.body.size()) << "no system text";
    } else {
      EXPECT_EQ(answer.body, c.body);
    }
    for (const auto& line : c.headers)
      EXPECT_TRUE(has_header(answer, line)) << line << " in\n" << answer.headers;
    // A refusal before the checks pass names no origin, so the page cannot read even that.
    if (c.status == 403 && !c.prefix) {
      EXPECT_EQ(answer.headers.find("Access-Control"), std::string::npos) << answer.headers;
    }
    // These files are small enough to come in the body, so no path for streaming is set.
    EXPECT_FALSE(answer.stream_path);
  }
  EXPECT_EQ(test::read_all(other), "not yours");

  // A write by the page's own fetch.
  const std::string target = url_for(*engine.app, *main, dir / "written.bin");
  // The length is given because the bytes include a zero, at which a string made from the literal
  // alone would end. The zero and 0xFF show that the body is written as bytes, not as text.
  const std::string bytes("a\0b\xff", 4);
  const FileResponse written = serve(*main, {"POST", target, page, ""}, bytes);
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(has_header(written, "Access-Control-Allow-Origin: http://localhost:8001")) << written.headers;
  EXPECT_EQ(test::read_all(dir / "written.bin"), bytes);
  const FileResponse no_folder =
      serve(*main, {"POST", url_for(*engine.app, *main, dir / "none" / "x.txt"), page, ""}, "x");
  // The parent folder does not exist and is not created for the write, so the write itself fails.
  // That is a 500 with the reason, not a refusal.
  EXPECT_EQ(no_folder.status, 500);
  EXPECT_TRUE(no_folder.body.starts_with(functions::failure_prefix("cannot write", dir / "none" / "x.txt")))
      << no_folder.body;

  // Only while the view shows an admitted page: none during a navigation, none for another page.
  main->on_navigation_starting();
  // Sent without an origin, which was enough to read this same URL while the page was shown. The
  // refusal therefore comes from the view being between two pages.
  EXPECT_EQ(serve(*main, {"GET", url, "", ""}).body, "this page may not read local files");
  main->on_content_loading("http://other.example/");
  main->on_navigation_completed();
  EXPECT_EQ(serve(*main, {"GET", url, "", ""}).status, 403);
  // Here the origin matches the page on view, but that page was not admitted.
  EXPECT_EQ(serve(*main, {"GET", url, "http://other.example", ""}).status, 403);
  load(*main, "https://ulvetra.localhost/index.html");
  // The same URL works again for an embedded page. Its origin was refused in the table above
  // because the server page was on view then: the origin has to be that of the current page.
  EXPECT_EQ(serve(*main, {"GET", url, "https://ulvetra.localhost", ""}).body, "hello, file");
}

TEST(WebView2Files, LargeFilesStreamAndPartsStayBounded) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  test::TempDir dir;
  // Just past the limit, so the whole file no longer goes through memory, while the part behind
  // the limit is small enough to compare.
  const uintmax_t size = file_in_memory_limit + 1000;
  std::string content(static_cast<size_t>(size), 'v');
  // Marks the first byte behind the limit, so a tail that starts one byte too early or too late is
  // noticed.
  content[static_cast<size_t>(file_in_memory_limit)] = 'w';
  const auto video = dir.write("film.mp4", content);
  load(*main, "http://localhost:8001/");
  const std::string url = url_for(*engine.app, *main, video);
  const std::string total = std::to_string(size);

  const FileResponse whole = serve(*main, {"GET", url, "", ""});
  EXPECT_EQ(whole.status, 200);
  // Has to hold before the path is read from the optional in the next line.
  ASSERT_TRUE(whole.stream_path);
  EXPECT_EQ(*whole.stream_path, video);
  EXPECT_TRUE(whole.body.empty());
  EXPECT_TRUE(has_header(whole, "Content-Length: " + total)) << whole.headers;
  EXPECT_TRUE(has_header(whole, "Content-Type: video/mp4")) << whole.headers;

  // A media element's "bytes=0-" gets its start; a later part what it asks for.
  const FileResponse start = serve(*main, {"GET", url, "", "bytes=0-"});
  EXPECT_EQ(start.status, 206);
  // An open range on a large file is cut at the limit. Its Content-Range ends at the limit minus
  // one, as the last byte is included, and names the full size, from which the player knows there
  // is more to ask for.
  EXPECT_EQ(start.body.size(), file_in_memory_limit);
  EXPECT_TRUE(
      has_header(start, "Content-Range: bytes 0-" + std::to_string(file_in_memory_limit - 1) + "/" + total))
      << start.headers;
  const FileResponse tail =
      serve(*main, {"GET", url, "", "bytes=" + std::to_string(file_in_memory_limit) + "-"});
  EXPECT_EQ(tail.status, 206);
  // From the limit to the end are 1000 bytes: the marker and 999 others.
  EXPECT_EQ(tail.body, "w" + std::string(999, 'v'));
  EXPECT_FALSE(tail.stream_path);
}

// A named pipe: read once, as far as the range asks, and not even opened for a URL edited to
// name it.
TEST(WebView2Files, APipeIsReadOnceUpToTheRangeAndNeverOpenedByAnEditedUrl) {
  Engine engine("fr");
  auto main = engine.main_window();
  ASSERT_TRUE(main);
  test::TempDir dir;
  const auto given = dir.write("given.txt", "x");
  // The process id keeps two runs at the same time from meeting on one pipe name.
  const std::wstring name = L"\\\\.\\pipe\\ulvetra-file-test-" + std::to_wstring(GetCurrentProcessId());
  // One instance, written by this side and read by the other. PIPE_WAIT makes ConnectNamedPipe
  // block until somebody opens the pipe, which is what lets the test notice an opening.
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
  // Must be an ASSERT before the thread starts. After that the test uses EXPECT, because an early
  // return would destroy a thread that is still joinable and end the program.
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::atomic<bool> connected{false};
  std::thread server([&] {
    // A client may open the pipe between its creation and this call. ConnectNamedPipe then returns
    // false with ERROR_PIPE_CONNECTED, which is a connection all the same.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      connected = true;
      const std::string data(100, 'p');
      DWORD put = 0;
      WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
      // Waits until the client has read everything or has gone, since disconnecting throws away
      // what is still unread. The reader below takes 10 of the 100 bytes and leaves.
      FlushFileBuffers(pipe);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  });
  load(*main, "http://localhost:8001/");
  const std::filesystem::path pipe_path(name);
  const std::string url = url_for(*engine.app, *main, given);
  EXPECT_EQ(serve(*main, {"GET", edited(url, pipe_path), "", ""}).status, 403);
  // If the pipe had been opened, the server thread would need a moment to set the flag.
  Sleep(50);
  EXPECT_FALSE(connected) << "the edited URL opened the pipe";

  const FileResponse read = serve(*main, {"GET", url_for(*engine.app, *main, pipe_path), "", "bytes=0-9"});
  // A plain file answers such a range with 206, the pipe with 200, yet the body still stops after
  // the ten bytes asked for.
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, std::string(10, 'p'));
  EXPECT_TRUE(connected);
  // With no client the server thread would stay in ConnectNamedPipe and the join below would never
  // return. Opening the pipe once from here releases it.
  if (!connected) {
    // Nobody came: let the server go.
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  server.join();
}

TEST(WebView2Pages, OriginsAsTheScopeReadsThem) {
  struct Case {
    const char* uri;
    const char* origin;  // "" for none
  };
  // Scheme and host come out in lower case, the path is dropped, and a port appears if the address
  // names one. There is no origin for an empty or non-numeric port, a user name, an empty host or
  // a scheme other than http and https.
  const Case cases[] = {
      {"http://localhost:8001/", "http://localhost:8001"},
      {"HTTP://LocalHost:8001/x", "http://localhost:8001"},
      {"http://localhost:8001", "http://localhost:8001"},
      {"https://ulvetra.localhost/index.html", "https://ulvetra.localhost"},
      {"http://localhost/", "http://localhost"},
      {"http://localhost:/", ""},
      {"http://localhost:80x1/", ""},
      {"http://a@localhost:8001/", ""},
      {"file:///C:/x", ""},
      {"about:blank", ""},
      {"data:text/html,x", ""},
      {"http:///x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(origin_of(c.uri).value_or(""), c.origin);
  }
}

}  // namespace
}  // namespace ulvetra::shell::webview2
