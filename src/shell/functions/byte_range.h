#pragma once
// The Range header of a request for a local file (RFC 9110, one range of bytes), so that a media
// element can seek and a large read can go in parts at once.
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvetra::shell::functions {

struct RangeChoice {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  uintmax_t first = 0;   // part: the first byte
  uintmax_t length = 0;  // part: how many bytes
};

// "bytes=0-99", "bytes=100-" and "bytes=-50" against a file of this size. Anything else, several
// ranges among them, is served whole, as the standard lets a server do.
RangeChoice choose_range(std::string_view header, uintmax_t size);

// "bytes 0-99/1000" for a part, "bytes */1000" for an unsatisfiable range.
std::string content_range(const RangeChoice& choice, uintmax_t size);

}  // namespace ulvetra::shell::functions
