// The recording context: a device whose class passes every operation on to
// the device under it and mirrors every mask, as 1 bits ORed in, into a
// one-bit bitmap over the device's whole box.  The class is built per
// Create from the real class: a slot is present only when the real class
// has it, and pixel arrays, box moves and buffer switches are never
// offered (the raster works draw pixel arrays through the mirrored masks).

#include "ExpContext.h"

#include <climits>

#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace ExpContext {

namespace {

using ImagerDevice::Device;
using ImagerDevice::DeviceRep;
using ImagerSample::BoxGenerator;
using ImagerSample::SampleMap;

// Passed by the mirrored masks so that bits set by earlier masks survive later ones; ExpDrawBitmap
// passes 0 instead.
constexpr ImagerSample::Function kOr = 4;

// The data record of an interposing device. DataOf recognises an interposer by this type, so a
// device whose data is anything else is treated as an ordinary one.
struct ExpDataRep {
  // TRUE only between Ambush and Restore. A device that came from Create alone keeps it FALSE, and
  // Restore leaves such a device as it is.
  BOOL ambushed;
  // After Create this is the target device itself; after Ambush it is a new record holding the
  // target's former fields, because the target's own record has become the interposer.
  Device under;
  SampleMap bitmap;
  static constexpr const char *kTypeString = "ExpContext.ExpDataRep";
};
using ExpData = ExpDataRep *;

// Made by Start. Create and the module's run procedure both call start.Ensure first, so it is set
// before ImagerRaster::Create needs it.
Imager::Class contextClass = nullptr;

ExpData DataOf(Device d) {
  return d != nullptr && ZM::IsType<ExpDataRep>(d->data) ? static_cast<ExpData>(d->data) : nullptr;
}

// A context is resolved to its device, so Ambush on a context and Restore on its device work on
// the same record.
Device DeviceOf(REF target) {
  if (target == nullptr) return nullptr;
  if (ZM::IsType<Imager::ContextRep>(target)) return ImagerRaster::GetDevice(static_cast<Imager::Context>(target));
  if (ZM::IsType<DeviceRep>(target)) return static_cast<Device>(target);
  return nullptr;
}

// The under device when d is an interposer with one.
Device Under(Device d, ExpData &x) {
  // x is filled in even when the answer is NIL; a non-NIL answer implies that x is non-NIL too, so
  // the callers test the device alone.
  x = DataOf(d);
  return x != nullptr ? x->under : nullptr;
}

void ExpSetColor(Device d, REF color, ImagerTransformation::Transformation viewToDevice) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->SetColor(u, color, viewToDevice);
  // The call may have changed the under device's flags, as RecSetColor does in the test. A caller
  // sees only d, so they are copied after the forwarded call, not before.
  d->state->flags = u->state->flags;
}
void ExpSetPriority(Device d, BOOL priority) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->SetPriority(u, priority);
  d->state->flags = u->state->flags;
}
void ExpSetHalftoneProperties(Device d, REF properties) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->SetHalftoneProperties(u, properties);
  d->state->flags = u->state->flags;
}
// The same generator goes first to the real device and then to the mirror, so it must be able to
// run again and give the same boxes. Boxes of 3 by 7 and 2 by 10 pixels that do not overlap leave
// 41 ones in a clear bitmap.
void ExpMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->MaskBoxes(u, bounds, boxes);
  ImagerSample::FillBoxes(x->bitmap, boxes, 1, kOr);
}
void ExpMaskRegion(Device d, SFBox bounds, ImagerSample::EdgeGenerator edges) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->MaskRegion(u, bounds, edges);
  ImagerSample::RegionFill(x->bitmap, edges, 1, kOr);
}
void ExpMaskBitmap(Device d, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->MaskBitmap(u, bitmap, delta, bounds, boxes);
  ImagerSample::TransferBoxes(x->bitmap, bitmap, delta, boxes, kOr);
}
void ExpMaskRawBitmaps(Device d, ImagerSample::RawBitmaps list) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->MaskRawBitmaps(u, list);
  ImagerSample::RawListTransfer(x->bitmap, list, kOr);
}
void ExpDrawBitmap(Device d, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->DrawBitmap(u, bitmap, delta, bounds, boxes);
  // Function 0 here, not kOr: within the boxes the drawn bitmap's samples replace what the mirror
  // held instead of adding to it.
  ImagerSample::TransferBoxes(x->bitmap, bitmap, delta, boxes, 0);
}
void ExpMaskChar(Device d, SFVec delta, ImagerMaskCache::CharMask charMask) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->MaskChar(u, delta, charMask);
  SampleMap map = x->bitmap;
  // The character comes apart into boxes displaced by delta, each filled on its own. The clip box
  // spans the whole integer range, so it cuts nothing off.
  ImagerMaskCache::BoxesFromCharMask(
      charMask, [map](SFBox b) { ImagerSample::Fill(map, b, 1, kOr); }, delta,
      SFBox{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}});
}
REF ExpGetBufferColorOperator(Device d) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return nullptr;
  return u->klass->GetBufferColorOperator(u);
}
// Passed on without touching the bitmap: what the action does to the buffer leaves no marks in the
// mirror.
void ExpAccessBuffer(Device d, SFBox box, ImagerDevice::AccessAction action) {
  ExpData x;
  Device u = Under(d, x);
  if (u == nullptr) return;
  u->klass->AccessBuffer(u, box, action);
}

