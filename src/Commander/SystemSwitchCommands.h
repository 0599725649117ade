// Setting system switches from text, as the shell's "SystemSwitch" command
// does (interface SystemSwitchCommands); also used by drivers that take
// GROUP.NAME=VALUE options.
#pragma once

#include "Rope.h"

namespace SystemSwitchCommands {

// Sets every switch that the pattern "major.minor" ("*" matching any run of
// characters, case ignored) names to value, parsed by the type of the
// switch's cell: BOOL "true"/"false", INT, CARD, REAL, ROPE (plain or a
// quoted literal), ATOM (a leading "$" dropped); NIL is the value "NIL".
// Answers the number of switches matched.  A bad name, a bad value or a
// switch of another type fails as the command fails
// (CommanderOps::CommandError with the command's message).
INT Assign(ROPE name, ROPE value);

}  // namespace SystemSwitchCommands
