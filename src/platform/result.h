#pragma once
// Value-or-error carriers used across the host: a failure is a text, never an exception.
#include <string>
#include <tl/expected.hpp>

namespace ulvetra {

template <class T>
using Result = tl::expected<T, std::string>;
using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace ulvetra
