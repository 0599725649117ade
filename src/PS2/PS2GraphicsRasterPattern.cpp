// The raster class's pattern words: makepattern's cell painted through the
// interposer at the device transformation, setpattern's instance installed
// on the device, and the graphics state's removal and re-installation of
// the current pattern (grestore, setgstate, colour-space changes, images,
// nulldevice).  Part of the module PS2GraphicsRasterImpl.

#include "ImagerPatternColor.h"
#include "ImagerTransformation.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"

namespace PS2GraphicsRaster {

namespace IT = ImagerTransformation;
namespace GS = PS2GraphicsState;
namespace PC = ImagerPatternColor;
using ImagerDevice::Device;

namespace {

void InvalidateDevice(GraphicsHandleRep *h) {
  RasterData data = GetRasterData(h);
  if (data != nullptr) data->valid &= ~(kClipperValid | kColorValid | kHalftoneValid);
}

REF PSRasterMakePattern(GraphicsHandleRep *h, Transformation m, Box box, REAL xStep, REAL yStep,
                        Rope::ProcRef<void()> paint, BOOL coloured) {
  IT::ApplyPostConcat(m, h->state->viewToDevice);
  Device d = GetDevice(h);
  if (d == nullptr) PS2InternalErrors::CommonError(PS2Types::undefined);
  const PC::PatternBox pb{box.xmin, box.ymin, box.xmax, box.ymax};
  // Refused before the cell is painted: a cell box beyond the INT range,
  // and steps that would tile the device with more than 2^20 tiles.
  const PC::Geometry g = PC::ComputeGeometry(m, pb, xStep, yStep);
  if (!g.inRange) PS2InternalErrors::CommonError(PS2Types::limitcheck);
  const SFBox page{{0, 0}, {d->parm != nullptr ? d->parm->sSize : 0, d->parm != nullptr ? d->parm->fSize : 0}};
  if (PC::CountTiles(g.stepX, g.stepY, g.cell, page) > PC::kMaxTiles)
    PS2InternalErrors::CommonError(PS2Types::limitcheck);
  ZM::Cleanup again([&] { InvalidateDevice(h); });
  return PC::MakePattern(d, m, pb, xStep, yStep, paint, coloured);
}

void Install(GraphicsHandleRep *h, REF pattern) {
  Device d = GetDevice(h);
  if (d == nullptr || pattern == nullptr) return;
  if (!ZM::IsType<PC::PatternRep>(pattern)) ZM_RaiseBoundsFault();
  PC::InstallPattern(d, static_cast<PC::Pattern>(pattern));
}

void Remove(GraphicsHandleRep *h) {
  Device d = GetDevice(h);
  if (d != nullptr) (void)PC::RemovePattern(d);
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
  PC::Pattern empty = PC::MakePattern(d, id, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, [] {}, true);
  InvalidateDevice(h);
  s->installedPattern = empty;
  PC::InstallPattern(d, empty);
}

// Forms are not recorded yet: execform paints them directly.
REF PSRasterMakeForm(GraphicsHandleRep *, Box, INT, Rope::ProcRef<void()>) { return nullptr; }

}  // namespace

void InstallPatternWords(GClass c) {
  c->makeForm = &PSRasterMakeForm;
  c->makePattern = &PSRasterMakePattern;
  c->setPattern = &PSRasterSetPattern;
  GS::SetPatternProcs(&Remove, &Install);
}

}  // namespace PS2GraphicsRaster
