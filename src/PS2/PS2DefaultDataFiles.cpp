// Registers the start-up files in the compiled-in file view when the module
// starts.

#include "Atom.h"
#include "CompiledView.h"
#include "PS2StartupFiles.h"
#include "Rope.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

// The compiled view marks itself on its atom when it starts; a program
// without it (some test worlds) registers nothing.
bool ViewStarted() {
  return Atom::GetProp(Atom::MakeAtom(Rope::FromCString("CompiledViewImpl")),
                       Atom::MakeAtom(Rope::FromCString("LastRegistered"))) != nullptr;
}

void Start() {
  if (!ViewStarted()) return;
  for (unsigned i = 0; i < PS2StartupFiles::kFileCount; i++) {
    const PS2StartupFiles::File &f = PS2StartupFiles::kFiles[i];
    CompiledViewExtras::CreateFromRope(Rope::FromCString(f.path),
                                       Rope::FromProc(static_cast<INT>(f.bytes), [&, k = INT{0}]() mutable { return f.contents[k++]; }));
  }
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PS2DefaultDataFiles() { ZM::DeclareProgram("PS2DefaultDataFiles", {}); }
extern "C" void ZM_run_PS2DefaultDataFiles() { start.Ensure(); }
