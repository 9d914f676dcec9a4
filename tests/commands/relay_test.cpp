/*
 * Checks the five commands that pass a page's request on to the local server over HTTP: the
 * request sent, how the reply becomes the page's answer, and what happens when the server refuses,
 * stays silent, floods or breaks off. Tests start a loopback peer, point the harness's relay base
 * URL at it and then call commands through the dispatcher. RecordingServer serves well-formed
 * replies, while RawServer writes the bytes itself for replies an HTTP library would not produce.
 * The pending list has a rule of its own: it resolves as empty when no usable reply arrives, but
 * rejects once an accepted reply cannot be read.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <sstream>

#include "command_harness.h"
#include "commands/access_control.h"
#include "recording_server.h"
#include "support/capture.h"
#include "support/raw_server.h"

namespace ulvetra::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RelayedRequest {
  std::string command;
  Json args;
  std::string method;
  std::string target;
  std::string body;  // exact bytes; empty for the requests without one
};

// The comparison is between vectors, so the order of the pairs counts as well as their content.
const Headers token_only = {{"X-Ulvetra-Token", test_token}};
const Headers token_and_json = {{"Content-Type", "application/json"}, {"X-Ulvetra-Token", test_token}};

TEST(Relay, SendsEachRequestFieldByFieldAndLogsNothing) {
  RecordingServer server([](const RecordedRequest&) { return ServerAnswer{200, R"({"success":true})"}; });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");

  // The arguments of resolve_authorization are given in a different order from the expected body:
  // the relay writes its members in a fixed order and renames clientId to client_id. In the last
  // row the blank, the percent sign, both bytes of the accented letter and the question mark are
  // each escaped.
  const std::vector<RelayedRequest> cases = {
      {"get_pending_authorizations", Json::object(), "GET", "/api/local/pending-authorizations", ""},
      {"resolve_authorization",
       {{"remember", true}, {"authorized", false}, {"clientId", "c1"}},
       "POST",
       "/api/local/authorize-client",
       R"({"client_id":"c1","authorized":false,"remember":true})"},
      {"get_api_access_config", Json::object(), "GET", "/api/local/api-access-config", ""},
      {"set_api_access_mode",
       {{"mode", "réseau local"}},
       "POST",
       "/api/local/api-access-config",
       R"({"mode":"réseau local"})"},
      {"revoke_api_client", {{"clientId", "a/b"}}, "DELETE", "/api/local/authorized-client/a%2Fb", ""},
      {"revoke_api_client", {{"clientId", "."}}, "DELETE", "/api/local/authorized-client/%2E", ""},
      {"revoke_api_client", {{"clientId", ".."}}, "DELETE", "/api/local/authorized-client/%2E%2E", ""},
      {"revoke_api_client",
       {{"clientId", "c 1%é?"}},
       "DELETE",
       "/api/local/authorized-client/c%201%25%C3%A9%3F",
       ""},
  };
  // One capture spans all the calls, since none of them may log. The answers are ignored here;
  // only the requests matter.
  CapturedOutput output;
  for (const auto& c : cases) harness.call(c.command, c.args);
  output.stop();
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "");

  auto requests = server.requests();
  // One request per call is expected, in call order, because each call has its answer before the
  // next begins. The assertion also keeps the indexing below in range.
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& want = cases[i];
    const auto& got = requests[i];
    EXPECT_EQ(got.method, want.method) << want.command;
    EXPECT_EQ(got.target, want.target) << want.command;
    EXPECT_EQ(got.body, want.body) << want.command;
    // Only a POST has a body and so a content type; GET and DELETE carry the token alone.
    EXPECT_EQ(extra_headers(got.headers), want.method == "POST" ? token_and_json : token_only)
        << want.command;
  }
}

TEST(Relay, EncodesTheClientIdentifierAsOnePathSegment) {
  // Escaping works on UTF-8 bytes, so one accented letter gives two escapes. A percent sign is
  // escaped too, which keeps text that already looks encoded from being decoded into something
  // else. Characters that may stand in a path segment, such as "&" or "@", stay as they are, but a
  // slash does not, as it would start a new segment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c1", "c1"},
      {"a/b", "a%2Fb"},
      {"", ""},
      {"a b", "a%20b"},
      {"50%", "50%25"},
      {"é", "%C3%A9"},
      {"x?y#z[0]", "x%3Fy%23z%5B0%5D"},
      {"~a-b_c.d!$&'()*+,;=:@", "~a-b_c.d!$&'()*+,;=:@"},
      // The dot segments alone would be collapsed by a server or proxy; dots elsewhere stay.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
      {"a..", "a.."},
      {"./", ".%2F"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(commands::encode_path_segment(text), encoded) << text;
}

// What the page gets for each relayed command, for one way the server answers.
struct ReplyCase {
  std::string label;
  ServerAnswer server;
  // The values in each row follow this order, which is also the order of the checks in the loop.
  // Pending and config pass the reply on; resolve reads "authorized", while mode and revoke read
  // "success".
  PageAnswer pending, resolve, config, mode, revoke;
};

// These three are defined ahead of the table of relayed commands further down, which copies them
// while the globals of this file are initialised in order.
const Json resolve_args = {{"clientId", "c1"}, {"authorized", true}, {"remember", false}};
const Json mode_args = {{"mode", "open"}};
const Json revoke_args = {{"clientId", "c1"}};

TEST(Relay, TurnsEachReplyIntoTheCommandsAnswer) {
  const auto f = resolved("false");
  const auto t = resolved("true");
  // The expected text is taken from the parser itself, so the test requires its error to reach the
  // page unchanged without repeating the wording.
  const auto no_json = rejected(parse_json("").error());
  // The key "z" stands before "a" on purpose: a JSON type that sorted its keys would return them
  // the other way round.
  const std::string passthrough = R"({"z":1,"pending":[{"client_id":"c","name":"Lab"}],"a":null})";

  // Only the JSON value true counts as yes. The string "true", the number 1, null, a missing
  // member and a reply that is not an object all give false, and none of them is an error. An
  // empty or malformed body rejects for all five commands, the pending list included.
  const std::vector<ReplyCase> cases = {
      {"empty body", {200, ""}, no_json, no_json, no_json, no_json, no_json},
      {"not JSON",
       {200, "ok"},
       rejected(parse_json("ok").error()),
       rejected(parse_json("ok").error()),
       rejected(parse_json("ok").error()),
       rejected(parse_json("ok").error()),
       rejected(parse_json("ok").error())},
      {"authorized as a string",
       {200, R"({"authorized":"yes"})"},
       resolved(R"({"authorized":"yes"})"),
       f,
       resolved(R"({"authorized":"yes"})"),
       f,
       f},
      {"authorized true, success ignored",
       {200, R"({"authorized":true,"message":"ok"})"},
       resolved(R"({"authorized":true,"message":"ok"})"),
       t,
       resolved(R"({"authorized":true,"message":"ok"})"),
       f,
       f},
      {"success true",
       {200, R"({"success":true})"},
       resolved(R"({"success":true})"),
       f,
       resolved(R"({"success":true})"),
       t,
       t},
      {"success false",
       {200, R"({"success":false,"authorized":false})"},
       resolved(R"({"success":false,"authorized":false})"),
       f,
       resolved(R"({"success":false,"authorized":false})"),
       f,
       f},
      {"members of other types",
       {200, R"({"success":"true","authorized":1})"},
       resolved(R"({"success":"true","authorized":1})"),
       f,
       resolved(R"({"success":"true","authorized":1})"),
       f,
       f},
      {"null members",
       {200, R"({"success":null,"authorized":null})"},
       resolved(R"({"success":null,"authorized":null})"),
       f,
       resolved(R"({"success":null,"authorized":null})"),
       f,
       f},
      {"an array",
       {200, R"([{"success":true,"authorized":true}])"},
       resolved(R"([{"success":true,"authorized":true}])"),
       f,
       resolved(R"([{"success":true,"authorized":true}])"),
       f,
       f},
      {"unknown members kept in order",
       {200, passthrough},
       resolved(passthrough),
       f,
       resolved(passthrough),
       f,
       f},
  };
  for (const auto& c : cases) {
    // A server's answer function is fixed when it is built, so each row gets its own. It refers to
    // the row by reference, which is fine because the server ends with the loop body.
    RecordingServer server([&](const RecordedRequest&) { return c.server; });
    CommandHarness harness;
    harness.context.relay.base_url = server.url("/api/local/");
    EXPECT_EQ(harness.call("get_pending_authorizations"), c.pending) << c.label;
    EXPECT_EQ(harness.call("resolve_authorization", resolve_args), c.resolve) << c.label;
    EXPECT_EQ(harness.call("get_api_access_config"), c.config) << c.label;
    EXPECT_EQ(harness.call("set_api_access_mode", mode_args), c.mode) << c.label;
    EXPECT_EQ(harness.call("revoke_api_client", revoke_args), c.revoke) << c.label;
  }
}

TEST(Relay, RefusedStatusEmptiesThePendingListAndRejectsTheOthersWithURLAndStatus) {
  RecordingServer server([](const RecordedRequest&) { return ServerAnswer{403, R"({"detail":"no"})"}; });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  auto refused = [&](const std::string& path) {
    return rejected(server.url("/api/local/" + path) + ": status code 403");
  };

  // For the pending list a refused status means nothing is pending, so the page gets an empty list
  // and no error.
  EXPECT_EQ(harness.call("get_pending_authorizations"), resolved(R"({"pending":[]})"));
  EXPECT_EQ(harness.call("resolve_authorization", resolve_args), refused("authorize-client"));
  EXPECT_EQ(harness.call("get_api_access_config"), refused("api-access-config"));
  EXPECT_EQ(harness.call("set_api_access_mode", mode_args), refused("api-access-config"));
  EXPECT_EQ(harness.call("revoke_api_client", revoke_args), refused("authorized-client/c1"));
  // Five requests show that the empty list came after the server was really asked.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST(Relay, ABodyOverTenMebibytesIsAReadErrorForEveryCommand) {
  // The cap in spaces plus two brackets is two bytes too many. The text is still valid JSON, so
  // its size is the only reason to reject it.
  const std::string big = "[" + std::string(http::max_body_bytes, ' ') + "]";
  RecordingServer server([&](const RecordedRequest&) { return ServerAnswer{200, big}; });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  const std::vector<std::pair<std::string, Json>> calls = {{"get_pending_authorizations", Json::object()},
                                                           {"resolve_authorization", resolve_args},
                                                           {"get_api_access_config", Json::object()},
                                                           {"set_api_access_mode", mode_args},
                                                           {"revoke_api_client", revoke_args}};
  for (const auto& [name, args] : calls) {
    auto answer = harness.call(name, args);
    // The pending list must reject as well here: the server accepted the request, so an empty list
    // would hide a reply that could not be read.
    EXPECT_FALSE(answer.ok) << name << ": " << answer;
    EXPECT_EQ(answer.count, 1) << name;
  }
}

TEST(Relay, AtTheCapTheBodyIsStillRead) {
  // Two brackets and the cap less two in spaces make exactly the cap. The expected "[]" also shows
  // that the page gets the JSON written out anew, without the blanks of the reply.
  const std::string body = "[" + std::string(http::max_body_bytes - 2, ' ') + "]";
  RecordingServer server([&](const RecordedRequest&) { return ServerAnswer{200, body}; });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  EXPECT_EQ(harness.call("get_api_access_config"), resolved("[]"));
}

// The four commands that reject when the request itself fails, and the URL their text names.
void expect_request_failures(const CommandHarness& harness, const std::string& base) {
  // A request that gets no reply at all is treated like a refused status for this command.
  EXPECT_EQ(harness.call("get_pending_authorizations"), resolved(R"({"pending":[]})"));
  const std::vector<std::tuple<std::string, Json, std::string>> calls = {
      {"resolve_authorization", resolve_args, "authorize-client"},
      {"get_api_access_config", Json::object(), "api-access-config"},
      {"set_api_access_mode", mode_args, "api-access-config"},
      {"revoke_api_client", revoke_args, "authorized-client/c1"}};
  for (const auto& [name, args, path] : calls) {
    auto answer = harness.call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    // Only the start is compared, because the reason after the URL depends on how the request
    // failed, for example a refused connection or a time-out.
    EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with(base + path + ": "))
        << name << ": " << answer;
  }
}

TEST(Relay, NothingListeningEmptiesThePendingListAndRejectsTheOthers) {
  CommandHarness harness;
  const std::string base = "http://127.0.0.1:" + std::to_string(unused_port()) + "/api/local/";
  harness.context.relay.base_url = base;
  expect_request_failures(harness, base);
}

TEST(Relay, ASilentServerIsGivenUpOnWithinTheTimeOuts) {
  // The connection itself succeeds, so it is the wait for a reply that must run out, not the
  // connect time.
  SilentListener silent;
  CommandHarness harness;
  const std::string base = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api/local/";
  harness.context.relay.base_url = base;
  // The pending request keeps its own bounds; the others get short ones for the test.
  harness.context.relay.other = {.connect = std::chrono::milliseconds(500),
                                 .read = std::chrono::milliseconds(300),
                                 .write = std::chrono::milliseconds(300),
                                 .overall = std::chrono::milliseconds(1000)};
  expect_request_failures(harness, base);
}

// The five relayed commands, each with its arguments and the path of its request.
struct Relayed {
  std::string name;
  Json args;
  std::string path;
};
// The order is relied on below: the chunked reply test pairs its answers with these entries by
// index.
const std::vector<Relayed> relayed = {
    {"get_pending_authorizations", Json::object(), "pending-authorizations"},
    {"resolve_authorization", resolve_args, "authorize-client"},
    {"get_api_access_config", Json::object(), "api-access-config"},
    {"set_api_access_mode", mode_args, "api-access-config"},
    {"revoke_api_client", revoke_args, "authorized-client/c1"}};

TEST(Relay, AReplyThatCannotBeReadRejectsEveryCommandWithTheReadError) {
  struct Case {
    std::string label;
    std::string wire;   // sent whole, then the connection closes
    std::string flood;  // when set, repeated after the wire until the client goes
    std::string reason;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The broken-off body is 13 bytes long, which is also the chunk size "d" in hexadecimal. The two
  // floods reach different limits: long lines of 1011 bytes pass 64 KiB at the 65th, before 100
  // lines are reached, while 100 short lines of 12 bytes come to only 1200 bytes.
  const std::vector<Case> cases = {
      {"Content-Length body broken off", ok + "Content-Length: 40\r\n\r\n{\"pending\":[]", "",
       "reply body broke off after 13 of 40 bytes"},
      {"chunked body without its last chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\nd\r\n{\"pending\":[]\r\n", "",
       "chunked reply body broke off before its last chunk"},
      {"header flood", ok, "X-Flood: " + std::string(1000, 'f') + "\r\n", "reply head over 64 KiB"},
      {"header line flood", ok, "X-Flood: f\r\n", "reply head over 100 header lines"},
  };
  for (const auto& c : cases) {
    // What one flooded connection took before the client went: the client's own read stops at
    // its cap, the rest is what the two sockets' buffers held. Counted per connection, as every
    // command makes one.
    std::atomic<size_t> most_on_one{0};
    RawServer server(
        [&](RawConnection& conn) {
          // A failed send means that the client has gone, so there is nothing left to flood.
          if (!conn.send(c.wire)) return;
          // The loop below ends at 16 MiB even if the client keeps reading. That total is above
          // the 8 MiB allowed at the end, so such a client fails the test instead of hanging it.
          size_t sent = 0;
          while (!c.flood.empty() && sent < (16u << 20) && conn.send(c.flood)) sent += c.flood.size();
          // Raises the shared maximum without a lock. A failed exchange reloads the current value
          // into most, and the loop ends once that value is no smaller than sent or the exchange
          // succeeds.
          for (size_t most = most_on_one; sent > most && !most_on_one.compare_exchange_weak(most, sent);) {
          }
        },
        {.send_buffer_bytes = 64 << 10});
    CommandHarness harness;
    harness.context.relay.base_url = server.url("/api/local/");
    for (const auto& command : relayed) {
      // All five commands reject, the pending list too, and the text is the request's URL followed
      // by the reason.
      EXPECT_EQ(harness.call(command.name, command.args),
                rejected(server.url("/api/local/" + command.path) + ": " + c.reason))
          << c.label << ", " << command.name;
    }
    // The limit is far above the 64 KiB head because data already in the socket buffers counts as
    // sent although the client never read it.
    EXPECT_LT(most_on_one.load(), 8u << 20) << c.label;
  }
}

TEST(Relay, AChunkedReplyWithExtensionsIsReadLikeAnyOther) {
  const std::string reply = R"({"success":true,"authorized":true})";
  RawServer server([&](RawConnection& conn) {
    // The first chunk holds five bytes and carries an extension after its size; the second holds
    // the other 29, announced as "1d". The split falls inside the word "success", so the parts
    // must be joined before parsing. A trailer line follows the last chunk and must not end up in
    // the body.
    conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;part=1\r\n" + reply.substr(0, 5) +
              "\r\n" + (std::ostringstream() << std::hex << reply.size() - 5).str() + "\r\n" +
              reply.substr(5) + "\r\n0\r\nX-Done: yes\r\n\r\n");
  });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  // Both members are true in this reply, so each command that reads one resolves to true and the
  // two getters return the whole object.
  const std::vector<PageAnswer> answers = {resolved(reply), resolved("true"), resolved(reply),
                                           resolved("true"), resolved("true")};
  for (size_t i = 0; i < relayed.size(); ++i)
    EXPECT_EQ(harness.call(relayed[i].name, relayed[i].args), answers[i]) << relayed[i].name;
}

TEST(Relay, APendingReplyDrippedByteByByteIsGivenUpOnWithinItsBound) {
  // One byte a second: no read waits long, so only the request's overall deadline ends it.
  RawServer server([](RawConnection& conn) {
    // At one byte a second the announced 100 bytes would take well over a minute, and each byte
    // that arrives ends the current wait for data.
    if (!conn.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return;
    while (conn.send(" ") && conn.pause(std::chrono::seconds(1))) {
    }
  });
  CommandHarness harness;
  harness.context.relay.base_url = server.url("/api/local/");
  // The harness leaves the pending time-outs alone, so this is the bound the command really uses.
  const auto bound = commands::pending_timeouts.overall;
  ASSERT_GT(bound.count(), 0);
  auto start = std::chrono::steady_clock::now();
  auto answer = harness.call("get_pending_authorizations");
  auto took = std::chrono::steady_clock::now() - start;
  // Unlike with a silent server, the reply had already begun with status 200, so the time-out is
  // reported as a read error and not turned into an empty list.
  EXPECT_EQ(answer,
            rejected(server.url("/api/local/pending-authorizations") + ": timed out reading the reply body"));
  // Three times the bound leaves slack for a slow machine.
  EXPECT_LT(took, 3 * bound);
}

}  // namespace
}  // namespace ulvetra::test
