// What the two files of the module CommanderBasicCommandsImpl share.
#pragma once

#include "CommanderOps.h"

namespace CommanderBasicCommands {

ROPE R(const char *s);
BOOL Is(ROPE r, const char *s, BOOL case_);
ROPE Doc(Commander::CommanderHandle cmd);
Commander::CommandResult Failed(ROPE msg);

// The history, alias and property commands.
namespace History {
using Commander::CommanderHandle;
using Commander::CommandResult;
CommandResult HistoryCommand(CommanderHandle cmd);
CommandResult RedoCommand(CommanderHandle cmd);
CommandResult AliasCommand(CommanderHandle cmd);
CommandResult AliasesCommand(CommanderHandle cmd);
CommandResult PropCommand(CommanderHandle cmd);
CommandResult PropertiesCommand(CommanderHandle cmd);
CommandResult SetPropertyCommand(CommanderHandle cmd);
}  // namespace History

}  // namespace CommanderBasicCommands

void ZM_install_CommanderFileCommandsImpl();
void ZM_run_CommanderFileCommandsImpl();
void ZM_install_CommanderBasicCommandsImpl();
void ZM_run_CommanderBasicCommandsImpl();
