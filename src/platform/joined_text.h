#pragma once
// Texts joined at compile time, so that a constant built from others (a URL from the port) is
// written once and stays a constexpr std::string_view.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace ulvetra {

template <const std::string_view&... parts>
struct JoinedText {
  static constexpr auto storage = [] {
    std::array<char, (parts.size() + ... + 0) + 1> text{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), text.begin() + at), at += parts.size()), ...);
    return text;
  }();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

// A joined text, such as joined_text<scheme, host> for "http://" and "localhost".
template <const std::string_view&... parts>
inline constexpr std::string_view joined_text = JoinedText<parts...>::value;

// The decimal digits of a non-negative number.
template <unsigned long long number>
struct DecimalText {
  static constexpr auto storage = [] {
    std::array<char, 21> digits{};
    std::size_t count = 0;
    for (auto rest = number; count == 0 || rest != 0; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    std::array<char, 21> text{};
    for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    return std::pair{text, count};
  }();
  static constexpr std::string_view value{storage.first.data(), storage.second};
};

template <unsigned long long number>
inline constexpr std::string_view decimal_text = DecimalText<number>::value;

}  // namespace ulvetra
