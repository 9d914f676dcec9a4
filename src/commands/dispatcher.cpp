/*
 * Carries a page's call from the shell to its command body and sends the answer back. The handler
 * posts each call to a serial queue, whose job runs dispatch: find the name, decode the arguments,
 * run the body. A step that fails rejects the call and returns, so later steps can rely on the
 * earlier ones.
 */
#include "commands/dispatcher.h"

#include <memory>
#include <utility>

#include "commands/command_table.h"
#include "platform/serial_queue.h"

namespace ulvetra::commands {
namespace {

const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

Result<Args> decode_arguments(const CommandSpec& command, const Json& object) {
  Args args;
  // Only declared keys are read, in table order, so values[i] belongs to arguments[i]. Extra keys
  // are ignored, and a command without arguments accepts even a non-object.
  for (const auto& declared : command.arguments) {
    std::string key(declared.key);
    if (!object.is_object() || !object.contains(key))
      return fail("command " + std::string(command.name) + " missing required key " + key);
    const Json& value = object.at(key);
    if (declared.kind == ArgKind::string && !value.is_string())
      return fail(json_type_error(value, "a string"));
    if (declared.kind == ArgKind::boolean && !value.is_boolean())
      return fail(json_type_error(value, "a boolean"));
    args.values.push_back(value);
  }
  return args;
}

}  // namespace

void dispatch(const CommandContext& context, const shell::CommandCall& call) {
  const CommandSpec* command = find_command(call.name);
  if (!command || (command->embedded_only && !call.from_embedded_page))
    return call.reply.reject("command " + call.name + " not found");
  auto args = decode_arguments(*command, call.args);
  if (!args) return call.reply.reject(args.error());
  auto result = command->body(context, *args);
  if (!result) return call.reply.reject(result.error());
  call.reply.resolve(std::move(*result));
}

std::function<void(shell::App&, shell::CommandCall)> command_handler(CommandContext context) {
  auto queue = std::make_shared<SerialQueue>();
  auto shared = std::make_shared<const CommandContext>(std::move(context));
  return [queue, shared](shell::App& app, shell::CommandCall call) {
    queue->post([shared, app = &app, call = std::move(call)] {
      // The shared context is const, so each job fills in the app on its own copy. The app is
      // captured by address and must outlive the queued jobs.
      CommandContext with_app = *shared;
      with_app.app = app;
      dispatch(with_app, call);
    });
  };
}

}  // namespace ulvetra::commands
