// The raster class's pattern words: makepattern's cell painted through the
// interposer at the device transformation, setpattern's instance installed
// on the device, and the graphics state's removal and re-installation of
// the current pattern (grestore, setgstate, colour-space changes, images,
// nulldevice).  Part of the module PS2GraphicsRasterImpl.

#include "ImagerPatternColor.h"
#include "NewImagerDeviceMemory.h"
#include <cmath>
#include <cstring>
#include "ImagerTransformation.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"
#include "PS2Prelude.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
namespace IPC = ImagerPatternColor;
using ImagerDevice::Device;

namespace {

void InvalidateDevice(GraphicsHandleRep *h) {
  RasterData data = GetRasterData(h);
  if (data != nullptr) data->valid &= ~(kClipValid | kColorValid | kHalftoneValid);
}

REF PSRasterMakePattern(GraphicsHandleRep *h, Transformation m, Box box, REAL xStep, REAL yStep,
                        Rope::ProcRef<void()> paint, BOOL coloured) {
  IT::ApplyPostConcat(m, h->state->viewToDevice);
  Device d = GetDevice(h);
  if (d == nullptr) PS2InternalErrors::CommonError(PS2Types::undefined);
  const IPC::PatternBox pb{box.xmin, box.ymin, box.xmax, box.ymax};
  // A cell box beyond the INT range is refused before the cell is painted;
  // the tiles a fill needs are counted by the fill (IPC::Limit, limitcheck).
  if (!IPC::ComputeGeometry(m, pb, xStep, yStep).inRange) PS2InternalErrors::CommonError(PS2Types::limitcheck);
  ZM::Cleanup again([&] { InvalidateDevice(h); });
  return IPC::MakePattern(d, m, pb, xStep, yStep, paint, coloured);
}

void Install(GraphicsHandleRep *h, REF pattern) {
  Device d = GetDevice(h);
  if (d == nullptr || pattern == nullptr) return;
  if (!ZM::IsType<IPC::PatternRep>(pattern)) ZM_RaiseBoundsFault();
  IPC::InstallPattern(d, static_cast<IPC::Pattern>(pattern));
}

void Remove(GraphicsHandleRep *h) {
  Device d = GetDevice(h);
  if (d != nullptr) (void)IPC::RemovePattern(d);
}

void PSRasterSetPattern(GraphicsHandleRep *h, ColorValue colour, Rope::ProcRef<REF()> getInstance) {
  GS::RemoveCurrentPattern(h);
  GStateRep *s = h->state;
  s->pattern = colour->object;
  s->colorSpaceFamily = kPattern;
  if (PS2Types::TypeOf(colour->object) == PS2Types::dictType) {
    REF instance = getInstance();
    Install(h, instance);
    s->installedPattern = instance;
    if (colour->underlying != nullptr) PS2Graphics::SetColor(h, colour->underlying);
    return;
  }
  // No pattern yet (the initial colour of a Pattern space): paints nothing.
  Device d = GetDevice(h);
  if (d == nullptr) return;
  Transformation id = IT::Scale(1.0f);
  ZM::Cleanup drop([&] { IT::Destroy(id); });
  IPC::Pattern empty = IPC::MakePattern(d, id, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, [] {}, true);
  InvalidateDevice(h);
  s->installedPattern = empty;
  IPC::InstallPattern(d, empty);
}

// A form's paint procedure recorded on the device (turned into a recorder
// for the call) at the current transformation, its clips relative to the
// clip in force now (a replay is clipped by the clip of its own state);
// NIL when the recording passes wordLimit, or when a pattern is installed
// (its tiling belongs to the device record the recorder replaces).
REF PSRasterMakeForm(GraphicsHandleRep *h, Box box, INT wordLimit, Rope::ProcRef<void()> draw) {
  Device d = GetDevice(h);
  if (d == nullptr || IPC::HasPattern(d)) return nullptr;
  Transformation m = IT::Copy(h->state->ctm);
  IT::ApplyPostConcat(m, h->state->viewToDevice);
  ZM::Cleanup drop([&] { IT::Destroy(m); });
  InvalidateDevice(h);
  ZM::Cleanup again([&] { InvalidateDevice(h); });
  return NewImagerDeviceMemory::Capture(d, m, {box.xmin, box.ymin, box.xmax - box.xmin, box.ymax - box.ymin},
                                        wordLimit, true, static_cast<ImagerDevice::ClipList>(h->state->clipList),
                                        draw);
}

// Replays a recording at its device offset rounded to whole pixels, under
// the current clip.
void PSRasterDoForm(GraphicsHandleRep *h, WORD, Rope::ProcRef<FormRecording()> recording) {
  const FormRecording r = recording();
  Device d = GetDevice(h);
  if (d == nullptr || r.recording == nullptr) return;
  if (!ZM::IsType<NewImagerDeviceMemory::IcicleRep>(r.recording)) ZM_RaiseError(ZM_NarrowFault, nullptr);
  (void)GetValidState(h, kClipValid | kColorValid | kHalftoneValid);
  ZM::Cleanup again([&] { InvalidateDevice(h); });
  auto whole = [](REAL v) {
    const double x = std::floor(double(v) + 0.5);
    if (!(x > -1073741824.0 && x < 1073741824.0)) PS2InternalErrors::CommonError(PS2Types::limitcheck);
    return INT(x);
  };
  NewImagerDeviceMemory::IciclePlay(static_cast<NewImagerDeviceMemory::Icicle>(r.recording), d,
                                    {whole(r.offset.y), whole(r.offset.x)});
}

BOOL SameProc(const PSProcValue &a, const PSProcValue &b) {
  return a.root == b.root && std::memcmp(&a.proc, &b.proc, sizeof a.proc) == 0;
}
BOOL SameObject(const PS2Object &a, const PS2Object &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the current state, with m concatenated, differs from the
// snapshot gstate only by a device-space translation (dx, dy).
TranslateOnlyResult PSRasterTranslateOnly(GraphicsHandleRep *h, PS2Object gstate, Transformation m, BOOL) {
  TranslateOnlyResult no{false, 0.0f, 0.0f};
  if (PS2Types::TypeOf(gstate) != PS2Types::gstateType || gstate.ref == nullptr) return no;
  const GStateRep *o = static_cast<GStateRep *>(gstate.ref);
  const GStateRep *s = h->state;
  if (s->lineCap != o->lineCap || s->lineJoin != o->lineJoin || s->lineWidth != o->lineWidth ||
      s->flatness != o->flatness || s->miterLimit != o->miterLimit || !SameObject(s->dashArray, o->dashArray) ||
      s->dashOffset != o->dashOffset || s->strokeAdjust != o->strokeAdjust || s->overprint != o->overprint ||
      !SameObject(s->colorRendering, o->colorRendering) || s->colorRenderingData != o->colorRenderingData ||
      !SameObject(s->halftone, o->halftone) || s->halftoneProperties != o->halftoneProperties ||
      !SameProc(s->blackGeneration, o->blackGeneration) || !SameProc(s->underColorRemoval, o->underColorRemoval) ||
      s->deviceColor != o->deviceColor || s->colorOperator != o->colorOperator || s->installedPattern != o->installedPattern ||
      s->pageDevice != o->pageDevice)
    return no;
  for (int i = 0; i < 4; i++)
    if (s->screens[i] != o->screens[i] || !SameProc(s->transfer[i], o->transfer[i])) return no;
  if (s->ctm == nullptr || o->ctm == nullptr || s->viewToDevice == nullptr || o->viewToDevice == nullptr) return no;
  Transformation now = IT::Copy(m);
  IT::ApplyPostConcat(now, s->ctm);
  IT::ApplyPostConcat(now, s->viewToDevice);
  Transformation then = IT::Copy(o->ctm);
  IT::ApplyPostConcat(then, o->viewToDevice);
  TranslateOnlyResult r = no;
  if (now->a == then->a && now->b == then->b && now->d == then->d && now->e == then->e) {
    r.dx = now->c - then->c;
    r.dy = now->f - then->f;
    r.translationOnly = std::isfinite(r.dx) && std::isfinite(r.dy);
  }
  IT::Destroy(now);
  IT::Destroy(then);
  return r;
}

}  // namespace

void InstallPatternWords(GClass c) {
  c->MakeForm = &PSRasterMakeForm;
  c->DoForm = &PSRasterDoForm;
  c->TranslateOnly = &PSRasterTranslateOnly;
  c->MakePattern = &PSRasterMakePattern;
  c->SetPattern = &PSRasterSetPattern;
  GS::SetPatternProcs(&Remove, &Install);
}

}  // namespace PS2GraphicsRaster
