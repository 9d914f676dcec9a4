#pragma once
// Which links system.openLink hands to the desktop's default handler.
#include <string>
#include <string_view>

namespace ulvetra::shell::functions {

// Matched from the link's start, as an ECMAScript expression, against the link's UTF-8 text.
inline constexpr std::string_view open_link_rule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

bool link_may_open(std::string_view link);
std::string refused_link_text(std::string_view link);

}  // namespace ulvetra::shell::functions
