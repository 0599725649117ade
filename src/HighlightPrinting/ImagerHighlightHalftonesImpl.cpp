// Halftones of the highlight context: one brick for everything or one tile
// per kind of object (coarse dots for fills and images, fine dots for text
// and strokes), the tiles of halftoned constants, and the transparent
// highlight colour that lays highlight ink everywhere but over black.

#include <algorithm>

#include "ImagerBrickUtils.h"
#include "ImagerColorPrivate.h"
#include "ImagerFastBits.h"
#include "ImagerHighlightContextPrivate.h"
#include "RuntimeError.h"

namespace ImagerHighlightContextPrivate {
namespace {

namespace S = ImagerSample;
using ImagerDevice::Device;

// Nil until StartHalftones has run; properties that name several objects install this class, so
// the start must come first.
ImagerDevice::WorksClass objectWorks = nullptr;
Atom::ATOM coarseAtom = nullptr, fineAtom = nullptr, frequencyKey = nullptr;

inline HighlightDeviceData D(Device d) { return ZM::Narrow<HighlightDeviceDataRep>(d->data); }

// Selects the object's tile for the standard procedure, and gives the
// selection back to objects afterwards.
template <typename F>
void WithObject(Device dev, Atom::ATOM name, F standard) {
  // A switch of tile goes through SetDataBrick, which leaves plainHalftone set while the standard
  // procedure runs. If that procedure calls another one of this class, the inner
  // SetObjectDataBrick returns false, and the inner call neither changes the tile nor clears the
  // flag.
  HighlightDeviceData d = D(dev);
  const BOOL selected = SetObjectDataBrick(d, name);
  standard();
  if (selected) d->plainHalftone = false;
}

void ObjectMaskFill(Device d, ImagerDevice::PathProc path, BOOL oddWrap, ImagerDevice::Transformation m) {
  WithObject(d, coarseAtom, [&] { ImagerDeviceWorks::StandardMaskFill(d, path, oddWrap, m); });
}
void ObjectMaskRectangle(Device d, ImagerTransformation::Rectangle r, ImagerDevice::Transformation m) {
  WithObject(d, coarseAtom, [&] { ImagerDeviceWorks::StandardMaskRectangle(d, r, m); });
}
void ObjectMaskStroke(Device d, ImagerDevice::PathProc path, BOOL closed, ImagerDevice::Transformation m, INT end,
                      INT joint, REAL miterLimit, ImagerDevice::Pen pen) {
  WithObject(d, fineAtom, [&] { ImagerDeviceWorks::StandardMaskStroke(d, path, closed, m, end, joint, miterLimit, pen); });
}
void ObjectMaskVector(Device d, VEC p1, VEC p2, ImagerDevice::Transformation m, INT end, ImagerDevice::Pen pen) {
  WithObject(d, fineAtom, [&] { ImagerDeviceWorks::StandardMaskVector(d, p1, p2, m, end, pen); });
}
void ObjectMaskDashedStroke(Device d, ImagerDevice::PathProc path, INT patternLen, ImagerDevice::PatternProc pattern,
                            REAL offset, REAL length, BOOL closed, ImagerDevice::Transformation m, INT end,
                            INT joint, REAL miterLimit, ImagerDevice::Pen pen) {
  WithObject(d, fineAtom, [&] {
    ImagerDeviceWorks::StandardMaskDashedStroke(d, path, patternLen, pattern, offset, length, closed, m, end, joint,
                                                miterLimit, pen);
  });
}
void ObjectMaskBitmap(Device d, S::SampleMap bitmap, ImagerDevice::Transformation m) {
  WithObject(d, coarseAtom, [&] { ImagerDeviceWorks::StandardMaskBitmap(d, bitmap, m); });
}
void ObjectMaskPixelArray(Device d, ImagerDevice::PixelArray pa, ImagerDevice::Transformation m) {
  WithObject(d, coarseAtom, [&] { ImagerDeviceWorks::StandardMaskPixelArray(d, pa, m); });
}
void ObjectMaskBoxes(Device d, SFBox bounds, S::BoxGenerator boxes) {
  WithObject(d, coarseAtom, [&] { ImagerDeviceWorks::StandardMaskBoxes(d, bounds, boxes); });
}
BOOL ObjectMaskCharMask(Device d, ImagerDevice::CharMask mask, ImagerDevice::CP cp) {
  // WithObject ignores what the procedure returns, so the result is carried out through the
  // captured variable.
  BOOL result = false;
  WithObject(d, fineAtom, [&] { result = ImagerDeviceWorks::StandardMaskCharMask(d, mask, cp); });
  return result;
}
void ObjectShow(Device d, ImagerTypeface::Font font, ImagerFont::StringProc string, ImagerDevice::CP cp,
                ImagerDevice::HardCharProc hardChar, ImagerDevice::HardMetricsProc hardMetrics, INT mode,
                BOOL noImage) {
  WithObject(d, fineAtom,
             [&] { ImagerDeviceWorks::StandardShow(d, font, string, cp, hardChar, hardMetrics, mode, noImage); });
}

}  // namespace

// The number of gray steps is taken as the number of thresholds, 16 for a 4 by 4 brick. A brick
// without samples counts as 64, and an empty one as 1, because SetDataBrick divides by the result.
INT LevelsFromBrick(ImagerBrick::Brick brick) {
  if (brick->sampleMap == nullptr) return 64;
  const SFVec size = SF::Size(brick->sampleMap->box);
  return std::max(1, size.s * size.f);
}

// Makes one brick and its tile current for everything painted next. Since this also sets
// plainHalftone, a caller that wants objects to go on choosing has to clear the flag afterwards.
void SetDataBrick(HighlightDeviceData d, ImagerBrick::Brick brick, SampleMap tile, INT tilePhase, BOOL valid,
                  Atom::ATOM objectName) {
  // The check comes before the first assignment, so a refused brick leaves the data unchanged.
  // Thresholds are compared with amounts on the 0..255 scale, hence the fixed maximum.
  if (brick == nullptr || brick->maxSample != 255) ZM_RaiseUnnamedError();
  d->brick = brick;
  d->tile = tile;
  d->tilePhase = tilePhase;
  d->tileValid = valid;
  d->objectName = objectName;
  // For a 2 by 2 brick this is 127.5 / 4, about 31.9: the fewer the levels, the further a colour
  // may be from an extreme and still print solid.
  d->tolerance = 0.5f * 255.0f / REAL(LevelsFromBrick(brick));
  d->plainHalftone = true;
}

// True tells the caller that objects are choosing and that it must clear plainHalftone when done.
// False means that one halftone serves everything or an outer call has already chosen.
BOOL SetObjectDataBrick(HighlightDeviceData d, Atom::ATOM name) {
  if (d->plainHalftone || d->objectTiles == nullptr) return false;
  if (name == d->objectName) return true;
  ObjectTile e = d->objectTiles;
  while (e != nullptr && e->name != name) e = e->next;
  if (e != nullptr) {
    SetDataBrick(d, e->brick, e->tile, e->tilePhase, e->valid, name);
  } else {
    // A name without a tile gets the first one in the list, which is why the order of the list
    // matters. Nil is recorded as the name, so the next request searches again.
    e = d->objectTiles;
    SetDataBrick(d, e->brick, e->tile, e->tilePhase, e->valid, nullptr);
  }
  return true;
}

// The maps stay allocated and only their contents are declared stale. The tileValid flag of the
// device data is separate and is not touched here.
void InvalidateObjectTiles(ObjectTile tiles) {
  for (ObjectTile e = tiles; e != nullptr; e = e->next) e->valid = false;
}

// Only the size and phase are worked out here; the codes are filled in later, so callers pass the
// tile on as not valid.
Tile AllocateTile(ImagerBrick::Brick brick) {
  if (brick == nullptr || brick->sampleMap == nullptr) ZM_RaiseUnnamedError();
  const SFBox box = brick->sampleMap->box;
  const INT Sz = box.max.s - box.min.s, F = box.max.f - box.min.f;
  // The width must be positive: the loops below step by it and would never end at 0.
  if (Sz < 0 || F <= 0) ZM_RaiseUnnamedError();
  // Brings the phase into 0..F-1. With F = 4, a phase of 9 becomes 1 and -1 becomes 3.
  INT g = brick->phase;
  while (g >= F) g -= F;
  while (g < 0) g += F;
  INT h = g, L = Sz, width = F, phase = g;
  const INT twice = 2 * F;
  // True for widths 1, 2, 4, 8 and 16, those that divide 16, so such a brick can be repeated
  // across a 16 pixel wide tile.
  if (twice <= 32 && (twice & (twice - 1)) == 0) {
    // Stacks copies of the brick, each shifted by the phase, until the shift comes back to 0. A 2
    // by 4 brick with phase 1 passes through shifts 2, 3 and 0 and ends with 8 lines.
    while (h != 0 && L <= 199) {
      h = (h + g) % F;
      L += Sz;
    }
    if (h == 0) {
      width = 16;
      phase = 0;
    } else {
      // The shift did not close within the limit, so the tile goes back to one brick with its
      // phase. A 20 by 16 brick with phase 1 would need 320 lines and ends here.
      L = Sz;
    }
  }
  return {S::NewSampleMap({box.min, {box.min.s + L, box.min.f + width}}, 2), phase};
}

void TransparentHighlightFillBoxes(SampleMap map, SFBox bounds, S::BoxGenerator boxes, CARD code, CARD blackCode) {
  const SFBox overlap = SF::Intersect(bounds, map->box);
  if (SF::Empty(overlap)) return;
  // One line of the overlap is the widest run needed, since every box is cut to the overlap before
  // it is read.
  S::SampleBuffer buffer = S::ObtainScratchSamples(SF::SizeF(overlap));
  ZM::Cleanup release([&] { S::ReleaseScratchSamples(buffer); });
  boxes([&](SFBox box) {
    const SFBox b = SF::Intersect(box, overlap);
    if (SF::Empty(b)) return;
    const INT n = SF::SizeF(b);
    for (INT s = b.min.s; s < b.max.s; s++) {
      // The result depends on what is already on the page, so each run is read, changed and
      // written back. This makes the colour depend on painting order: black laid down earlier
      // survives.
      S::GetSamples(map, {s, b.min.f}, {0, 1}, buffer, 0, n);
      for (INT i = 0; i < n; i++)
        if (buffer->samples[i] != blackCode) buffer->samples[i] = code;
      S::PutSamples(map, {s, b.min.f}, {0, 1}, buffer, 0, n, 0);
    }
  });
}

ImagerColor::ConstantColor MakeSpecialColor(Atom::ATOM type, ROPE name, REF data,
                                            ImagerColor::ConstantColor substitute) {
  auto *c = ZM::New<ImagerColor::SpecialColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::special;
  c->type = type;
  c->name = name;
  c->data = data;
  c->substitute = substitute;
  return c;
}

void HiliteSetHalftoneProperties(Device dev, REF properties) {
  HighlightDeviceData d = D(dev);
  auto props = ZM::Narrow<ImagerBrickUtils::HalftonePropertiesRep>(properties);
  // Without properties the current brick is kept and merely gets a new tile.
  ImagerBrick::Brick brick = d->brick;
  if (props != nullptr) brick = props->brick;
  for (ImagerBrickUtils::HalftoneProperties e = props; e != nullptr; e = e->next) {
    // The highlight context takes its halftone from separation 0 alone.
    if (e->separation != 0) continue;
    brick = e->brick;
    // A screen frequency given as a REAL also resets the gamut correction, which depends on it;
    // the kind of correction stays the same.
    REF freq = Atom::GetPropFromList(e->propList, frequencyKey);
    if (freq != nullptr && ZM::IsType<REAL>(freq))
      ImagerHighlightContextBackdoor::DeviceSetColorGamutCorrection(dev, d->gamutKind, *static_cast<REAL *>(freq));
    // An unnamed element serves all objects, so the elements after it are not looked at.
    if (e->dotShape == nullptr) break;
    const Tile t = AllocateTile(brick);
    ObjectTile o = d->objectTiles, last = nullptr;
    // A name seen before keeps its entry and place and just gets a new brick and tile. New names
    // go to the end, which keeps the first one as the fallback.
    while (o != nullptr && o->name != e->dotShape) {
      last = o;
      o = o->next;
    }
    if (o == nullptr) {
      o = ZM::New<ObjectTileRep>();
      o->name = e->dotShape;
      if (last != nullptr) last->next = o;
      else d->objectTiles = o;
    }
    o->brick = brick;
    o->tile = t.map;
    o->tilePhase = t.phase;
    o->valid = false;
  }
  if (d->objectTiles == nullptr) {
    const Tile t = AllocateTile(brick);
    SetDataBrick(d, brick, t.map, t.phase, false, nullptr);
  } else if (d->objectTiles->next == nullptr) {
    // A single name needs no choice between objects, so its tile is used for everything.
    SetDataBrick(d, brick, d->objectTiles->tile, d->objectTiles->tilePhase, false, nullptr);
  } else {
    dev->works = objectWorks;
    // While plainHalftone is set, SetObjectDataBrick ignores object names, so it has to be cleared
    // for the new works class to have an effect.
    d->plainHalftone = false;
  }
}

ImagerDevice::WorksClass ObjectWorks() { return objectWorks; }

void StartHalftones() {
  coarseAtom = Atom::MakeAtom(Rope::FromCString("coarseDot"));
  fineAtom = Atom::MakeAtom(Rope::FromCString("fineDot"));
  frequencyKey = Atom::MakeAtom(Rope::FromCString("ScreenFrequency"));
  // Starts from a copy of the default class, so procedures not replaced below keep their default
  // behaviour and the shared default itself is not changed.
  auto *w = ZM::New<ImagerDevice::WorksClassRep>(*ImagerDevice::DefaultWorks());
  w->Clip = ZM::ProcOf<&ImagerDeviceWorks::StandardClip>();
  w->MaskFill = ZM::ProcOf<&ObjectMaskFill>();
  w->MaskRectangle = ZM::ProcOf<&ObjectMaskRectangle>();
  w->MaskStroke = ZM::ProcOf<&ObjectMaskStroke>();
  w->MaskVector = ZM::ProcOf<&ObjectMaskVector>();
  w->MaskDashedStroke = ZM::ProcOf<&ObjectMaskDashedStroke>();
  w->MaskBitmap = ZM::ProcOf<&ObjectMaskBitmap>();
  w->MaskPixelArray = ZM::ProcOf<&ObjectMaskPixelArray>();
  w->MaskBoxes = ZM::ProcOf<&ObjectMaskBoxes>();
  w->MaskCharMask = ZM::ProcOf<&ObjectMaskCharMask>();
  w->Show = ZM::ProcOf<&ObjectShow>();
  objectWorks = w;
  // The substitute is looked up by name, not made here, so that colour has to be registered before
  // this runs.
  ImagerColor::ConstantColor highlight = ImagerColor::Find(Rope::FromCString("Zenth/Highlight"));
  ImagerColorPrivate::RegisterNamedColor(static_cast<ImagerColor::SpecialColor>(
      MakeSpecialColor(Atom::MakeAtom(Rope::FromCString("BlackWins")), Rope::FromCString("Zenth/TransparentHighlight"),
                       nullptr, highlight)));
}

}  // namespace ImagerHighlightContextPrivate
