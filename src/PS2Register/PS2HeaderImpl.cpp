// The level 2 job handler's structuring-comment scanner over the one both
// job handlers share (DSCHeader): the wanted %%BeginFeature comments, and the
// switch "PS2Header" "debug".

#include "PS2Header.h"

#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Header {

namespace {

REF debugSwitch = nullptr;  // REF BOOL

void Start() {
  debugSwitch = ZM::New<BOOL>(false);
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("PS2Header")), Atom::MakeAtom(Rope::FromCString("debug")),
                       debugSwitch, Rope::FromCString("controls debug of DSC processing"));
}
ZM::LazyStart start{&Start};

}  // namespace

List::LIST Scan(IO::STREAM stream, List::LIST wanted, List::LIST alsoWanted) {
  start.Ensure();
  return DSCHeader::Scan(stream, {false, wanted, alsoWanted}, debugSwitch);
}

void GetRequirements(ROPE value, RequirementAction action) {
  start.Ensure();
  DSCHeader::GetRequirements(value, action, debugSwitch);
}

void GetDocumentMedia(ROPE value, MediaAction action) {
  start.Ensure();
  DSCHeader::GetDocumentMedia(value, action);
}

}  // namespace PS2Header

extern "C" void ZM_install_PS2HeaderImpl() { ZM::DeclareProgram("PS2HeaderImpl", {"PS2Header"}); }
extern "C" void ZM_run_PS2HeaderImpl() { PS2Header::start.Ensure(); }
