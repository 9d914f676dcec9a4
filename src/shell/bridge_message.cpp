/*
 * Turns the text of one page call into a checked BridgeMessage, and builds the text of the reply.
 * Decoding goes from cheap to specific: size and NUL bytes, JSON syntax, the id, the kind, then
 * the members that kind needs. The first failure ends it with a BridgeMessageError. Once the id is
 * known each refusal carries it, so that the page can match the error to its call.
 */
#include "shell/bridge_message.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ulvetra::shell {

namespace {

using Decoded = tl::expected<BridgeMessage, BridgeMessageError>;

// Kinds are matched exactly, case included. A new kind needs a row here and a case in the switch
// of decode_bridge_message.
constexpr std::array<std::pair<std::string_view, BridgeCallKind>, 4> call_kinds = {{
    {"invoke", BridgeCallKind::invoke},
    {"emit", BridgeCallKind::emit},
    {"function", BridgeCallKind::function},
    {"ready", BridgeCallKind::ready},
}};

// The id is copied into the error, because callers pass a reference into a message that is
// destroyed when decoding returns.
tl::unexpected<BridgeMessageError> refuse(const Json& id, std::string text) {
  return tl::unexpected<BridgeMessageError>(BridgeMessageError{id, std::move(text)});
}

// A member that must be a non-empty string when present: its text, empty when absent or empty,
// or the type error prefixed with what it names.
Result<std::string> string_member(const Json& message, const char* key, std::string_view what) {
  // Absent and empty both come back as "", so each caller makes one empty() test to enforce a
  // required name; a null member is a type error.
  auto it = message.find(key);
  if (it == message.end()) return std::string();
  if (!it->is_string()) return fail(std::string(what) + ": " + json_type_error(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

// The id is null because an oversized text is never parsed.
BridgeMessageError oversized_bridge_message(const BridgeDecodeOptions& options) {
  return {Json(), "the host call is larger than " + std::to_string(options.max_bytes) + " bytes"};
}

Decoded decode_bridge_message(std::string_view text, const BridgeDecodeOptions& options) {
  // Tested before the text is scanned or parsed, so an oversized call costs neither; a text of
  // exactly max_bytes is still read.
  if (text.size() > options.max_bytes) return tl::unexpected(oversized_bridge_message(options));
  // JSON text holds no NUL byte, and the reader would take one for the end of the text.
  if (text.find('\0') != std::string_view::npos) return refuse(Json(), "the host call holds a NUL byte");
  auto parsed = parse_json(text);
  if (!parsed) return refuse(Json(), parsed.error());
  Json& message = *parsed;
  if (!message.is_object()) return refuse(Json(), json_type_error(message, "a host call object"));

  BridgeMessage call;
  if (auto id = message.find("id"); id != message.end()) call.id = std::move(*id);
  // A missing id left call.id at its null default, so this one test covers both an absent and a
  // null id. Other JSON types are accepted and echoed as they are.
  if (call.id.is_null()) return refuse(Json(), "the host call has no id");
  // Refers to the id inside call, since the member in message has been moved from.
  const Json& id = call.id;

  auto kind = string_member(message, "kind", "the host call's kind");
  if (!kind) return refuse(id, kind.error());
  if (kind->empty()) return refuse(id, "the host call has no kind");
  const auto* known = std::find_if(call_kinds.begin(), call_kinds.end(),
                                   [&](const auto& entry) { return entry.first == *kind; });
  if (known == call_kinds.end()) return refuse(id, "unknown host call \"" + *kind + "\"");
  call.kind = known->second;

  switch (call.kind) {
    case BridgeCallKind::invoke: {
      auto command = string_member(message, "command", "invoke's command");
      if (!command) return refuse(id, command.error());
      if (command->empty()) return refuse(id, "invoke needs a command name");
      call.command = std::move(*command);
      // Absent args keep the default {}; args that are present but null are refused, as null is
      // not an object.
      if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return refuse(id, "invoke's args: " + json_type_error(*args, "a map"));
        call.args = std::move(*args);
      }
      break;
    }
    case BridgeCallKind::emit: {
      auto event = string_member(message, "event", "emit's event");
      if (!event) return refuse(id, event.error());
      if (event->empty()) return refuse(id, "emit needs an event name");
      call.event = std::move(*event);
      // The payload may be JSON of any type; without one it stays null.
      if (auto payload = message.find("payload"); payload != message.end())
        call.payload = std::move(*payload);
      break;
    }
    case BridgeCallKind::function: {
      auto name = string_member(message, "name", "the page function's name");
      if (!name) return refuse(id, name.error());
      if (name->empty()) return refuse(id, "a page-function call needs the function's name");
      call.function = std::move(*name);
      // Replaces the struct's default {} so that a call without args still carries an array, which
      // is read by position.
      call.args = Json::array();
      if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_array())
          return refuse(id, "the page function's args: " + json_type_error(*args, "a sequence"));
        call.args = std::move(*args);
      }
      break;
    }
    case BridgeCallKind::ready:
      if (auto worker = message.find("worker"); worker != message.end()) {
        if (!worker->is_boolean())
          return refuse(id, "ready's worker: " + json_type_error(*worker, "a boolean"));
        call.served_by_worker = worker->get<bool>();
      }
      break;
  }
  return call;
}

// value_json is inserted as it stands, so it must already be one complete JSON value; an empty
// string would make the reply invalid. Id 7, true and "null" give {"id":7,"ok":true,"value":null}.
std::string bridge_reply(const Json& id, bool ok, std::string_view value_json) {
  std::string text = "{\"id\":" + to_compact_json(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
  text += value_json;
  text += '}';
  return text;
}

}  // namespace ulvetra::shell
