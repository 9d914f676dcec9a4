/*
 * Checks both directions of the traffic between a page and its host. Incoming text goes through
 * decode_bridge_message, which gives either a typed call or an error holding a text and, if
 * reading got far enough, the id to answer with. Outgoing answers are built by bridge_reply, or
 * sent by a Reply, which picks between a JSON callback and a plain-text one. Most tests are tables
 * of message text and expected result, and the size limit is tried from both sides.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ulvetra::shell {
namespace {

// Fits only text that parse_json refuses, since error() is read without a check.
std::string reader_error(std::string_view text) { return parse_json(text).error(); }

TEST(BridgeMessage, ReadsTheThreeCallsWithTheirDefaults) {
  struct Case {
    std::string_view text;
    BridgeCallKind kind;
    Json id;
    std::string command;
    Json args;
    std::string event;
    Json payload;
  };
  // Members left out get defaults: args an empty object, payload null, the names empty. A member
  // of another kind is not even checked for its type: event 5 in an invoke leaves event empty. In
  // the last row the escaped surrogate pair decodes to the four bytes f0 9f 98 80, while the raw
  // two-byte character passes through unchanged.
  const Case cases[] = {
      {R"({"kind":"invoke","command":"read_text_file","args":{"path":"/tmp/a"},"id":3})",
       BridgeCallKind::invoke,
       3,
       "read_text_file",
       {{"path", "/tmp/a"}},
       "",
       nullptr},
      {R"({"kind":"invoke","command":"is_dev_mode","id":4})", BridgeCallKind::invoke, 4, "is_dev_mode",
       Json::object(), "", nullptr},
      {R"({"kind":"emit","event":"my-event","payload":{"any":[1,"two"]},"id":"e1"})",
       BridgeCallKind::emit,
       "e1",
       "",
       Json::object(),
       "my-event",
       {{"any", {1, "two"}}}},
      {R"({"kind":"emit","event":"ping","id":{"n":5}})",
       BridgeCallKind::emit,
       {{"n", 5}},
       "",
       Json::object(),
       "ping",
       nullptr},
      {R"({"kind":"ready","id":0})", BridgeCallKind::ready, 0, "", Json::object(), "", nullptr},
      // Members the bridge does not know, and those of another kind, are left alone.
      {R"( {"kind":"invoke","command":"x","args":{},"id":9,"event":5,"payload":[],"extra":true} )",
       BridgeCallKind::invoke, 9, "x", Json::object(), "", nullptr},
      {"{\"kind\":\"invoke\",\"command\":\"write_text_file\",\"args\":{\"content\":\"\\ud83d\\ude00 "
       "\xc3\xa9\"},"
       "\"id\":10}",
       BridgeCallKind::invoke,
       10,
       "write_text_file",
       {{"content", "\xf0\x9f\x98\x80 \xc3\xa9"}},
       "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = decode_bridge_message(c.text);
    ASSERT_TRUE(message) << message.error().text;
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->id, c.id);
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args, c.args);
    EXPECT_EQ(message->event, c.event);
    EXPECT_EQ(message->payload, c.payload);
  }
}

// The bridge tells whether the page came from a service worker; a page it says nothing of did not.
TEST(BridgeMessage, ReadyTellsWhetherAServiceWorkerServedThePage) {
  struct Case {
    const char* text;
    bool served_by_worker;
  };
  // The last row shows that worker counts for ready alone: an invoke that sets it to true still
  // yields false.
  const Case cases[] = {
      {R"({"kind":"ready","id":0})", false},
      {R"({"kind":"ready","worker":false,"id":0})", false},
      {R"({"kind":"ready","worker":true,"id":0})", true},
      {R"({"kind":"invoke","command":"x","worker":true,"id":0})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = decode_bridge_message(c.text);
    ASSERT_TRUE(message) << message.error().text;
    EXPECT_EQ(message->served_by_worker, c.served_by_worker);
  }
}

TEST(BridgeMessage, RefusesWhatItCannotTakeWithTheIdWhenItGotThatFar) {
  struct Case {
    std::string text;
    Json id;  // null: the text was not read as far as its id
    std::string error;
  };
  // A high surrogate without its partner: the bytes are plain ASCII, yet the escape stands for no
  // character.
  const std::string surrogate =
      R"({"kind":"invoke","command":"write_text_file","args":{"s":"\ud800"},"id":1})";
  const std::string duplicate = R"({"kind":"ready","id":1,"id":2})";
  const std::string bom = "\xEF\xBB\xBF{\"kind\":\"ready\",\"id\":1}";
  const std::string bad_utf8 = "{\"kind\":\"invoke\",\"command\":\"x\",\"args\":{\"s\":\"\xff\"},\"id\":1}";
  // The NUL is appended as a char, because a literal converts to std::string only up to its first
  // NUL.
  const std::string trailing_nul = std::string(R"({"kind":"ready","id":1})") + '\0';
  // The id is taken before the kind is judged, so a bad kind can still be answered: {"id":2} is
  // refused with 2 echoed. A null id counts as missing, and so does an empty kind, command or
  // event name. Null does not stand for absent args, though: an invoke without args gets an empty
  // object, one with null is refused.
  const Case cases[] = {
      // Not JSON, for the host's reader: its own text, and no id to echo.
      {surrogate, nullptr, reader_error(surrogate)},
      {duplicate, nullptr, reader_error(duplicate)},
      {bom, nullptr, reader_error(bom)},
      {bad_utf8, nullptr, reader_error(bad_utf8)},
      {trailing_nul, nullptr, "the host call holds a NUL byte"},
      {R"({"kind":"ready","id":1,"s":")" + std::string(1, '\0') + "\"}", nullptr,
       "the host call holds a NUL byte"},
      {"", nullptr, reader_error("")},
      {"{\"kind\":\"ready\",\"id\":1", nullptr, reader_error("{\"kind\":\"ready\",\"id\":1")},
      // JSON, but not a call.
      {"5", nullptr, "invalid type: integer `5`, expected a host call object"},
      {"[{\"id\":1}]", nullptr, "invalid type: sequence, expected a host call object"},
      {"\"ready\"", nullptr, "invalid type: string \"ready\", expected a host call object"},
      {"null", nullptr, "invalid type: null, expected a host call object"},
      {R"({"kind":"ready"})", nullptr, "the host call has no id"},
      {R"({"kind":"ready","id":null})", nullptr, "the host call has no id"},
      // A call with an id, answered with it.
      {R"({"id":2})", 2, "the host call has no kind"},
      {R"({"kind":"","id":2})", 2, "the host call has no kind"},
      {R"({"kind":5,"id":2})", 2, "the host call's kind: invalid type: integer `5`, expected a string"},
      {R"({"kind":["invoke"],"id":"a"})", "a",
       "the host call's kind: invalid type: sequence, expected a string"},
      {R"({"kind":"launch","id":2})", 2, "unknown host call \"launch\""},
      {R"({"kind":"Invoke","command":"x","id":2})", 2, "unknown host call \"Invoke\""},
      {R"({"kind":"invoke","id":3})", 3, "invoke needs a command name"},
      {R"({"kind":"invoke","command":"","id":3})", 3, "invoke needs a command name"},
      {R"({"kind":"invoke","command":7,"id":3})", 3,
       "invoke's command: invalid type: integer `7`, expected a string"},
      {R"({"kind":"invoke","command":null,"id":3})", 3,
       "invoke's command: invalid type: null, expected a string"},
      {R"({"kind":"invoke","command":"x","args":[1],"id":3})", 3,
       "invoke's args: invalid type: sequence, expected a map"},
      {R"({"kind":"invoke","command":"x","args":"{}","id":3})", 3,
       "invoke's args: invalid type: string \"{}\", expected a map"},
      {R"({"kind":"invoke","command":"x","args":null,"id":3})", 3,
       "invoke's args: invalid type: null, expected a map"},
      {R"({"kind":"emit","id":4})", 4, "emit needs an event name"},
      {R"({"kind":"emit","event":"","payload":1,"id":4})", 4, "emit needs an event name"},
      {R"({"kind":"emit","event":{},"id":4})", 4, "emit's event: invalid type: map, expected a string"},
      {R"({"kind":"emit","event":true,"id":4})", 4,
       "emit's event: invalid type: boolean `true`, expected a string"},
      {R"({"kind":"ready","worker":"yes","id":0})", 0,
       "ready's worker: invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = decode_bridge_message(c.text);
    ASSERT_FALSE(message) << "taken as a call";
    EXPECT_EQ(message.error().id, c.id);
    EXPECT_EQ(message.error().text, c.error);
  }
  // The table only compares the decoder's text with the reader's, so a vague message would pass
  // there; this makes sure it names the surrogate.
  EXPECT_NE(reader_error(surrogate).find("surrogate"), std::string::npos) << reader_error(surrogate);
}

// A page-function call is a kind of its own: never a command, whatever its name.
TEST(BridgeMessage, APageFunctionCallCarriesItsNameAndItsArgumentsInOrder) {
  struct Case {
    std::string_view text;
    std::string function;
    Json args;
  };
  // Left-out args become an empty array here, where an invoke gets an empty object. The last row
  // also carries a command member, and command must still come out empty.
  const Case cases[] = {
      {R"({"kind":"function","name":"fs.readFile","args":["/tmp/a",{"x":1},null],"id":5})", "fs.readFile",
       Json::array({"/tmp/a", {{"x", 1}}, nullptr})},
      {R"({"kind":"function","name":"app.name","id":6})", "app.name", Json::array()},
      {R"({"kind":"function","name":"read_text_file","command":"read_text_file","args":[],"id":7})",
       "read_text_file", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = decode_bridge_message(c.text);
    ASSERT_TRUE(message) << message.error().text;
    EXPECT_EQ(message->kind, BridgeCallKind::function);
    EXPECT_EQ(message->function, c.function);
    EXPECT_EQ(message->args, c.args);
    EXPECT_EQ(message->command, "");
  }

  struct Refusal {
    std::string_view text;
    std::string error;
  };
  // Arguments are positional, so the rule for invoke is reversed: an array is taken and an object
  // refused. These texts all parse and have an id, so each refusal must echo 9.
  const Refusal refusals[] = {
      {R"({"kind":"function","id":9})", "a page-function call needs the function's name"},
      {R"({"kind":"function","name":"","id":9})", "a page-function call needs the function's name"},
      {R"({"kind":"function","name":5,"id":9})",
       "the page function's name: invalid type: integer `5`, expected a string"},
      {R"({"kind":"function","name":"fs.exists","args":{"path":"x"},"id":9})",
       "the page function's args: invalid type: map, expected a sequence"},
      {R"({"kind":"function","name":"fs.exists","args":null,"id":9})",
       "the page function's args: invalid type: null, expected a sequence"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    auto message = decode_bridge_message(r.text);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().id, 9);
    EXPECT_EQ(message.error().text, r.error);
  }
}

TEST(BridgeMessage, ATextOverTheLimitIsRefusedUnread) {
  // Not JSON at all: refused for its size, the reader never sees it.
  const BridgeDecodeOptions small{.max_bytes = 32};
  const std::string call = R"({"kind":"ready","id":1})";
  // The call is 23 bytes, so nine spaces fill it up to 32. A text of exactly the limit is taken;
  // the extra space below makes it 33 and too large.
  const std::string at_limit = call + std::string(small.max_bytes - call.size(), ' ');
  EXPECT_TRUE(decode_bridge_message(at_limit, small));
  auto over = decode_bridge_message(at_limit + " ", small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "the host call is larger than 32 bytes");
  // The text does hold an id, but it was refused before being read, so there is none to echo.
  EXPECT_TRUE(over.error().id.is_null());

  // One byte over the default limit of 268435456 bytes, or 256 MiB, which applies when no options
  // are passed.
  const std::string huge(max_bridge_message_bytes + 1, '{');
  auto refused = decode_bridge_message(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the host call is larger than 268435456 bytes");
  // Lets a message be turned away for its size without calling the decoder, so the two texts must
  // agree.
  EXPECT_EQ(oversized_bridge_message().text, refused.error().text);
}

TEST(BridgeMessage, RepliesCarryTheIdTheBridgeCanFillIn) {
  // The value is JSON text already and goes in verbatim, so a text value must bring its own
  // quotes. The id is a Json value and gets serialised, which escapes the quote inside x"y in the
  // next check.
  EXPECT_EQ(bridge_reply(7, true, R"({"a":[1]})"), R"({"id":7,"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(bridge_reply("x\"y", false, R"("command nope not found")"),
            R"({"id":"x\"y","ok":false,"value":"command nope not found"})");
  // The bridge recognises an unread call's answer by this exact start.
  EXPECT_TRUE(bridge_reply(Json(), false, R"("the host call has no id")").starts_with("{\"id\":null,"));
  EXPECT_EQ(parse_json(bridge_reply(Json(), false, "null")).value(),
            (Json{{"id", nullptr}, {"ok", false}, {"value", nullptr}}));
}

// A large text result goes to the engine as it is; anything else, a small text and one that is
// not UTF-8 included, goes as JSON, and a reply answers once whichever way it went.
TEST(Reply, OnlyALargeUtf8TextGoesAsItIs) {
  // 65536 letters, then among others a quote, a backslash, a newline and a NUL, which JSON must
  // escape, so a text sent as JSON would differ from the original.
  const std::string large = std::string(64 << 10, 'a') + "\u00e9\"\\\n" + std::string(1, '\0');
  // Long as well, but the byte ff cannot occur in UTF-8: length alone must not select the plain
  // way, and the JSON form carries U+FFFD in its place.
  const std::string broken = std::string(64 << 10, 'a') + "\xff";
  struct Case {
    Json value;
    // What must reach the plain-text callback and the JSON callback; in each row one of them stays
    // empty. The last row's large text sits inside an object and so goes as JSON: the plain way
    // takes a bare string.
    std::vector<std::string> texts, jsons;
  };
  const std::vector<Case> cases = {
      {Json(large), {large}, {}},
      {Json("small"), {}, {R"("small")"}},
      {Json(broken), {}, {"\"" + std::string(64 << 10, 'a') + "\ufffd\""}},
      {Json{{"text", large}}, {}, {to_compact_json(Json{{"text", large}})}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts, jsons;
    // A rejection is marked with "!", so that it cannot pass for a resolved value in the
    // comparison.
    Reply reply([&](bool ok, std::string json) { jsons.push_back((ok ? "" : "!") + json); },
                [&](std::string text) { texts.push_back(std::move(text)); });
    Json value = c.value;
    reply.resolve(std::move(value));
    // Either late call would show if it got through: this one would add to texts, the reject to
    // jsons.
    reply.resolve(Json(large));
    reply.reject("late");
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(jsons, c.jsons);
    EXPECT_TRUE(reply.answered());
  }
  // An engine without the plain form gets every text as JSON.
  std::string json;
  // Built without the second callback, so the same large text must arrive through the first and
  // survive parsing unchanged, its NUL included.
  Reply plain([&](bool, std::string text) { json = std::move(text); });
  plain.resolve(Json(large));
  EXPECT_EQ(parse_json(json).value(), Json(large));
}

}  // namespace
}  // namespace ulvetra::shell
