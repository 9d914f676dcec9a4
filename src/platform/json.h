#pragma once
// Strict JSON reading on nlohmann/json: exactly one value with surrounding whitespace, members in
// document order, duplicated members and a byte-order mark rejected. Errors read as the reader's
// description + " at line L column C".
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra {

using Json = nlohmann::ordered_json;

Result<Json> parse_json(std::string_view text);

// The reader's type-error text for a value that is not of the expected kind, such as
// "invalid type: integer `5`, expected a string".
std::string json_type_error(const Json& value, std::string_view expected);

// Compact text, UTF-8 kept as is.
std::string to_compact_json(const Json& value);

}  // namespace ulvetra
