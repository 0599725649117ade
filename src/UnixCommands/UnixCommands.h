// Unix programs as shell commands (module UnixCommandsImpl): the shell
// command "UnixCommand" declares a Unix program as a command of this shell.
// Typing the declared command runs its prefix and the typed rest of the line
// through "/bin/sh -c" (KRTXSpawn), with the command's own streams or named
// files as the program's standard streams, in a Unix working directory.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace UnixCommands {

using Rope::ROPE;

// The registration data of a declared command.
struct UnixCommandDataRep {
  ROPE prefix = nullptr;      // put before the typed arguments
  ROPE stdinName = nullptr;   // -in file / -n "/dev/null"; NIL: the command's input
  ROPE stdoutName = nullptr;  // -out file; NIL: the command's output
  BOOL exec = false;          // -e
  BOOL ttyArgs = false;       // -t
  BOOL debug = false;         // -d
  BOOL allowVux = false;      // -v
  ROPE workingDirectory = nullptr;  // -w as a Unix path; NIL: the current one at each call
  static constexpr const char *kTypeString = "UnixCommands.UnixCommandDataRep";
};
using UnixCommandData = UnixCommandDataRep *;

// The host path of a file-system name that lies in the plain Unix view (or,
// with allowVux, the versioned one; lower-cased then) and exists; else
// CommanderOps.CommandError "Not a valid unix file system working directory: ".
ROPE UnixName(ROPE name, BOOL allowVux);

}  // namespace UnixCommands

extern "C" void ZM_install_UnixCommandsImpl();
extern "C" void ZM_run_UnixCommandsImpl();
