// "Configuration": the configuration name of this host (system, release,
// machine and build flavour), or the list of the established names.

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "SpyCommands.h"
#include "SystemNames.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

// Builds a host configuration name from the running system's uname values, with switches replacing
// single parts, and reports failure when the result is not in a fixed list. Start turns that list
// into atoms and registers the command. ConfigurationCommand reads it for the -a output and for
// the membership test, so Start has to run first.
ROPE R(const char *s) { return Rope::FromCString(s); }

const char *const kDoc =
    "Lists configuration names\n  -a => all\n -d => debuggable\n -s <system> -r <release> -v <version> -m <machine>";
const char *const kNames[] = {"sunos4gd", "sunos4g", "sunos5", "sunos5d", "sunos5gd", "sunos5g",
                              "irix5", "irix5d", "linux1ix86", "linux1ix86d", "bsd1ix86", "bsd1ix86d"};
List::LIST established;

// Switch letters may be bundled: in "-ds x" the d sets a flag and the s takes the next argument,
// x, as the system. The letters s, r, v and m consume one argument each, in the order they appear.
Commander::CommandResult ConfigurationCommand(Commander::CommanderHandle cmd) {
  SystemNamesExtras::UNameResult u = SystemNamesExtras::UName();
  ROPE sys = u.sysname, rel = u.release, ver = u.version, mach = u.machine;
  BOOL debuggable = false, g = false, all = false, anyArgs = false;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    anyArgs = true;
    if (!Rope::Match(R("-*"), a, true)) CommanderOps::Fail(R(kDoc));
    for (INT i = 1; i < Rope::Size(a); i++) {
      switch (Rope::Lower(Rope::Fetch(a, i))) {
        case 'a': all = true; break;
        case 'd': debuggable = true; break;
        case 'g': g = true; break;
        case 's': sys = CommanderOps::NextArgument(cmd); break;
        case 'r': rel = CommanderOps::NextArgument(cmd); break;
        case 'v': ver = CommanderOps::NextArgument(cmd); break;
        case 'm': mach = CommanderOps::NextArgument(cmd); break;
        default: CommanderOps::Fail(R(kDoc));
      }
    }
  }
  if (anyArgs && all) {
    for (List::LIST l = established; l != nullptr; l = l->rest) IO::PutF1(cmd->out, R(" %g"), IO::atom(static_cast<Atom::ATOM>(l->first)));
    IO::PutRope(cmd->out, R("\n"));
    return {};
  }
  ROPE name = SystemNamesExtras::MakeConfigurationName(sys != nullptr ? sys : R(""), rel != nullptr ? rel : R(""),
                                                       ver != nullptr ? ver : R(""), mach != nullptr ? mach : R(""),
                                                       debuggable, g);
  // Plain sunos4 and sunos4d have no entry in kNames, so they are mapped to sunos4g and sunos4gd
  // before the lookup.
  if (Rope::Equal(name, R("sunos4"), true)) name = R("sunos4g");
  else if (Rope::Equal(name, R("sunos4d"), true)) name = R("sunos4gd");
  Atom::ATOM atom = Atom::MakeAtom(name);
  // The name is printed before the membership test, so the output carries it even when the command
  // fails.
  IO::PutF1(cmd->out, R("%g\n"), IO::atom(atom));
  if (!List::Memb(atom, established)) return {Commander::Failure(), R("(not an established configuration name)")};
  return {};
}

void Start() {
  // Cons adds at the front, so walking the array from its last element keeps the list, and the -a
  // output, in array order.
  for (INT i = INT(sizeof kNames / sizeof kNames[0]); i-- > 0;) established = List::Cons(Atom::MakeAtom(R(kNames[i])), established);
  Commander::Register(R("Configuration"), ZM::ProcOf<&ConfigurationCommand>(), R(kDoc), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_ConfigurationImpl() { ZM::DeclareProgram("ConfigurationImpl", {}); }
extern "C" void ZM_run_ConfigurationImpl() { start.Ensure(); }
