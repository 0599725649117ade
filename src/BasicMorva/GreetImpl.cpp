// The greeting: the version record's texts, and the greeting printed once
// at start-up between two newlines.

#include "Commander.h"
#include "IO.h"
#include "KRT_Base.h"
#include "PXIO.h"
#include "SystemVersion.h"
#include "ZMDeclare.h"

namespace SystemVersion {

namespace {

constexpr const char *kReleaseDate = "August 27, 2003";
constexpr const char *kNotice =
    "This copy of the system is licensed, not sold; it is provided as is, without\n"
    "warranty of any kind, under the terms of the licence that came with it.\n";

// A null greeting marks the texts as not yet made; MakeTexts tests it.
Version version{11, 8, 5, nullptr, nullptr};
ATOM machineType;

// "Welcome to Morva %g.%g.%g of %g.\n" with sep between "Morva" and the numbers.
ROPE Format(const char *sep) {
  char buf[160];
  // With sep " " this gives "Welcome to Morva 11.8.5 of August 27, 2003." and a newline.
  KRT_Base_snprintf(buf, sizeof buf, "Welcome to Morva%s%d.%d.%d of %s.\n", sep, version.major,
                    version.minor, version.patch, kReleaseDate);
  return Rope::FromCString(buf);
}

// Runs its body once; later calls return at the test. The greeting is assigned last, so once it is
// non-null the machine type and release text are set too.
void MakeTexts() {
  if (version.greeting != nullptr) return;
  machineType = Atom::MakeAtom(Rope::FromCString("sun4"));
  version.release = Rope::Concat(Format("  "), Rope::FromCString(kNotice));
  version.greeting = Format(" ");
}

Commander::CommandResult GreetCommand(Commander::CommanderHandle cmd) {
  MakeTexts();
  IO::PutRope(cmd->out, version.greeting);
  return {};
}

}  // namespace

ATOM GetMachineType() {
  MakeTexts();
  return machineType;
}
// The argument is ignored here and in MachineTypeFromName: both answer with the one machine type,
// whatever is asked.
ATOM GetMachineTypeName(ATOM) { return GetMachineType(); }
ATOM MachineTypeFromName(ATOM) { return GetMachineType(); }
// Does not call MakeTexts, so release and greeting are null in the record until something else
// has.
Version *GetVersion() { return &version; }

}  // namespace SystemVersion

extern "C" void ZM_install_Greet() { ZM::DeclareProgram("Greet", {"SystemVersion"}); }

extern "C" void ZM_run_Greet() {
  // Must come before Register, which is handed version.greeting by value and would otherwise get
  // null.
  SystemVersion::MakeTexts();
  Commander::Register(Rope::FromCString("Greet"), ZM::ProcOf<&SystemVersion::GreetCommand>(),
                      SystemVersion::version.greeting, nullptr, true);
  IO::STREAM out = StandardStreams::CreateStandardOutputStream();
  auto put = [out](ROPE r) {
    // The size is taken once, before the loop; an empty rope puts nothing.
    for (INT i = 0, n = Rope::Size(r); i < n; i++) IO::PutChar(out, Rope::Fetch(r, i));
  };
  ROPE nl = Rope::FromCString("\n");
  put(nl);
  put(SystemVersion::version.greeting);
  put(nl);
  IO::Close(out);
}
