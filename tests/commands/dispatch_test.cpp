/*
 * Checks which answer the page gets from the dispatcher for unknown names, bad arguments, commands
 * kept for the host's own pages, and commands answered from the context and app state alone. Each
 * test sets up a CommandHarness first, because the dispatcher reads the state and context at the
 * time of the call. Whole PageAnswer values are compared in most places, so a command that
 * answered twice or not at all fails as surely as one with the wrong text. The two larger tests
 * run a table of cases through one harness, so no row may depend on a fresh one.
 */
#include <gtest/gtest.h>

#include "command_harness.h"
#include "platform/build_mode.h"
#include "recording_server.h"
#include "settings/edition_profile.h"
#include "support/temp_dir.h"

namespace ulvetra::test {
namespace {

// The rejection is held as plain text; rejected() turns it into the JSON string the page gets, so
// quotes inside it need no second escaping here.
struct RefusedCall {
  std::string name;
  Json args;
  std::string rejection;
};

// The server-stopped page's two commands answer the host's own pages only: a server's page is told
// they do not exist and nothing happens; a restart while the server still runs is refused.
TEST(Dispatch, HostPageCommandsAnswerOnlyTheHostsOwnPages) {
  CommandHarness harness;
  auto main = harness.app.add_window("main");
  // This supervisor never adopts a server and is never told that one ended, which the restart
  // command treats as a server that has not stopped.
  auto supervisor = std::make_shared<backend::Supervisor>();
  harness.app.state().manage(backend::SupervisorHandle(supervisor));

  // The third argument of call() is left at false, so both calls count as coming from a server's
  // page. The answer has the same form as for a name that does not exist.
  for (const char* name : {"restart_server", "close_main_window"})
    EXPECT_EQ(harness.call(name), rejected(std::string("command ") + name + " not found")) << name;
  // This has to come before the accepted close below, which adds a line to the same log. The
  // streamed front() is evaluated only on failure, when the log has at least one line.
  EXPECT_TRUE(harness.app.log()->lines().empty()) << harness.app.log()->lines().front();

  EXPECT_EQ(harness.call("restart_server", Json::object(), true), rejected("the server has not stopped"));
  EXPECT_EQ(harness.call("close_main_window", Json::object(), true), resolved("null"));
  // The log holds exactly one line: the refused restart left no trace on the window and the close
  // was done once.
  EXPECT_EQ(harness.app.log()->lines(), std::vector<std::string>{"main close"});
}

// Each call fails before its body: no file appears and no request reaches the server.
TEST(Dispatch, RefusesUnknownNamesAndBadArgumentsBeforeRunningTheBody) {
  TempDir dir;
  const std::string file = (dir / "out.txt").string();
  // The server would answer any request with success, so a call that got past its checks would
  // show up both as a resolved answer and as a recorded request.
  RecordingServer server([](const RecordedRequest&) { return ServerAnswer{200, R"({"success":true})"}; });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");

  // Names match byte for byte, including case and a trailing space. That space is kept in the
  // text, hence the two blanks in "write_text_file  not found". Null arguments act like an empty
  // object, while a key that is present with a null value is a type error, not a missing key.
  const std::vector<RefusedCall> cases = {
      {"foo", Json::object(), "command foo not found"},
      {"Read_Text_File", {{"path", file}}, "command Read_Text_File not found"},
      {"write_text_file ", {{"path", file}, {"content", "x"}}, "command write_text_file  not found"},
      {"read_text_file", Json::object(), "command read_text_file missing required key path"},
      {"read_text_file", Json(nullptr), "command read_text_file missing required key path"},
      {"read_text_file", {{"path", nullptr}}, "invalid type: null, expected a string"},
      {"write_text_file", {{"path", file}}, "command write_text_file missing required key content"},
      {"write_text_file", {{"content", "x"}}, "command write_text_file missing required key path"},
      {"write_text_file", {{"path", file}, {"content", 5}}, "invalid type: integer `5`, expected a string"},
      // Arguments are decoded in declaration order: the first failure is the one answered.
      {"write_text_file", {{"content", 5}}, "command write_text_file missing required key path"},
      {"write_text_file", {{"path", 5}}, "invalid type: integer `5`, expected a string"},
      {"set_app_language", {{"language", true}}, "invalid type: boolean `true`, expected a string"},
      {"set_app_language", {{"Language", "de"}}, "command set_app_language missing required key language"},
      {"resolve_authorization",
       {{"authorized", 1}},
       "command resolve_authorization missing required key clientId"},
      {"resolve_authorization",
       {{"clientId", "c1"}, {"authorized", true}},
       "command resolve_authorization missing required key remember"},
      {"resolve_authorization",
       {{"clientId", "c1"}, {"authorized", "true"}, {"remember", false}},
       "invalid type: string \"true\", expected a boolean"},
      {"resolve_authorization",
       {{"clientId", "c1"}, {"authorized", 1}, {"remember", true}},
       "invalid type: integer `1`, expected a boolean"},
      {"set_api_access_mode", Json::object(), "command set_api_access_mode missing required key mode"},
      {"set_api_access_mode", {{"mode", Json::array({"a"})}}, "invalid type: sequence, expected a string"},
      {"revoke_api_client", {{"client_id", "c1"}}, "command revoke_api_client missing required key clientId"},
      {"revoke_api_client", {{"clientId", Json::object()}}, "invalid type: map, expected a string"},
      {"switch_edition", Json::object(), "command switch_edition missing required key editionId"},
      {"switch_edition", {{"editionId", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(c.name, c.args), rejected(c.rejection)) << c.name << " " << c.args.dump();
  }
  // Several write rows name this file with valid text and fail only on the content, so a body that
  // started early could have created it.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(server.requests().empty());
}

struct AnsweredCall {
  std::string name;
  Json args;
  PageAnswer answer;
};

TEST(Dispatch, AnswersTheCommandsThatNeedNoOutsidePeer) {
  // Family and accent colour keep the manifest's defaults, which differ from the built-in entry
  // with the same id. That tells the two sources apart in the checks below.
  settings::EditionManifest brelvan;  // a manifest that names only these two
  brelvan.id = "brelvan";
  brelvan.display_name = "Brelvan";
  CommandHarness harness;
  // The context keeps only a pointer, so the manifest must outlive the calls; it is declared
  // before the harness and is therefore destroyed after it.
  harness.context.edition = &brelvan;
  const std::string token_json = to_compact_json(Json(test_token));

  // An argument the command does not know is ignored, and the token is asked for twice to show
  // that reading it does not use it up. The switch_edition row has a valid argument, so its
  // rejection comes from the body and not from decoding.
  const std::vector<AnsweredCall> cases = {
      // A release answers false; only a development build (ULVETRA_DEV_BUILD) answers true.
      {"is_dev_mode", Json::object(), resolved(dev_build ? "true" : "false")},
      {"is_dev_mode", {{"unused", 1}}, resolved(dev_build ? "true" : "false")},
      {"get_security_token", Json::object(), resolved(token_json)},
      {"get_security_token", Json::object(), resolved(token_json)},
      {"switch_edition",
       {{"editionId", "gravik"}},
       rejected("switch_edition non disponible en mode release")},
      {"current_edition_info", Json::object(),
       resolved(
           R"({"id":"brelvan","display_name":"Brelvan","family":"","accent_color_hex":"#0F3474","is_current":true})")},
  };
  for (const auto& c : cases) EXPECT_EQ(harness.call(c.name, c.args), c.answer) << c.name;

  auto editions = harness.call("list_known_editions");
  ASSERT_TRUE(editions.ok);
  auto list = Json::parse(editions.json);
  // The size is asserted, not just expected, because the next check indexes the third entry.
  ASSERT_EQ(list.size(), 7u);
  // Here family and colour come from the built-in list, not from the manifest in the context; only
  // is_current depends on that manifest, through its id.
  EXPECT_EQ(
      list[2].dump(),
      R"({"id":"brelvan","display_name":"Brelvan","family":"vertical","accent_color_hex":"#A0522D","is_current":true})");
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["is_current"], i == 2) << i;
}

// Without the token the harness registers nothing in the app state, and the command must reject
// instead of resolving with an empty string.
TEST(Dispatch, RefusesTheTokenWhileNoneIsRegistered) {
  CommandHarness harness(/*with_token=*/false);
  EXPECT_EQ(harness.call("get_security_token"), rejected("security token not available"));
}

}  // namespace
}  // namespace ulvetra::test
