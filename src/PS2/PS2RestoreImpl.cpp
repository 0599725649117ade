// Undo recording for save and restore.  Save and restore are not part of the
// interpreter yet: nothing is recorded, and a body that is handed in keeps
// its stamp, so every later store into it comes here again.

#include "PS2Restore.h"
#include "ZMDeclare.h"

namespace PS2Restore {

void AddArray(PS2Root, PS2Object) {}
void AddString(PS2Root, PS2Object) {}
void AddDict(PS2Root, PS2Object) {}
void AddDictElem(PS2Root, PS2Object, CARD) {}
void AddFile(PS2Root, PS2Object) {}
void Check(PS2Root) {}

}  // namespace PS2Restore

extern "C" void ZM_install_PS2RestoreImpl() { ZM::DeclareProgram("PS2RestoreImpl", {"PS2Restore"}); }
extern "C" void ZM_run_PS2RestoreImpl() {}