ImagerDevice::DeviceClass MirrorClass(ImagerDevice::DeviceClass real) {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  // The Exp procedures call the same slot of the real class without testing it. That holds because
  // a slot is filled here only when the real class has it, so a new forwarding procedure needs its
  // test in this list.
  if (real->SetColor) k->SetColor = ZM::ProcOf<&ExpSetColor>();
  if (real->SetPriority) k->SetPriority = ZM::ProcOf<&ExpSetPriority>();
  if (real->SetHalftoneProperties) k->SetHalftoneProperties = ZM::ProcOf<&ExpSetHalftoneProperties>();
  if (real->MaskBoxes) k->MaskBoxes = ZM::ProcOf<&ExpMaskBoxes>();
  if (real->MaskRegion) k->MaskRegion = ZM::ProcOf<&ExpMaskRegion>();
  if (real->MaskBitmap) k->MaskBitmap = ZM::ProcOf<&ExpMaskBitmap>();
  if (real->MaskRawBitmaps) k->MaskRawBitmaps = ZM::ProcOf<&ExpMaskRawBitmaps>();
  if (real->DrawBitmap) k->DrawBitmap = ZM::ProcOf<&ExpDrawBitmap>();
  if (real->MaskChar) k->MaskChar = ZM::ProcOf<&ExpMaskChar>();
  if (real->GetBufferColorOperator) k->GetBufferColorOperator = ZM::ProcOf<&ExpGetBufferColorOperator>();
  if (real->AccessBuffer) k->AccessBuffer = ZM::ProcOf<&ExpAccessBuffer>();
  return k;
}

void Start() { contextClass = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("Exp"))); }
ZM::LazyStart start{&Start};

}  // namespace

REF Create(REF target) {
  start.Ensure();
  Device real = DeviceOf(target);
  // A device without a parm or a class is treated like no device; both are read below.
  if (real == nullptr || real->parm == nullptr || real->klass == nullptr) return nullptr;
  const ImagerDevice::DeviceParm parm = real->parm;
  ExpData x = ZM::New<ExpDataRep>();
  x->under = real;
  // The line length is rounded up to whole 32-bit words: for an fSize of 70, (70 + 31) / 32 * 32
  // gives 96 bits.
  x->bitmap = ImagerSample::ObtainScratchMap(SFBox{{0, 0}, {parm->sSize, parm->fSize}}, 1,
                                             (parm->fSize + 31) / 32 * 32);
  // A scratch map holds what its last user left: stale page pixels would
  // count as marked.
  ImagerSample::Clear(x->bitmap);
  // The new context shares the real device's parm, so both have the same size, and x becomes the
  // data that DataOf finds.
  Imager::Context c = ImagerRaster::Create(contextClass, MirrorClass(real->klass), parm, x, true);
  if (ZM::IsType<Imager::ContextRep>(target)) return c;
  return ImagerRaster::GetDevice(c);
}

void Ambush(REF target) {
  REF made = Create(target);
  if (made == nullptr) return;
  Device d = DeviceOf(target);
  Device interposer = DeviceOf(made);
  ExpData x = DataOf(interposer);
  if (d == nullptr || x == nullptr || x->ambushed) return;
  // The order matters: the target's fields are saved before they are overwritten, and under is
  // then turned from the target to the saved copy. Left pointing at the target, which is now the
  // interposer, each operation would forward to itself without end. In a nested Ambush the saved
  // copy is the outer interposer.
  Device saved = ZM::New<DeviceRep>();
  *saved = *d;
  *d = *interposer;
  x->under = saved;
  x->ambushed = true;
}

void Restore(REF target) {
  Device d = DeviceOf(target);
  ExpData x = DataOf(d);
  // After a Restore the record holds its former data again, so a repeated call either finds no
  // interposer and stops here or undoes the next outer Ambush.
  if (x == nullptr || !x->ambushed) return;
  Device saved = x->under;
  x->ambushed = false;
  // The device record that Create made still refers to x. With under NIL, an operation on it does
  // nothing.
  x->under = nullptr;
  *d = *saved;
  if (x->bitmap != nullptr) {
    // The map goes back to the scratch pool, so a bitmap fetched with GetBitmap must not be used
    // after Restore.
    ImagerSample::ReleaseScratchMap(x->bitmap);
    x->bitmap = nullptr;
  }
}

// With nested Ambushes this is the innermost bitmap; after a Restore it is the next outer one, or
// NIL when none is left.
SampleMap GetBitmap(REF target) {
  ExpData x = DataOf(DeviceOf(target));
  return x != nullptr ? x->bitmap : nullptr;
}

}  // namespace ExpContext

extern "C" void ZM_install_ExpContextImpl() { ZM::DeclareProgram("ExpContextImpl", {"ExpContext"}); }
extern "C" void ZM_run_ExpContextImpl() { ExpContext::start.Ensure(); }
