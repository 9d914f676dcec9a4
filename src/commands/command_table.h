#pragma once
// The commands the pages can invoke, in the order names are compared, with their declared
// arguments and bodies.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace ulvetra::commands {

enum class ArgKind { string, boolean };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The declared arguments, decoded and checked, in declaration order.
struct Args {
  std::vector<Json> values;
  const std::string& text(size_t index) const { return values.at(index).get_ref<const std::string&>(); }
  bool flag(size_t index) const { return values.at(index).get<bool>(); }
};

using Body = Result<Json> (*)(const CommandContext& context, const Args& args);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> arguments;
  Body body;
  // Answered only to the host's own pages; a server's page is told there is no such command.
  bool embedded_only = false;
};

std::span<const CommandSpec> command_table();

}  // namespace ulvetra::commands
