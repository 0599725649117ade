// The level 1 job handler's structuring-comment scanner over the one both
// job handlers share (DSCHeader): every %%BeginFeature comment, and the
// switch "PSHeader" "debug".

#include "PSHeader.h"

#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSHeader {

namespace {

REF debugSwitch = nullptr;  // REF BOOL

void Start() {
  debugSwitch = ZM::New<BOOL>(false);
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("PSHeader")), Atom::MakeAtom(Rope::FromCString("debug")),
                       debugSwitch, Rope::FromCString("controls debug of DSC processing (level 1)"));
}
ZM::LazyStart start{&Start};

}  // namespace

List::LIST Scan(IO::STREAM stream) {
  start.Ensure();
  return DSCHeader::Scan(stream, {true, nullptr, nullptr}, debugSwitch);
}

void GetRequirements(ROPE value, RequirementAction action) {
  start.Ensure();
  DSCHeader::GetRequirements(value, action, debugSwitch);
}

void GetDocumentMedia(ROPE value, MediaAction action) {
  start.Ensure();
  DSCHeader::GetDocumentMedia(value, action);
}

ROPE GetTextLine(ROPE value) {
  start.Ensure();
  return DSCHeader::GetTextLine(value);
}

}  // namespace PSHeader

extern "C" void ZM_install_PSHeaderImpl() { ZM::DeclareProgram("PSHeaderImpl", {"PSHeader"}); }
extern "C" void ZM_run_PSHeaderImpl() { PSHeader::start.Ensure(); }
