/*
 * Converts text between UTF-8 and the UTF-16 of Windows. to_wide leaves the decoding to the
 * system; the other direction is done here, with convert taking one code point at a time from
 * next_code_point and passing it to append_utf8. The strict flag decides whether an unpaired
 * surrogate ends the conversion or is replaced.
 */
#include "platform/windows/wide.h"

namespace ulvetra::windows {
namespace {

// One code point of UTF-16 at `at`, advancing it; nullopt for an unpaired surrogate.
std::optional<char32_t> next_code_point(std::wstring_view text, size_t& at) {
  const char32_t unit = static_cast<char16_t>(text[at++]);
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && at < text.size()) {
    const char32_t low = static_cast<char16_t>(text[at]);
    // The second unit is consumed only if it completes the pair; otherwise the next call reads it
    // on its own.
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++at;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return std::nullopt;
}

// The lead byte carries the length and the top bits, each later byte six more: U+20AC becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> convert(std::wstring_view utf16, bool strict) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t at = 0; at < utf16.size();) {
    auto cp = next_code_point(utf16, at);
    if (!cp && strict) return std::nullopt;
    append_utf8(out, cp.value_or(0xFFFD));
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  // MultiByteToWideChar treats a zero length as an error, so empty text returns before it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only counts the units, the second fills them in. With an explicit size no
  // terminating NUL is counted.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

// Without strict, convert always returns a value, so the dereference holds.
std::string to_utf8(std::wstring_view utf16) { return *convert(utf16, false); }

std::optional<std::string> to_utf8_strict(std::wstring_view utf16) { return convert(utf16, true); }

}  // namespace ulvetra::windows
