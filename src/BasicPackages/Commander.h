// The command registry (interfaces Commander and CommanderRegistry): command
// names, compared without regard to case, mapped to the procedures that
// carry them out.  The shell (src/Commander) looks each command line's first
// word up here; every module that offers commands registers them from its
// run step:
//
//     Commander::CommandResult Hello(Commander::CommanderHandle cmd) {
//       IO::PutRope(cmd->out, Rope::FromCString("hello\n"));
//       return {};                                   // success, no message
//     }
//     Commander::Register(Rope::FromCString("Hello"), ZM::ProcOf<&Hello>(),
//                         Rope::FromCString("Says hello"), nullptr, true);
//
// A command fails by answering {Commander::Failure(), msg} or by raising
// CommanderOps::CommandError with a message.
#pragma once

#include "IO.h"
#include "List.h"
#include "Morva.h"
#include "Prop.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace Commander {

struct CommandRegistrationRep;
using CommandRegistration = CommandRegistrationRep *;

// The command handle: one per commander (one loop, one nested command line),
// reused for every command it runs.  `command`, `commandLine` and `procData`
// describe the running command; the property list is an association list
// whose first pair is [the handle, its tool data] and whose tail is the
// parent's list, shared.
struct CommanderHandleRep {
  IO::STREAM in;
  IO::STREAM out;
  IO::STREAM err;
  ROPE command;
  ROPE commandLine;
  CommandRegistration procData;
  List::AList propertyList;
  static constexpr const char *kTypeString = "Commander.CommanderHandleRep";
};
using CommanderHandle = CommanderHandleRep *;

// What a command answers: a result (Failure() means it failed; anything
// else, NIL included, is success) and a message for the user.
struct CommandResult {
  REF result = nullptr;
  ROPE msg = nullptr;
};
using CommandProc = ZM::Proc<CommandResult(CommanderHandle cmd)>;

// A registry entry; never changed once made.
struct CommandRegistrationRep {
  CommandProc proc;
  ROPE doc;
  REF clientData;
  BOOL interpreted;
  static constexpr const char *kTypeString = "Commander.CommandRegistrationRep";
};

// The result atom of a failed command.
ATOM Failure();

// TRUE stops an enumeration.
using MatchProc = Rope::ProcRef<BOOL(ROPE key, CommandRegistration procData)>;
struct EnumerateResult {
  ROPE key = nullptr;
  CommandRegistration procData = nullptr;
};

// proc NIL removes the command (nothing happens when it is not there).
void Register(ROPE key, CommandProc proc, ROPE doc, REF clientData, BOOL interpreted);
// The registration of key; NIL when unknown or when two lookup procedures
// know it.  MatchProc runs under the registry lock: it must not call the
// registry.
CommandRegistration Lookup(ROPE key);
EnumerateResult Enumerate(MatchProc matchProc);

}  // namespace Commander

namespace CommanderOps {
// Raised by commands to fail with a message, and by the shell for syntax and
// lookup errors; the shell turns it into the result Failure() with msg.
struct CommandErrorArgs {
  ROPE msg;
};
inline ZM::ErrorOf<CommandErrorArgs> CommandError{"CommanderOps.CommandError"};
[[noreturn]] inline void Fail(ROPE msg) { ZM::Raise(CommandError, CommandErrorArgs{msg}); }
}  // namespace CommanderOps

namespace CommanderRegistry {

using Commander::CommandRegistration;
using Commander::CommanderHandle;
using Commander::EnumerateResult;
using Commander::MatchProc;

// The values of the four lists: collected records holding a procedure, so
// that a list walk can tell them by type and skip anything else.
struct LookupProcRep {
  ZM::Proc<CommandRegistration(ROPE key)> proc;
  static constexpr const char *kTypeString = "CommanderRegistry.LookupProcRep";
};
struct EnumerateProcRep {
  ZM::Proc<EnumerateResult(MatchProc matchProc)> proc;
  static constexpr const char *kTypeString = "CommanderRegistry.EnumerateProcRep";
};
struct PatternEnumerateProcRep {
  ZM::Proc<EnumerateResult(ROPE pattern, MatchProc matchProc)> proc;
  static constexpr const char *kTypeString = "CommanderRegistry.PatternEnumerateProcRep";
};
struct PropertyProcRep {
  ZM::Proc<REF(CommanderHandle cmd, REF key)> proc;
  static constexpr const char *kTypeString = "CommanderRegistry.PropertyProcRep";
};

// The registry's four lists, keyed by ATOMs naming the procedures.
struct Lists {
  Prop::PropList lookups = nullptr;
  Prop::PropList enumerates = nullptr;
  Prop::PropList patternEnumerates = nullptr;
  Prop::PropList propertyProcs = nullptr;
};

// Replaces the four lists.  change runs without the lock and may run more
// than once (when another change came first): compute from the lists given.
void ChangeRegistry(Rope::ProcRef<Lists(Lists current)> change);
EnumerateResult EnumeratePattern(ROPE pattern, MatchProc matchProc);
// The first non-NIL answer of the property procedures (no lock).
REF GetProp(CommanderHandle cmd, REF key);
// The current lists.
Lists Current();

}  // namespace CommanderRegistry

void ZM_install_CommanderImpl();
void ZM_run_CommanderImpl();
