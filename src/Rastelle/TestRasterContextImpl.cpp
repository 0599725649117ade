// The test raster context's operations on the class property list.

#include "TestRasterContext.h"

#include "Prop.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace TestRasterContext {

namespace {

// StartKeys fills these four, and they are read through the key functions below, which call
// keys.Ensure() first; a direct read could come before the atoms are made.
ATOM setBufferKey, syncBufferKey, syncKey, destroyKey;

void StartKeys() {
  setBufferKey = Atom::MakeAtom(Rope::FromCString("SetBuffer"));
  syncBufferKey = Atom::MakeAtom(Rope::FromCString("SyncBuffer"));
  syncKey = Atom::MakeAtom(Rope::FromCString("Sync"));
  destroyKey = Atom::MakeAtom(Rope::FromCString("Destroy"));
}
ZM::LazyStart keys{&StartKeys};

// The record of type R under key in the class of c, else NIL.
template <class R>
R *Find(Context c, ATOM key) {
  // A NIL context or one without a class answers nullptr here, so the four operations need no
  // check of their own.
  if (c == nullptr || c->klass == nullptr) return nullptr;
  REF v = Prop::Get(ClassProps(c->klass), key);
  // A value of another type stored under the same atom counts as absent, so the cast never sees a
  // foreign record.
  return ZM::IsType<R>(v) ? static_cast<R *>(v) : nullptr;
}

void DoDestroy(Context c) {
  if (auto *r = Find<DestroyRep>(c, DestroyKey()); r != nullptr && r->proc) r->proc(c);
}
// Unlike the other three, this one reports back: FALSE means no usable procedure was found, TRUE
// that one was called, not that it succeeded.
BOOL DoSetBuffer(Context c, PixelMap buffer) {
  auto *r = Find<SetBufferRep>(c, SetBufferKey());
  if (r == nullptr || !r->proc) return false;
  r->proc(c, buffer);
  return true;
}
void DoSyncBuffer(Context c, PixelMap buffer, BOOL abort) {
  if (auto *r = Find<SyncBufferRep>(c, SyncBufferKey()); r != nullptr && r->proc) r->proc(c, buffer, abort);
}
void DoSync(Context c) {
  if (auto *r = Find<SyncRep>(c, SyncKey()); r != nullptr && r->proc) r->proc(c);
}

ZM::ModuleFrame implFrame;

}  // namespace

ATOM SetBufferKey() {
  keys.Ensure();
  return setBufferKey;
}
ATOM SyncBufferKey() {
  keys.Ensure();
  return syncBufferKey;
}
ATOM SyncKey() {
  keys.Ensure();
  return syncKey;
}
ATOM DestroyKey() {
  keys.Ensure();
  return destroyKey;
}

// The last word of the class record holds the class's properties.
Prop::PropList ClassProps(Imager::Class klass) { return klass != nullptr ? klass->propList : nullptr; }
// Replaces the list for all contexts that share klass, which must not be NIL: ClassProps tests for
// that, this does not.
void SetClassProps(Imager::Class klass, Prop::PropList props) { klass->propList = props; }

}  // namespace TestRasterContext

extern "C" void ZM_install_TestRasterContextImpl() {
  ZM::Install m("TestRasterContextImpl", &TestRasterContext::implFrame, nullptr);
  m.Export<TestRasterContext::Interface>()
      .Proc<&TestRasterContext::DoDestroy>(TestRasterContext::Destroy)
      .Proc<&TestRasterContext::DoSetBuffer>(TestRasterContext::SetBuffer)
      .Proc<&TestRasterContext::DoSyncBuffer>(TestRasterContext::SyncBuffer)
      .Proc<&TestRasterContext::DoSync>(TestRasterContext::Sync);
}
extern "C" void ZM_run_TestRasterContextImpl() {
  ZM_Start(&TestRasterContext::implFrame);
  // The key functions also call Ensure, so code that asks for a key before this module runs still
  // gets its atom.
  TestRasterContext::keys.Ensure();
}
