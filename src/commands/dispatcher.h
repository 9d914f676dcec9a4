#pragma once
// The command dispatcher: finds the command by name, decodes its declared arguments, runs it
// and answers the call once.
#include <functional>

#include "commands/context.h"
#include "shell/shell.h"

namespace ulvetra::commands {

// Runs the call to the end on the calling thread.
void dispatch(const CommandContext& context, const shell::CommandCall& call);

// The shell's command handler: each call is queued and run, one at a time and in arrival order,
// on the one command thread, so the UI thread never waits on a command.
std::function<void(shell::App&, shell::CommandCall)> command_handler(CommandContext context);

}  // namespace ulvetra::commands
