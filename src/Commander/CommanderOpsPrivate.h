// What the files of the module CommanderOpsImpl share.
#pragma once

#include "CommanderBackdoor.h"
#include "CommanderOps.h"

namespace CommanderOps {

ATOM A(const char *s);
BOOL IsChar(ROPE r, CHAR c);
// The command-line tokenizer's break procedure.
IO::CharClass CmdTokenBreak(CHAR c);
// The cached rope input stream (a fresh one when another caller holds it).
IO::STREAM ObtainRIS(ROPE r);
void ReleaseRIS(IO::STREAM s);

// The command's procedure with the commander and its streams bound as
// process properties where they differ.
CommandResult CommandWithProcessProps(CommanderHandle cmd);
// The [key, value] pairs of the commander and its streams that the process
// properties do not hold already.
Atom::PropList ProcessPropsDiffer(CommanderHandle cmd);

// How deep commanders nest, and Redos run one inside another on a handle.
constexpr INT kMaxNesting = 64;
// The longest command line, after "$" substitution and alias expansion: an
// alias whose body holds a parameter twice, or a property set to itself
// twice, doubles its line at every level or line.
constexpr INT kMaxLine = 1 << 20;
// What a nested commander (or a Redo or alias, which nests like one) must
// find free on the thread's stack.
constexpr int64_t kStackReserve = 32768;

}  // namespace CommanderOps

namespace CommanderBackdoor {
// TRUE when an enclosing loop in this process guards against uncaught errors.
BOOL AlreadyProtected(CommanderHandle cmd);
}  // namespace CommanderBackdoor
