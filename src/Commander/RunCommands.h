// The Run command's record of loaded object files (module RunCommandsImpl).
#pragma once

#include "PFSNames.h"
#include "Rope.h"

namespace RunCommands {
struct LoadedFileRep {
  ROPE unixName;  // the host file name that was loaded
  PATH file;      // the file found, with its version
  ROPE module;
  BOOL hadInstall;
  BOOL hadStart;
  static constexpr const char *kTypeString = "RunCommands.LoadedFileRep";
};
using LoadedFile = LoadedFileRep *;
// NIL when that file was not loaded by Run.
LoadedFile LookupLoadedFile(ROPE unixName);
}  // namespace RunCommands

void ZM_install_RunCommandsImpl();
void ZM_run_RunCommandsImpl();
