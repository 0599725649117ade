// The user's and the machine's names, the host's uname fields, a
// configuration name made from them, the system's release names, and the
// directory names built from those (interfaces SystemNames and
// SystemNamesExtras).
#pragma once

#include "Rope.h"

namespace SystemNames {
// Release index: 0 the current release, 1 the previous, 2 the next.
ROPE UserName();                      // $USER, cached
ROPE MachineName();                   // the uname node name, cached
ROPE ReleaseName(INT index);          // "11.8"
ROPE ReleaseDir(ROPE root, INT index);       // root (NIL: "Morva") and the release name
ROPE ReleaseSubDir(ROPE name, INT index);    // "11.8/name", or "11.8" for an empty name
// Directory names: "/" base "/" sub "/" (empty parts left out).  Kind 0 puts
// the release after base, 1 before sub, 2 leaves it out; any other kind
// raises RuntimeError.UnnamedError.
ROPE MachineLocalDir(ROPE subDir, INT kind, INT index);  // under "tmp"
ROPE MorvaDir(ROPE subDir, INT index, ROPE root);        // kind 0 under root (NIL: "Morva")
ROPE SimpleHomeDirectory();  // $HOME ending in "/", cached
// Under $HOME".morva"; kind 0 or 2 only.
ROPE UserMorvaDir(ROPE subDir, INT kind, INT index);
}  // namespace SystemNames

namespace SystemNamesExtras {
struct UNameResult {
  ROPE sysname, nodename, release, version, machine;
};
UNameResult UName();
// MakeConfigurationName of the uname fields, both flags FALSE, cached.
ROPE ConfigurationName();
// sysname up to its first slash or backslash and release up to its first
// "/", ".", "-" or "_", both in lower case, then the machine's tag ("" for
// "sun4*", "m68k" for "sun3*", "ix86" for "*86*"), "g" for second, "d" for
// first.  The version is not used.
ROPE MakeConfigurationName(ROPE sysname, ROPE release, ROPE version, ROPE machine, BOOL first,
                           BOOL second);
}  // namespace SystemNamesExtras

// The release-name table from a major and a minor number (the module's
// start makes it from the system version); a negative number raises
// RuntimeError.ArithmeticFault.
namespace SystemNamesPrivate {
void SetReleaseNames(INT major, INT minor);
}

extern "C" void ZM_install_SystemNamesImpl();
extern "C" void ZM_run_SystemNamesImpl();
