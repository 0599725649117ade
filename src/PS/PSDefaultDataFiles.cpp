// Registers the level 1 start-up files (Init.ps, InitLWDicts.ps) in the
// compiled-in file view when the module starts.

#include "Atom.h"
#include "CompiledView.h"
#include "PSStartupFiles.h"
#include "Rope.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

// The compiled view marks itself on its atom when it starts; a program
// without it registers nothing.
bool ViewStarted() {
  return Atom::GetProp(Atom::MakeAtom(Rope::FromCString("CompiledViewImpl")),
                       Atom::MakeAtom(Rope::FromCString("LastRegistered"))) != nullptr;
}

void Start() {
  if (!ViewStarted()) return;
  for (unsigned i = 0; i < PSStartupFiles::kFileCount; i++) {
    const PSStartupFiles::File &f = PSStartupFiles::kFiles[i];
    CompiledViewExtras::CreateFromRope(Rope::FromCString(f.path),
                                       Rope::FromProc(static_cast<INT>(f.bytes), [&, k = INT{0}]() mutable { return f.contents[k++]; }));
  }
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PSDefaultDataFiles() { ZM::DeclareProgram("PSDefaultDataFiles", {}); }
extern "C" void ZM_run_PSDefaultDataFiles() { start.Ensure(); }
