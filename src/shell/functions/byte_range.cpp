/*
 * Decides which bytes of a file answer a Range header and writes the matching Content-Range text.
 * The header is cut into its two ends with string views; a form that cannot be read gives the
 * default choice, the whole file, while a well-formed range outside the file is unsatisfiable. The
 * same file size must be given to both functions.
 */
#include "shell/functions/byte_range.h"

#include <charconv>
#include <optional>

namespace ulvetra::shell::functions {

namespace {

using Kind = RangeChoice::Kind;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only: no sign, no space inside, no overflow.
std::optional<uintmax_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uintmax_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12x" reads as 12 with the end short of the text;
  // comparing the end refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeChoice choose_range(std::string_view header, uintmax_t size) {
  header = trimmed(header);
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return {};
  const std::string_view ranges = trimmed(header.substr(unit.size()));
  if (ranges.find(',') != std::string_view::npos) return {};
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = trimmed(ranges.substr(0, dash));
  const std::string_view to = trimmed(ranges.substr(dash + 1));
  if (from.empty()) {  // the last n bytes
    auto count = number(to);
    if (!count) return {};
    if (*count == 0 || size == 0) return {Kind::unsatisfiable};
    // With size 1000, "bytes=-50" gives first 950 and length 50, and "bytes=-5000" is cut to all
    // 1000 bytes.
    const uintmax_t length = *count < size ? *count : size;
    return {Kind::part, size - length, length};
  }
  auto first = number(from);
  if (!first) return {};
  // An empty file has no last byte, and size - 1 would wrap round to the largest value.
  uintmax_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    auto given = number(to);
    if (!given || *given < *first) return {};
    // An end past the file is cut back: "bytes=900-5000" of 1000 gives last 999 and length 100.
    if (*given < last) last = *given;
  }
  // Must precede the subtraction below, which would wrap when first lies beyond last.
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::part, *first, last - *first + 1};
}

std::string content_range(const RangeChoice& choice, uintmax_t size) {
  if (choice.kind != Kind::part) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(choice.first) + "-" + std::to_string(choice.first + choice.length - 1) +
         "/" + std::to_string(size);
}

}  // namespace ulvetra::shell::functions
