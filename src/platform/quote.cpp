/*
 * Escapes text byte by byte into one double-quoted line; paths pass through path_to_utf8 first and
 * then take the same route.
 */
#include "platform/quote.h"

#include "platform/path_text.h"

#include <cstdio>

namespace ulvetra {

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass the < 0x20 test
    // below; as unsigned it is copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_path(const std::filesystem::path& path) { return quoted_text(path_to_utf8(path)); }

}  // namespace ulvetra
