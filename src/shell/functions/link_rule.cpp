#include "shell/functions/link_rule.h"

#include <regex>

#include "platform/json.h"

namespace ulvetra::shell::functions {

namespace {
// The rule holds or fails within a link's first ten characters ("https://", one word character,
// one more character), and a backtracking matcher recurses once per character it reads: so only
// the start of a link is matched, which gives the same answer for any length.
constexpr size_t decisive_length = 16;
}  // namespace

bool link_may_open(std::string_view link) {
  static const std::regex rule(std::string(open_link_rule), std::regex::ECMAScript);
  const std::string_view start = link.substr(0, decisive_length);
  return std::regex_search(start.begin(), start.end(), rule);
}

std::string refused_link_text(std::string_view link) {
  return "system.openLink refuses " + to_compact_json(Json(std::string(link))) + ": only links matching " +
         std::string(open_link_rule) + " are opened";
}

}  // namespace ulvetra::shell::functions
