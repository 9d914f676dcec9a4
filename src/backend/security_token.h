#pragma once
// The per-run secret shared with the analysis server. Never logged, never stored.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ulvetra::backend {

// The URL-safe Base64 alphabet, in its order.
inline constexpr std::string_view security_token_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr size_t security_token_length = 43;

// 43 characters, each uniform over the 64-character alphabet, from the system's secure source.
Result<std::string> generate_security_token();

}  // namespace ulvetra::backend
