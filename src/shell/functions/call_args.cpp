/*
 * Reads page-function arguments by position, and options by key, out of JSON the page supplied.
 * Two private lookups turn absent and null alike into nullptr; the public readers then choose
 * between an error and a default, and check the type. Failures name the member called.
 */
#include "shell/functions/call_args.h"

namespace ulvetra::shell::functions {

// The pointer leads into the caller's array, which CallArgs holds only by reference, so that array
// must outlive this object.
const Json* CallArgs::at(size_t index) const {
  if (!args_.is_array() || index >= args_.size() || args_[index].is_null()) return nullptr;
  return &args_[index];
}

const Json* CallArgs::member_of(const Json& options, std::string_view key) const {
  auto it = options.find(std::string(key));
  if (it == options.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string CallArgs::error(std::string_view what, std::string_view text) const {
  return member_ + "'s " + std::string(what) + ": " + std::string(text);
}

Result<std::string> CallArgs::text(size_t index, std::string_view name) const {
  const Json* value = at(index);
  if (value == nullptr) return fail(member_ + " missing required argument " + std::string(name));
  if (!value->is_string()) return fail(error(name, json_type_error(*value, "a string")));
  return value->get<std::string>();
}

// Returns a copy, so that an absent argument can yield a fresh {} in the same way.
Result<Json> CallArgs::options(size_t index) const {
  const Json* value = at(index);
  if (value == nullptr) return Json::object();
  if (!value->is_object()) return fail(error("options", json_type_error(*value, "a map")));
  return *value;
}

// Only a JSON boolean counts: 1 or "true" is an error, not true.
Result<bool> CallArgs::flag(const Json& options, std::string_view key) const {
  const Json* value = member_of(options, key);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return fail(error(std::string(key) + " option", json_type_error(*value, "a boolean")));
  return value->get<bool>();
}

// An empty string is a value: "" gives an engaged optional, unlike an absent or null key.
Result<std::optional<std::string>> CallArgs::option_text(const Json& options, std::string_view key) const {
  const Json* value = member_of(options, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string())
    return fail(error(std::string(key) + " option", json_type_error(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace ulvetra::shell::functions
