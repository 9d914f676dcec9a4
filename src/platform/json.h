#pragma once
// Strict JSON reading on nlohmann/json: exactly one value with surrounding whitespace, members in
// document order, duplicated members and a byte-order mark rejected, nesting bounded. Errors read
// as the reader's description + " at line L column C".
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a document may have; the writers recurse once per level.
inline constexpr size_t json_max_depth = 512;

struct ParseOptions {
  // Numbers the library would write back otherwise ("-0", "1.50", "1E3", integers beyond 64 bits)
  // are kept as their source text, held as a binary value, for to_indented_json to write verbatim.
  bool keep_number_text = false;
};

Result<Json> parse_json(std::string_view text, const ParseOptions& options = {});

// The number a text kept by ParseOptions::keep_number_text spells; any other value as it is.
Json number_of_kept_text(const Json& value);

// The reader's type-error text for a value that is not of the expected kind, such as
// "invalid type: integer `5`, expected a string".
std::string json_type_error(const Json& value, std::string_view expected);

// The library's message without its "[json.exception.type_error.316] " prefix.
std::string json_exception_text(const nlohmann::json::exception& error);

// Compact text, UTF-8 kept as is.
std::string to_compact_json(const Json& value);

// Text indented as the library indents it, with the number texts kept by keep_number_text written
// back as they were read; fails on a string that is not valid UTF-8.
Result<std::string> to_indented_json(const Json& value, size_t indent);

}  // namespace ulvetra
