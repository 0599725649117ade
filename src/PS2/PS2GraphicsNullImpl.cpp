// The null graphics class (the state words, no device), classes of
// undefined slots.

#include "Atom.h"
#include "PS2Graphics.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2VM.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Graphics {

namespace {

// A procedure of the slot's own type that raises undefined.
template <class F>
struct Undefined;
// Takes the slot's pointer type apart so that Proc has exactly its signature and can be assigned
// without a cast.
template <class R, class... A>
struct Undefined<R (*)(A...)> {
  static R Proc(A...) { PS2Interpreter::Undefined(); }
};

CacheStatusResult NullCacheStatus(GraphicsHandleRep *) { return {{0, 0, 0, 0, 0, 0, 2000}}; }
void NullSetCacheLimit(GraphicsHandleRep *, INT) {}
void NullSetCacheParams(GraphicsHandleRep *, CacheParams) {}
CacheParams NullCurrentCacheParams(GraphicsHandleRep *) { return {{0, 0, 0, 0, 0}}; }
// The mask cache is optional in a handle; without one, this and the flush do nothing.
void NullUpdateGCacheParams(GraphicsHandleRep *h, Rope::ProcRef<void(REAL *parameters)> update) {
  if (h->maskCache != nullptr) PS2GraphicsMask::UpdateParameters(h->maskCache, update);
}
void NullFlushGCache(GraphicsHandleRep *h) {
  if (h->maskCache != nullptr) PS2GraphicsMask::Flush(h->maskCache);
}

GClass nullClass;
// Order matters: every slot first raises undefined, then the state words and the cache procedures
// overwrite theirs. nullClass is set last, once the class is complete.
void Start() {
  GClass c = UndefinedClass("PSNullTemplate");
  PS2GraphicsState::InstallStateWords(c);
  c->CacheStatus = &NullCacheStatus;
  c->SetCacheLimit = &NullSetCacheLimit;
  c->SetCacheParams = &NullSetCacheParams;
  c->CurrentCacheParams = &NullCurrentCacheParams;
  c->UpdateGCacheParams = &NullUpdateGCacheParams;
  c->FlushGCache = &NullFlushGCache;
  nullClass = c;
}
ZM::LazyStart start{&Start};

}  // namespace

GClass UndefinedClass(const char *name) {
  GClass c = ZM::New<GClassRep>();
  c->tag = Atom::MakeAtom(Rope::FromCString(name));
// Expands once for each entry of the slot list, so a slot added there gets its raising procedure
// here without further change.
#define PS2_GCLASS_UNDEFINED(n, field, R, P) c->field = &Undefined<Proc::field>::Proc;
  PS2_GCLASS_SLOTS(PS2_GCLASS_UNDEFINED)
#undef PS2_GCLASS_UNDEFINED
  return c;
}

GClass NullClass() {
  // Ensures the class is built even when a caller arrives before this module's own run procedure.
  start.Ensure();
  return nullClass;
}

GraphicsHandle CreateNullHandle() {
  GraphicsHandle h = ZM::New<GraphicsHandleRep>();
  h->klass = NullClass();
  h->state = PS2GraphicsState::CreateGState(nullptr, nullptr, nullptr);
  h->maskCache = PS2GraphicsMask::Create(10);
  // Comes last, so that it receives a handle whose class, state and mask cache are already in
  // place.
  InitGraphics(h);
  return h;
}

}  // namespace PS2Graphics


extern "C" void ZM_install_PS2GraphicsNullImpl() {
  ZM::DeclareProgram("PS2GraphicsNullImpl", {"PS2Graphics"});
}
extern "C" void ZM_run_PS2GraphicsNullImpl() { PS2Graphics::start.Ensure(); }
