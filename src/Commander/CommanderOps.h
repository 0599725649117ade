// The shell's operations on command handles (interface CommanderOps):
// making commanders, their properties, the command-line tokens and argument
// access, running command lines, and the read-eval-print loop.
//
// A command reads its arguments with NextArgument until it answers NIL:
//
//     for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) ...
//
// Mode 0 gives a token's value (quotes removed, escapes decoded, outer
// parentheses stripped), mode 1 the token as written.
#pragma once

#include "Commander.h"

namespace CommanderOps {

using Commander::CommanderHandle;
using Commander::CommandResult;

// A counted sequence of ROPEs: element 0 the command name, then the arguments.
struct ArgumentVectorRep {
  INT size;
  ROPE *elements;  // size elements, collected
  static constexpr const char *kTypeString = "CommanderOps.ArgumentVectorRep";
};
using ArgumentVector = ArgumentVectorRep *;

struct Token {
  ROPE value;    // NIL at the end of the input
  ROPE literal;  // as written
  INT start;     // the stream index where it begins
};

struct ParseListResult {
  List::LIST list;
  INT count;
};

// A new commander; NIL streams come from the parent, else the null streams
// (err := out).  The child inherits the parent's property chain, process
// cell and verbose and history bits.
CommanderHandle CreateFromStreams(IO::STREAM in, IO::STREAM out, IO::STREAM err,
                                  CommanderHandle parent);
// Changes the first pair of key along the handle's chain, or appends one.
void PutProp(CommanderHandle cmd, REF key, REF val);
// The registry's property procedures, the handle's chain, the process
// properties, then (for an ATOM key) the environment variable of its name.
REF GetProp(CommanderHandle cmd, REF key);

Token GetCmdToken(IO::STREAM s);
INT NumArgs(CommanderHandle cmd);
ROPE NextArgument(CommanderHandle cmd, INT mode = 0);
ROPE ArgN(CommanderHandle cmd, INT n, INT mode = 0);
ArgumentVector Parse(CommanderHandle cmd, INT mode = 0);
ParseListResult ParseToList(CommanderHandle cmd, INT mode = 0);

// Runs a command line in cmd: [result, msg] of its last command.
CommandResult ExecuteCommand(CommanderHandle cmd, ROPE commandLine);
// Runs a command line in a nested commander on the parent's streams.
REF DoCommand(ROPE commandLine, CommanderHandle parent);
struct DoCommandRopeResult {
  ROPE out;
  REF result;
};
// Runs a command line with input from the rope in; answers its output.
DoCommandRopeResult DoCommandRope(ROPE commandLine, ROPE in, CommanderHandle parent);

// The loop of a commander: TRUE when some line failed.
BOOL ReadEvalPrintLoop(CommanderHandle cmd);

// Helpers of the command-line texts.
ROPE EnsureWhitespace(ROPE r);
ROPE RemoveEOL(ROPE r);

}  // namespace CommanderOps

void ZM_install_CommanderOpsImpl();
void ZM_run_CommanderOpsImpl();
