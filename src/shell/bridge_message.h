#pragma once
// The messages of the page bridge: the text the bridge posts for one page call, read into its
// parts, and the reply text handed back. Engine-neutral, so that it is tested without a window.
#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/json.h"

namespace ulvetra::shell {

// A page can post a text of any length; a longer one is refused without being read.
inline constexpr size_t max_bridge_message_bytes = size_t{256} << 20;

enum class BridgeCallKind { invoke, emit, function, ready };

struct BridgeMessage {
  BridgeCallKind kind = BridgeCallKind::ready;
  Json id;                        // the page's call id, never null, echoed in the reply
  std::string command;            // invoke: never empty
  std::string function;           // function: the member's full name ("fs.readFile"), never empty
  Json args = Json::object();     // invoke: always an object; function: always an array
  std::string event;              // emit: never empty
  Json payload;                   // emit: null when absent
  bool served_by_worker = false;  // ready: the page came from a service worker, not the network
};

// Why a message is refused, and the id to answer it with: null when the text was not read that
// far (the bridge then answers the call it posted).
struct BridgeMessageError {
  Json id;
  std::string text;
};

struct BridgeDecodeOptions {
  size_t max_bytes = max_bridge_message_bytes;
};

tl::expected<BridgeMessage, BridgeMessageError> decode_bridge_message(
    std::string_view text, const BridgeDecodeOptions& options = {});

// The refusal of a message over the size limit, for a caller that measures a text before reading it.
BridgeMessageError oversized_bridge_message(const BridgeDecodeOptions& options = {});

// {"id":<id>,"ok":<ok>,"value":<value_json>}. The bridge relies on this exact shape: a reply that
// starts with {"id":null, gets the id of the call it answers.
std::string bridge_reply(const Json& id, bool ok, std::string_view value_json);

}  // namespace ulvetra::shell
