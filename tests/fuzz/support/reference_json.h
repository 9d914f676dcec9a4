#pragma once
// The targets' own reading of what the host's files must be, written apart from the host's
// reader so that the two can be compared: strict JSON as RFC 8259 has it, one value, no
// byte-order mark, no member given twice, in valid UTF-8.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace ulvetra::fuzz {

using Value = nlohmann::ordered_json;

bool valid_utf8(std::string_view bytes);
// The document, or nullopt when the text is not such a document.
std::optional<Value> reference_parse(std::string_view text);

}  // namespace ulvetra::fuzz
