// The null graphics class (no device) and the device-mask cache record.

#include "Atom.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2VM.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Graphics {

namespace {

void Unsupported() { PS2Interpreter::Undefined(); }

void NullGSave(GraphicsHandleRep *h, INT level) { h->state->saveLevel = static_cast<CARD>(level); }
BOOL NullGRestoreAll(GraphicsHandleRep *h, INT level) {
  if (h->state->saveLevel > static_cast<CARD>(level)) h->state->saveLevel = static_cast<CARD>(level);
  return true;
}
void NullCopyGState(GraphicsHandleRep *, PS2Object destination, PS2Object source) {
  auto *d = static_cast<GStateRep *>(destination.ref);
  auto *s = static_cast<GStateRep *>(source.ref);
  if (d != nullptr && s != nullptr && d != s) *d = *s;
}
ColorSpaceResult NullCurrentColorSpace(GraphicsHandleRep *) { return {0, PS2Types::nullObject}; }
CacheStatusResult NullCacheStatus(GraphicsHandleRep *) { return {{0, 0, 0, 0, 0, 0, 2000}}; }
void NullSetCacheLimit(GraphicsHandleRep *, INT) {}
void NullSetCacheParams(GraphicsHandleRep *, CacheParams) {}
CacheParams NullCurrentCacheParams(GraphicsHandleRep *) { return {{0, 0, 0, 0, 0}}; }
void NullUpdateGCacheParams(GraphicsHandleRep *h, Rope::ProcRef<void(REAL *parameters)> update) {
  if (h->maskCache != nullptr) PS2GraphicsMask::UpdateParameters(h->maskCache, update);
}
void NullFlushGCache(GraphicsHandleRep *h) {
  if (h->maskCache != nullptr) PS2GraphicsMask::Flush(h->maskCache);
}

template <class P>
void Put(GClass c, CARD word, P proc) {
  c->words[word - 1] = reinterpret_cast<GProc>(proc);
}

GClass nullClass;
void Start() {
  GClass c = ZM::New<GClassRep>();
  c->tag = Atom::MakeAtom(Rope::FromCString("PSNullTemplate"));
  for (GProc &w : c->words) w = &Unsupported;
  Put(c, kGSaveWord, &NullGSave);
  Put(c, kGRestoreAllWord, &NullGRestoreAll);
  Put(c, kCopyGStateWord, &NullCopyGState);
  Put(c, kCurrentColorSpaceWord, &NullCurrentColorSpace);
  Put(c, kCacheStatusWord, &NullCacheStatus);
  Put(c, kSetCacheLimitWord, &NullSetCacheLimit);
  Put(c, kSetCacheParamsWord, &NullSetCacheParams);
  Put(c, kCurrentCacheParamsWord, &NullCurrentCacheParams);
  Put(c, kUpdateGCacheParamsWord, &NullUpdateGCacheParams);
  Put(c, kFlushGCacheWord, &NullFlushGCache);
  nullClass = c;
}
ZM::LazyStart start{&Start};

}  // namespace

GClass NullClass() {
  start.Ensure();
  return nullClass;
}

GraphicsHandle CreateNullHandle() {
  GraphicsHandle h = ZM::New<GraphicsHandleRep>();
  h->klass = NullClass();
  h->state = PS2VM::NEWgstate(nullptr);
  h->maskCache = PS2GraphicsMask::Create(10);
  return h;
}

}  // namespace PS2Graphics

namespace PS2GraphicsMask {

PS2Graphics::GraphicsMaskCache Create(INT n) {
  PS2Graphics::GraphicsMaskCache c = ZM::New<PS2Graphics::GraphicsMaskCacheRep>();
  const REAL initial[6] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2000.0f};
  for (int i = 0; i < 6; i++) c->parameters[i] = initial[i];
  c->sizeParameter = n;
  return c;
}

void Flush(PS2Graphics::GraphicsMaskCache cache) {
  cache->stored = 0;
  cache->slots = 0;
}

void UpdateParameters(PS2Graphics::GraphicsMaskCache cache, Rope::ProcRef<void(REAL *parameters)> update) {
  update(cache->parameters);
}

}  // namespace PS2GraphicsMask

extern "C" void ZM_install_PS2GraphicsNullImpl() {
  ZM::DeclareProgram("PS2GraphicsNullImpl", {"PS2Graphics", "PS2GraphicsMask"});
}
extern "C" void ZM_run_PS2GraphicsNullImpl() { PS2Graphics::start.Ensure(); }
