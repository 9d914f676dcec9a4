#pragma once
// The arguments of one page-function call, a JSON array as the page passed them, read by position.
// A missing argument and a null one are the same: the page's undefined arrives as null.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::shell::functions {

class CallArgs {
 public:
  CallArgs(std::string member, const Json& args) : member_(std::move(member)), args_(args) {}

  const std::string& member() const { return member_; }
  // A required string: "<member> missing required argument <name>", or the type error.
  Result<std::string> text(size_t index, std::string_view name) const;
  // An optional options object: {} when absent.
  Result<Json> options(size_t index) const;
  // Members of an options object, each optional.
  Result<bool> flag(const Json& options, std::string_view key) const;
  Result<std::optional<std::string>> option_text(const Json& options, std::string_view key) const;

  // "<member>'s <what>: <text>", the form of every argument error.
  std::string error(std::string_view what, std::string_view text) const;

 private:
  const Json* at(size_t index) const;
  const Json* member_of(const Json& options, std::string_view key) const;

  std::string member_;
  const Json& args_;
};

}  // namespace ulvetra::shell::functions
