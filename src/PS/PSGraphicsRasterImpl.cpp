// The raster graphics class: its class record, the raster data and the
// lazy validation of the device, and the painting words fill, stroke,
// erasepage and copypage.  A fill at most about a pixel thick is drawn as
// one vector with a thickened pen so that it never drops out; stroke pens
// are kept in a small cache.

#include "PSGraphicsRaster.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "DecomposerRegistry.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerPen.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "PSFont.h"
#include "PSG4Filter.h"
#include "PSGraphicsOperators.h"
#include "PSGraphicsRasterColorImage.h"
#include "PSGraphicsPrivate.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "RasterPens.h"
#include "RasterSurface.h"
#include "RealSupport.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphicsRaster {

using namespace PSPrelude;
namespace G4 = PixelArrayCCITTG4Private;

namespace {

// Paints paths, images and masks on an Imager device kept in the raster data of the graphics
// state. CreateGClass puts the procedures into the class record; fill, stroke and the images call
// Validate, which turns the state's pending change flags into cleared valid bits and redoes just
// the device settings that the caller needs. Images are read into a borrowed scratch map a chunk
// at a time, and an action paints each chunk. The font cache words convert between bytes and cache
// units, and null devices come from a pool of two slots under a lock.
constexpr REAL kThinThreshold = 1.0f;

// Gives null for a missing state or device, which the callers take as nothing to paint on. The
// cast relies on the binding's rasterData having been made by CreateRasterData.
RasterData DataOf(GStateRep *s) {
  return s != nullptr && s->device != nullptr ? static_cast<RasterData>(s->device->rasterData) : nullptr;
}

// Takes the flags and zeroes them, so a change is acted on once. It clears valid bits and does no
// device work; that waits until a caller of Validate asks for the setting.
void NoteStateChanges(GStateRep *s, RasterData d) {
  const CARD c = s->device->changes;
  s->device->changes = 0;
  if (c & GS::kMatrixChanged) {
    d->valid &= ~kFontValid;
    // Without this ValidateFont would see an unchanged charToClient and keep a charToDevice built
    // from the old matrix.
    d->fontTransformation = nullptr;
  }
  if (c & (GS::kColorChanged | GS::kScreenChanged | GS::kTransferChanged)) d->valid &= ~kColorValid;
  if (c & GS::kScreenChanged) d->valid &= ~kHalftoneValid;
  if (c & GS::kClipChanged) d->valid &= ~kClipValid;
  if (c & GS::kFontChanged) d->valid &= ~kFontValid;
}

// The current font as the device shows it: the FID record's Imager font
// under the character-to-device transformation (the CTM without its
// translation), which keys the mask cache; and the font's kinds.
void ValidateFont(GStateRep *s, RasterData d) {
  PSObject f = s->font;
  if (TypeOf(f) != dictType) CommonError(invalidfont);
  PSTypes::Dict dict = PSInterpreter::DictOf(f);
  if (dict == nullptr || dict->body == nullptr) CommonError(invalidfont);
  PSFont::FontRep *fid = PSFont::FontBodyOf(PSFont::DictGetFID(f));
  ImagerFont::Font c = fid->imagerFont;
  // Rebuilds charToDevice just when the font's own matrix differs in value from the last one used,
  // or after a matrix change has cleared fontTransformation.
  if (c != nullptr && (d->fontTransformation == nullptr || !IT::Equal(d->fontTransformation, c->charToClient))) {
    *d->charToDevice = *s->clientToDevice;
    // The translation is dropped before the font matrix is joined on; done afterwards, it would
    // also wipe out an offset that belongs to the font itself.
    IT::ApplyTranslateTo(d->charToDevice, VEC{0.0f, 0.0f});
    IT::ApplyPreConcat(d->charToDevice, c->charToClient);
    d->fontTransformation = c->charToClient;
  }
  d->encodingKind = static_cast<INT>(fid->encodingKind);
  d->encoding = fid->encoding;
  d->deviceFont = c != nullptr ? ImagerTypeface::MakeFont(c->typeface, d->charToDevice) : nullptr;
  PSObject metrics = PSFont::DictGetMetrics(f);
  d->metrics = IsNil(metrics) ? nullptr : metrics.ref;
  d->escapementMode = IsNil(metrics) ? 0 : 2;
  d->fontType = PSFont::DictGetFontType(f);
  d->composite = d->fontType == 0;
  d->paintType = PSFont::DictGetPaintType(f);
  // The writing mode comes from the root font, not from f, as the two can differ. With no root
  // font dictionary vertical is false.
  d->vertical = TypeOf(s->rootFont) == dictType && PSFont::DictGetWMode(s->rootFont) == 1;
  d->valid |= kFontValid;
}

// Does the device work for the bits that are asked for and missing. A bit is set after its work,
// so a step that raises leaves its bit clear and is tried again at the next validation.
void ValidateIfNeeded(GStateRep *s, RasterData d, CARD mask) {
  const CARD wanted = mask & ~d->valid;
  Device device = d->device;
  if (wanted & kHalftoneValid) {
    // With no halftones in the state the device keeps the properties it has, and the bit is still
    // set.
    if (s->halftones != nullptr)
      ImagerBrickUtils::SetDeviceHalftoneProperties(device,
                                                    static_cast<ImagerBrickUtils::HalftoneProperties>(s->halftones));
    d->valid |= kHalftoneValid;
  }
  if (wanted & kColorValid) {
    device->klass->SetColor(device, s->color, s->viewToDevice);
    d->valid |= kColorValid;
  }
  if (wanted & kClipValid) {
    device->works->Clip(device, d->baseClipper, s->viewToDevice, s->clip);
    d->valid |= kClipValid;
  }
  if (wanted & kPathValid) d->valid |= kPathValid;
  if (wanted & kFontValid) ValidateFont(s, d);
  // Catches a mask with a bit that has no branch above; a new valid bit needs its own step here.
  if ((mask & ~d->valid) != 0) ZM::Raise(InternalError);
}

// ---- pens ----

RasterPens::Cache pens{4};
using RasterPens::Thickening;
using RasterPens::ThickeningOf;

// The cache is asked by line width, current matrix and device, so repeated strokes with the same
// three can share a pen.
ImagerPen::Pen PenFromState(GStateRep *s, Device d) { return pens.PenFor(s->lineWidth, s->clientToDevice, d); }


// Stands in for a null eject procedure in Create, so that showing a page on such a device does
// nothing.
void NoEject(BOOL, REF) {}

}  // namespace

// ---- the class and its data ----

PG::GClass CreateGClass(REF) {
  PG::GClass c = PG::UndefinedClass("PSRasterTemplate");
  GS::InstallStateWords(c);
  c->ErasePage = &PSRasterErasePage;
  c->Fill = &PSRasterFill;
  c->Stroke = &PSRasterStroke;
  c->ShowPage = &PSGraphicsPrivate::DefaultShowPage;
  c->CopyPage = &PSRasterCopyPage;
  c->BandDevice = &PSGraphicsPrivate::DefaultBandDevice;
  c->FrameDevice = &PSGraphicsPrivate::DefaultFrameDevice;
  c->RenderBands = &PSGraphicsPrivate::DefaultRenderBands;
  c->AShow = &PSGraphicsPrivate::DefaultAShow;
  c->WidthShow = &PSGraphicsPrivate::DefaultWidthShow;
  c->KShow = &PSGraphicsPrivate::DefaultKShow;
  InstallTextWords(c);
  c->Image = &PSRasterImage;
  c->ImageMask = &PSRasterImageMask;
  c->ColorImageRGB = &PSGraphicsRasterColorImage::PSRasterColorImageRGB;
  c->ColorImageCMYK = &PSGraphicsRasterColorImage::PSRasterColorImageCMYK;
  c->CacheStatus = &FontCacheStatus;
  c->SetCacheLimit = &FontSetCacheLimit;
  c->SetCacheDevice = &PSGraphicsTypeface::TypefaceSetCacheDevice;
  c->SetCacheDevice2 = &PSGraphicsTypeface::TypefaceSetCacheDevice2;
  c->SetCharWidth = &PSGraphicsTypeface::TypefaceSetCharWidth;
  c->SetCacheParams = &FontSetCacheParams;
  c->CurrentCacheParams = &FontCurrentCacheParams;
  c->NullDevice = &PSRasterNullDevice;
  return c;
}

// Makes new raster data, or binds existing data to another device when data is given. Reused data
// keeps its encoding kind, escapement mode, cache limit and position record, but the position goes
// back to 0, 0 and the settings other than the path must be validated afresh.
RasterData CreateRasterData(Device device, DeviceClipper *baseClipper, RasterData data) {
  if (data == nullptr) {
    data = ZM::New<RasterDataRep>();
    data->encodingKind = 1;
    data->escapementMode = 2;
    data->cacheLimit = 2000;
  }
  data->device = device;
  data->valid = kPathValid;
  // Fills in surfaceToDevice and the base clipper from the scan mode; Create copies
  // surfaceToDevice afterwards.
  RasterSurface::SetSurface(device, static_cast<INT>(device->parm->scanMode) & 15, data->surfaceToDevice,
                            data->baseClipper, baseClipper);
  if (data->cp == nullptr) data->cp = ZM::New<CPRep>();
  data->cp->useScaled = false;
  data->cp->x = data->cp->y = 0.0f;
  // The raster data owns this matrix, so the old one is destroyed before a fresh unit matrix takes
  // its place.
  if (data->charToDevice != nullptr) IT::Destroy(data->charToDevice);
  data->charToDevice = IT::Scale(1.0f);
  data->valid &= ~(kClipValid | kFontValid | kColorValid);
  return data;
}

Device GetDeviceFromRasterData(RasterData data) { return data->device; }
DeviceClipper *GetClipperFromRasterData(RasterData data) { return data->device->clipper; }

Graphics Create(PG::GClass klass, ImagerDevice::DeviceClass deviceClass, ImagerDevice::DeviceParm parm,
                REF deviceData, PG::EjectAction eject) {
  Device device = ImagerDevice::MakeDevice(deviceClass, parm, nullptr, deviceData);
  RasterData data = CreateRasterData(device, nullptr, nullptr);
  if (eject.proc == nullptr) eject.proc = &NoEject;
  auto *h = ZM::New<PG::GraphicsRep>();
  h->klass = klass;
  h->state = GS::CreateGState(data, eject);
  *h->state->viewToDevice = *data->surfaceToDevice;
  // Makes one view unit one pixel: with 4 surface units per pixel, view coordinate 1 becomes
  // surface coordinate 4. Fill relies on this when it compares widths in view space with a
  // threshold in pixels.
  if (parm->surfaceUnitsPerPixel != 1)
    IT::ApplyPreScale(h->state->viewToDevice, static_cast<REAL>(parm->surfaceUnitsPerPixel));
  // Runs after the view matrix is final, since the initial graphics state is set up on top of it.
  PG::InitGraphics(h);
  return h;
}

RasterData GetRasterData(Graphics h) {
  if (h == nullptr) return nullptr;
  return DataOf(h->state);
}
Device GetDevice(Graphics h) {
  RasterData d = GetRasterData(h);
  return d != nullptr ? d->device : nullptr;
}

void FreeScratch(Graphics h) {
  RasterData d = GetRasterData(h);
  if (d != nullptr && d->baseClipper != nullptr && d->baseClipper->clipMask != nullptr) {
    ImagerManhattan::Destroy(d->baseClipper->clipMask);
    // A second call then finds no mask and destroys nothing twice.
    d->baseClipper->clipMask = nullptr;
  }
}

// Brings the device in line with the state for the bits in mask and returns the raster data, or
// null without a device. If clip and colour were valid and the clip then changed, a call for both
// redoes just the clip.
RasterData Validate(GStateRep *s, CARD mask) {
  RasterData d = DataOf(s);
  if (d == nullptr) return nullptr;
  // Must come before the test below, or a setting changed since the last call would still count as
  // valid.
  if (s->device->changes != 0) NoteStateChanges(s, d);
  if ((mask & ~d->valid) != 0) ValidateIfNeeded(s, d, mask);
  return d;
}

DeviceClipper *GetClipper(Graphics h) {
  RasterData d = Validate(h->state, kClipValid);
  return d != nullptr ? d->device->clipper : nullptr;
}
SFBox GetDeviceClipBox(Graphics h) {
  Device d = GetDevice(h);
  return d != nullptr ? d->state->clipBox : SFBox{{0, 0}, {0, 0}};
}
void SetDeviceClipBox(Graphics h, SFBox box) {
  RasterData d = GetRasterData(h);
  if (d == nullptr) return;
  d->device->state->clipBox = box;
  // The clipper was computed for the old box, so the next validation of the clip has to build it
  // again.
  d->valid &= ~kClipValid;
}

SFBox GetContainingBox(Graphics h, SFVec p) {
  // The answer when no box holds p: min is the largest INT and max the smallest, so no point lies
  // inside it. The smallest is written as a difference because 2147483648 does not fit an INT
  // literal.
  SFBox found{{2147483647, 2147483647}, {-2147483647 - 1, -2147483647 - 1}};
  DeviceClipper *c = GetClipper(h);
  if (c == nullptr || c->clipMask == nullptr) return found;
  BOOL done = false;
  ImagerManhattan::Map(
      c->clipMask,
      [&](SFBox b) {
        if (done) return;
        // Relies on the boxes arriving by rising min.s. For p.s of 10, a box that starts at 12
        // shows that no later one can hold the point; the done flag then skips the rest.
        if (b.min.s > p.s) {
          done = true;
          return;
        }
        // Boxes are half open: a point on max belongs to the neighbour, not to this box.
        if (p.s >= b.min.s && p.s < b.max.s && p.f >= b.min.f && p.f < b.max.f) {
          found = b;
          done = true;
        }
      },
      false);
  return found;
}

ImagerFont::Font GetDeviceFont(Graphics h) {
  if (h == nullptr || h->state == nullptr) CommonError(invalidfont);
  return PSFont::FontBodyOf(PSFont::DictGetFID(h->state->font))->imagerFont;
}

REF GetFontAtom(Graphics h) {
  // Asks for the font bit along with the others, so deviceFont matches the current font and
  // matrix. It can still be null, when the FID record has no Imager font.
  RasterData d = Validate(h->state, kAllValid);
  return d != nullptr ? d->deviceFont : nullptr;
}

ImagerDeviceInterchange::InterchangeState GetInterchangeState(Graphics h) {
  RasterData data = GetRasterData(h);
  if (data == nullptr || data->device == nullptr) return nullptr;
  GStateRep *s = h->state;
  // The interchange state describes the device as it stands, so clip, colour and halftone are
  // brought up to date first.
  Validate(s, kClipValid | kColorValid | kHalftoneValid);
  return RasterSurface::InterchangeOf(data->device, data->surfaceToDevice, s->viewToDevice, s->clientToDevice,
                                      static_cast<Imager::Color>(s->color));
}

// Raises undefinedresult instead of inverting a singular matrix. The result is a new matrix that
// the caller has to destroy.
Transformation MatrixInvert(Transformation m) {
  if (IT::Singular(m)) CommonError(undefinedresult);
  return IT::Invert(m);
}

INT PenCacheLength() { return pens.Length(); }

// ---- painting ----

ThinResult TestThinBox(GS::Path path, REAL threshold) {
  const ThinResult none{false, {0, 0}, {0, 0}, 0.0f};
  if (GS::GetPathInfo(path).curves > 0) return none;
  BOOL candidate = true, lineSeen = false;
  INT count = 0;
  REAL minX = 0, minY = 0, maxX = 0, maxY = 0;
  // A closed four-sided outline takes five entries, its start counted twice. The sixth tells
  // longer outlines apart from it; points beyond that still widen the bounding box.
  VEC pts[6] = {};
  auto line = [&](VEC p) {
    lineSeen = true;
    if (candidate) {
      if (p.x < minX)
        minX = p.x;
      else if (p.x > maxX)
        maxX = p.x;
      if (p.y < minY)
        minY = p.y;
      else if (p.y > maxY)
        maxY = p.y;
    }
    // Repeated points are skipped, so a rectangle with a doubled corner still counts as five. The
    // limit on count keeps the index at 5 or less.
    if (candidate && count <= 5 && count > 0 && (p.x != pts[count - 1].x || p.y != pts[count - 1].y))
      pts[count++] = p;
  };
  GS::MapPath(
      path,
      [&](VEC p) {
        // A second moveto means several subpaths, which a single vector cannot stand for.
        if (count != 0) {
          candidate = false;
        } else if (candidate) {
          minX = maxX = p.x;
          minY = maxY = p.y;
          pts[0] = p;
          count = 1;
        }
      },
      line, [&](VEC, VEC, VEC) { candidate = false; }, nullptr);
  // A path of a lone moveto encloses nothing and is not turned into a dot; at least one line must
  // have been seen.
  if (count == 0 || !lineSeen) candidate = false;
  // Fill closes an open outline by itself, so the closing edge is added here. It also means count
  // is never 2 below: a single line from A to B becomes A, B, A.
  if (candidate && (pts[0].x != pts[count - 1].x || pts[0].y != pts[count - 1].y)) line(pts[0]);
  if (!candidate) return none;
  if (count == 1) return {true, pts[0], pts[0], 0.0f};
  if (count == 3) return {true, pts[0], pts[1], 0.0f};
  if (count == 5) {
    const RasterPens::Strip strip = RasterPens::ThinParallelogram(pts, threshold);
    if (strip.thin) return {true, strip.p, strip.q, strip.width};
  }
  const REAL hh = maxY - minY, w = maxX - minX;
  // The vector runs along the middle of the longer side. A triangle (0,0), (100,0), (100,0.5) with
  // threshold 1 gives the line from (0,0.25) to (100,0.25) with width 0.5.
  if (hh < w) {
    if (hh <= threshold) return {true, {minX, (minY + maxY) * 0.5f}, {maxX, (minY + maxY) * 0.5f}, hh};
  } else if (w <= threshold) {
    return {true, {(minX + maxX) * 0.5f, minY}, {(minX + maxX) * 0.5f, maxY}, w};
  }
  return none;
}

void PSRasterFill(Graphics h, BOOL evenOdd) {
  GStateRep *s = h->state;
  Device d = GetDevice(h);
  if (d != nullptr) {
    const Thickening t = ThickeningOf(d);
    // At least one pixel, and more on a device whose pens are thickened by more than that in the
    // two directions together.
    const REAL threshold = std::fmax(kThinThreshold, t.sThicken + t.fThicken);
    const ThinResult thin = TestThinBox(s->path, threshold);
    Validate(s, kPaintValid);
    if (thin.thin) {
      // The pen is the strip's width plus the device's thickening, so even a strip of width 0 gets
      // a pen that the device can show.
      ImagerPen::Pen pen = RasterPens::DeviceCircle(thin.width, t);
      d->works->MaskVector(d, thin.p, thin.q, s->viewToDevice, 1, pen);
    } else {
      GS::Path path = s->path;
      d->works->MaskFill(
          d,
          [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
              ImagerPath::ArcToProc) { GS::MapPath(path, m, l, c, nullptr); },
          evenOdd, s->viewToDevice);
    }
  }
  // The path is consumed even when there is no device to paint on.
  PG::NewPath(h);
}

// Strokes the path one subpath at a time. Two pairings must stay together: plain points with
// viewToDevice, and points taken through viewToClient with clientToDevice. Both land on the same
// device points but shape ends and dashes in different spaces.
void PSRasterStroke(Graphics h) {
  GStateRep *s = h->state;
  Device d = GetDevice(h);
  if (d == nullptr) {
    PG::NewPath(h);
    return;
  }
  Validate(s, kPaintValid);
  ImagerPen::Pen pen = PenFromState(s, d);
  const PSObject dash = s->dashArray;
  const INT dashLen =
      TypeOf(dash) == arrayType || TypeOf(dash) == packedArrayType ? static_cast<INT>(Length(dash)) : 0;
  GS::Path path = s->path;
  const INT cap = static_cast<INT>(s->lineCap), join = static_cast<INT>(s->lineJoin);
  const REAL miter = s->miterLimit;
  // A lone moveto leaves no mark, while a closed one does reach the works.
  auto draws = [](const GS::SubPath &sub) { return sub.lines > 0 || sub.curves > 0 || sub.closed; };
  auto replay = [](const GS::SubPath &sub) {
    return [&sub](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) { GS::WalkSubPath(sub, m, l, c); };
  };
  // Dashed strokes, and strokes whose ends view space would cut askew, go to
  // the works in client space (RasterPens::ViewKeepsRightAngles).
  const bool inView = dashLen == 0 && RasterPens::ViewKeepsRightAngles(s->clientToDevice, s->viewToDevice);
  Transformation viewToClient = nullptr;
  if (!inView) {
    // A singular current matrix raises undefinedresult here, before any part of the path is
    // painted. Strokes done in view space do not need the inverse.
    Transformation inv = MatrixInvert(s->clientToDevice);
    viewToClient = IT::Concat(s->viewToDevice, inv);
    IT::Destroy(inv);
  }
  ZM::Cleanup release([&] {
    if (viewToClient != nullptr) IT::Destroy(viewToClient);
  });
  // Replays a subpath with its points moved from view to client space. It refers to sub and
  // viewToClient, so it can be used only inside the MapSubPaths callback, before release runs.
  auto inClient = [&](const GS::SubPath &sub) {
    return [&sub, &viewToClient](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                                 ImagerPath::ConicToProc k, ImagerPath::ArcToProc a) {
      ImagerPath::Transform(
          [&sub](ImagerPath::MoveToProc m2, ImagerPath::LineToProc l2, ImagerPath::CurveToProc c2,
                 ImagerPath::ConicToProc, ImagerPath::ArcToProc) { GS::WalkSubPath(sub, m2, l2, c2); },
          viewToClient, m, l, c, k, a, nullptr);
    };
  };
  if (dashLen > 0) {
    REAL first[8];
    // The first eight dash lengths are converted once; the element procedure may be called many
    // times per stroke. Entries from index 8 on are fetched from the PostScript array at each
    // call.
    const INT cached = dashLen < 8 ? dashLen : 8;
    for (INT i = 0; i < cached; i++)
      first[i] = PSInterpreter::RealFromObject(PSGraphicsOperators::GenGet(dash, static_cast<CARD>(i)));
    auto element = [&](INT i) -> REAL {
      if (i >= 0 && i < 8) return first[i];
      return PSInterpreter::RealFromObject(PSGraphicsOperators::GenGet(dash, static_cast<CARD>(i)));
    };
    GS::MapSubPaths(path, [&](const GS::SubPath &sub) {
      if (!draws(sub)) return;
      d->works->MaskDashedStroke(d, inClient(sub), dashLen, element, s->dashOffset, -1.0f, sub.closed,
                                 s->clientToDevice, cap, join, miter, pen);
    });
  } else {
    GS::MapSubPaths(path, [&](const GS::SubPath &sub) {
      if (!draws(sub)) return;
      // A subpath of one straight line goes to the works as a vector, without replaying a path.
      if (sub.count == 2 && sub.lines == 1 && sub.curves == 0) {
        VEC pts[2] = {};
        INT k = 0;
        auto note = [&](VEC p) {
          // Keeps the first two points whatever else the walk delivers, for instance a return to
          // the start of a closed subpath.
          if (k < 2) pts[k] = p;
          k++;
        };
        GS::WalkSubPath(sub, note, note, nullptr);
        // A closed line has joins where an open one has caps, so its end style is taken from the
        // line join: join 2 gives end 2, the others end 1.
        const INT end = sub.closed ? (join == 2 ? 2 : 1) : cap;
        if (inView) {
          d->works->MaskVector(d, pts[0], pts[1], s->viewToDevice, end, pen);
        } else {
          d->works->MaskVector(d, IT::Transform(viewToClient, pts[0]), IT::Transform(viewToClient, pts[1]),
                               s->clientToDevice, end, pen);
        }
        // Leaves just this callback; the remaining subpaths are still stroked.
        return;
      }
      if (inView) d->works->MaskStroke(d, replay(sub), sub.closed, s->viewToDevice, cap, join, miter, pen);
      else d->works->MaskStroke(d, inClient(sub), sub.closed, s->clientToDevice, cap, join, miter, pen);
    });
  }
  PG::NewPath(h);
}

void PSRasterErasePage(Graphics h) {
  const INT level = static_cast<INT>(h->state->saveLevel);
  PG::GSave(h, level);
  // Undoes the gray set below however the procedure ends, including the early returns.
  ZM::Cleanup restore([&] { PG::GRestore(h, level); });
  if (DecomposerRegistry::ErasePageIntercepted()) return;
  RasterData d = GetRasterData(h);
  if (d == nullptr) return;
  Device device = d->device;
  const SFBox box = device->state->clipBox;
  PG::SetGray(h, 1.0f);
  // The state is read from the handle again after GSave and SetGray, and validated after them so
  // that the device is given the white just set.
  GStateRep *s = h->state;
  Validate(s, kColorValid | kHalftoneValid);
  // A null clip path lifts the state's clip, so the erase covers the device's whole clip box and
  // not just the clipped part of the page.
  device->works->Clip(device, d->baseClipper, s->viewToDevice, nullptr);
  device->klass->MaskBoxes(device, box, [&](ImagerSample::BoxAction action) { action(box); });
  // The device now holds the wide clip; the next painting word has to put the state's clip back.
  d->valid &= ~kClipValid;
}

void PSRasterCopyPage(Graphics h, INT copies, BOOL isShowPage) {
  // Zero or negative copies eject nothing.
  if (copies <= 0) return;
  GStateRep *s = h->state;
  if (s->device == nullptr || s->device->pageEjectAction.proc == nullptr) return;
  s->device->pageEjectAction.proc(isShowPage, s->device->pageEjectAction.data);
}


// ---- images ----

namespace {

constexpr INT kMaxImageSide = 500000;
constexpr INT kDefaultChunkBits = 2097152;
// Keeps the chunk between 8 KB and 2 MB; the default is 256 KB.
constexpr INT kMinChunkBits = 65536, kMaxChunkBits = 16777216;
// The device's bitmap masking takes bitmaps narrower than 32768 samples.
constexpr INT kSlice = 32000;

REF blackColor, whiteColor;
Atom::ATOM chunkAtom;

void StartImages() {
  // These colours count ink, the opposite of PostScript gray, where 1 is white. Callers therefore
  // pass one minus the transfer value.
  blackColor = ImagerColor::ColorFromGray(1.0f);
  whiteColor = ImagerColor::ColorFromGray(0.0f);
  chunkAtom = Atom::MakeAtom(Rope::FromCString("DoImageBitsPerChunk"));
}
ZM::LazyStart imageStart{&StartImages};

// 0 white, 1 black.
REF GrayColor(REAL v) {
  if (v >= 1.0f) return blackColor;
  if (v <= 0.0f) return whiteColor;
  return ImagerColor::ColorFromGray(v);
}

// Reads the chunk size from a property on the handle that may be a CARD or an INT. Working in 64
// bits, a huge CARD is cut to the largest INT and a negative INT raised to 0 before both are
// clamped, so -5 gives 65536 bits.
INT ChunkBits(Graphics h) {
  REF v = PG::GetProp(h, reinterpret_cast<REF>(chunkAtom));
  int64_t bits = kDefaultChunkBits;
  if (v != nullptr && ZM::IsType<CARD>(v)) {
    bits = std::min<int64_t>(*static_cast<CARD *>(v), 2147483647);
  } else if (v != nullptr && ZM::IsType<INT>(v)) {
    bits = std::max<int64_t>(*static_cast<INT *>(v), 0);
  }
  return static_cast<INT>(std::clamp<int64_t>(bits, kMinChunkBits, kMaxChunkBits));
}

// The map's samples to the device through m in slices the bitmap masking
// takes.
void MaskMap(Device d, ImagerSample::SampleMap map, Transformation m) {
  const SFBox b = map->box;
  if (b.max.f - b.min.f <= kSlice) {
    d->works->MaskBitmap(d, map, m);
    return;
  }
  // A map 70000 samples wide goes out as 0 to 32000, 32000 to 64000 and 64000 to 70000. The pieces
  // keep the map's own coordinates, so the same m fits them all.
  for (INT f = b.min.f; f < b.max.f; f += kSlice) {
    ImagerSample::SampleMap piece = ImagerSample::Clip(map, SFBox{{b.min.s, f}, {b.max.s, std::min(b.max.f, f + kSlice)}});
    ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(piece); });
    d->works->MaskBitmap(d, piece, m);
  }
}

}  // namespace

// Divides the chunk by the width, rounds up to a multiple of 32 rows and stops at the image
// height; w must be positive. For w of 1000 and 2097152 bits that is 2098 rows, raised to 2112.
// For w of 500000 it is 5 rows, raised to 32.
INT RowsPerChunk(INT w, INT h, INT chunkBits) {
  const int64_t perRow = (int64_t{chunkBits} + w - 1) / w;
  const int64_t rows = 32 * std::max<int64_t>(1, (perRow + 31) / 32);
  return static_cast<INT>(std::min<int64_t>(rows, h));
}

// Reads an image chunk by chunk and calls action with the samples and a matrix from map
// coordinates to user space. A one-bit image on an untouched G4 filter of the same width is
// decoded straight into the map; other sources are read as bytes. An empty image returns without
// reading, and data that ends early leaves the rows received so far painted.
void DoImage(Graphics h, INT w, INT hgt, INT b, BOOL invert, Transformation matrix, IO::STREAM source,
             ImageAction action) {
  imageStart.Ensure();
  const INT chunkBits = ChunkBits(h);
  if (w <= 0 || hgt <= 0 || b <= 0) return;
  if (w > kMaxImageSide || hgt > kMaxImageSide) CommonError(rangecheck);
  if (b > 32) CommonError(rangecheck);
  const INT rowsPerChunk = RowsPerChunk(w, hgt, chunkBits);
  const int64_t rowBits = int64_t{b} * w;
  const INT rowBytes = static_cast<INT>((rowBits + 7) / 8);
  // Source rows are padded to bytes, map lines to 32-bit words. At 100 one-bit samples a row takes
  // 13 bytes in the source and 128 bits, or 16 bytes, in the map.
  const INT lineBits = static_cast<INT>(((rowBits + 7) / 8 * 8 + 31) / 32 * 32);
  // Nothing is read and nothing borrowed for a singular matrix.
  Transformation m = MatrixInvert(matrix);
  ZM::Cleanup destroy([&] { IT::Destroy(m); });
  // m now starts from row and sample numbers instead of image x and y, which is what the
  // translation by rows in draw counts on.
  IT::ApplySFToXY(m, static_cast<IT::ScanMode>(9), hgt, w);
  ImagerSample::SampleMap map = ImagerSample::ObtainScratchMap(SFBox{{0, 0}, {rowsPerChunk, w}}, b, lineBits);
  const RasterOp::BitAddress mapBase = map->base;
  // The map goes back to the pool however the image ends: an action or a
  // source that raises must not leave it borrowed.
  ZM::Cleanup release([&] {
    map->base = mapBase;
    ImagerSample::ReleaseScratchMap(map);
  });
  // Paints the first rows of the map. The map is filled from row 0 again for each chunk, so m is
  // moved on by the rows drawn: after a chunk of 2112, map row 0 stands for image row 2112.
  auto draw = [&](INT rows) {
    ImagerSample::SampleMap chunk = rows < rowsPerChunk ? ImagerSample::Clip(map, SFBox{{0, 0}, {rows, w}}) : map;
    ZM::Cleanup drop([&] {
      // A full chunk is the borrowed map itself, which release gives back; just the clipped
      // descriptor is dropped here.
      if (chunk != map) ImagerSample::ReleaseDescriptor(chunk);
    });
    action(chunk, m);
    IT::ApplyPreTranslate(m, {static_cast<REAL>(rows), 0.0f});
  };
  PSG4Filter::G4FilterParams *fax = b == 1 ? PSG4Filter::UntouchedFilter(source) : nullptr;
  if (fax != nullptr && fax->decoder->fSize == w) {
    // The decoder writes each row into the map: its line buffer is the map
    // with the storage start moved to the row.  Both are put back on every
    // way out, so that the filter's own reading never writes into a map
    // that has gone back to the pool.
    G4::G4Decoder *dec = fax->decoder;
    ImagerSample::SampleMap lineBuffer = dec->lineBuffer;
    ZM::Cleanup putBack([&] {
      dec->lineBuffer = lineBuffer;
      dec->bufferValid = false;
      map->base = mapBase;
    });
    // The inversion is folded into the decoder's polarity, so this branch needs no separate pass
    // over the samples as the byte branch does.
    const BOOL polarity = fax->blackIs1 ? invert : !invert;
    const INT wordsPerLine = lineBits / 32;
    INT done = 0;
    PSG4Filter::RowResult r = PSG4Filter::RowResult::decoded;
    while (done < hgt && r == PSG4Filter::RowResult::decoded) {
      const INT want = std::min(rowsPerChunk, hgt - done);
      ImagerSys::PollWork(1 + want * (rowBytes / 32));
      INT rows = 0;
      dec->lineBuffer = map;
      for (; rows < want; rows++) {
        // A row count given to the filter ends the data there, even if the image asks for more
        // rows.
        if (fax->rows > 0 && done + rows >= fax->rows) {
          r = PSG4Filter::RowResult::ended;
          break;
        }
        // Moves the storage start to the row to be decoded. With 128-bit lines, 4 words each, row
        // 3 begins 12 words after mapBase.
        map->base = RasterOp::BitAddress{mapBase.word + static_cast<size_t>(rows) * wordsPerLine, mapBase.bit};
        r = PSG4Filter::DecodeRow(fax, done + rows, polarity);
        // The row that failed or ended the data is not counted; the rows decoded before it in this
        // chunk are still drawn below.
        if (r != PSG4Filter::RowResult::decoded) break;
      }
      dec->lineBuffer = lineBuffer;
      dec->bufferValid = false;
      // The storage start must be back at row 0 before draw, or the action would paint from the
      // last decoded row onward.
      map->base = mapBase;
      if (rows > 0) draw(rows);
      done += rows;
    }
    // Reports to the filter how many rows were taken, whether the image got all it wanted and
    // whether decoding failed.
    PSG4Filter::FinishDirect(source, fax, done, done == hgt, r == PSG4Filter::RowResult::failed);
    return;
  }
  auto *bytes = reinterpret_cast<char *>(mapBase.word);
  const INT lineBytes = lineBits / 8;
  INT done = 0;
  while (done < hgt) {
    const INT want = std::min(rowsPerChunk, hgt - done);
    ImagerSys::PollWork(1 + want * (rowBytes / 32));
    INT rows = 0;
    // When a row fills whole words the map lines have no padding and a chunk can be read in one
    // block; the division drops an incomplete last row, so 25 bytes at 12 a row count as 2 rows.
    // Other widths are read row by row to skip the padding.
    if (rowBytes % 4 == 0) {
      rows = IO::UnsafeGetBlock(source, {bytes, 0, want * rowBytes}) / rowBytes;
    } else {
      while (rows < want && IO::UnsafeGetBlock(source, {bytes, rows * lineBytes, rowBytes}) == rowBytes) rows++;
    }
    if (rows > 0) {
      // Flips just the rows that were read, in place, before they are painted.
      if (invert) ImagerSample::Fill(map, SFBox{{0, 0}, {rows, w}}, ~ImagerSample::Word(0), 6);
      draw(rows);
    }
    done += rows;
    // A short chunk means the source has run out. The image ends quietly, with no error raised.
    if (rows < want) break;
  }
}

void PSRasterImage(Graphics h, INT w, INT hgt, INT b, Transformation matrix, IO::STREAM source) {
  GStateRep *s = h->state;
  if ((s->flags & GS::kCacheDeviceLevelMask) != 0) CommonError(undefined);
  // Other depths are streamed as gray through ColorImage; DoImage is used here for one-bit samples
  // alone.
  if (b != 1) {
    ImagerColor::ColorOperator op = PSGraphicsRasterColorImage::NewColorOperatorGray(h, b);
    PSGraphicsRasterColorImage::ColorImage(h, w, hgt, b, 1, matrix, source, op);
    return;
  }
  // Arranges that set bits in the map mean the darker colour. With a table rising from 0 to 1,
  // invert is true: source 0 becomes a set bit, its foreground is 1 - 0, black, and the background
  // is 1 - 1, white.
  const BOOL invert = s->grayTransfer[0] < s->grayTransfer[255];
  DoImage(h, w, hgt, 1, invert, matrix, source, [&](ImagerSample::SampleMap map, Transformation m) {
    const INT level = static_cast<INT>(h->state->saveLevel);
    // The matrix and colour are changed for this chunk alone; without the save, the next chunk's
    // matrix would be joined onto this one's.
    PG::GSave(h, level);
    ZM::Cleanup restore([&] { PG::GRestore(h, level); });
    GStateRep *st = h->state;
    REF background = GrayColor(1.0f - st->grayTransfer[invert ? 255 : 0]);
    REF foreground = GrayColor(1.0f - st->grayTransfer[invert ? 0 : 255]);
    IT::ApplyPreConcat(st->clientToDevice, m);
    RasterData d = Validate(st, kClipValid | kColorValid | kPathValid | kHalftoneValid);
    if (d != nullptr) {
      // The background has to go down before the map: MaskMap then marks the set samples over it.
      RasterSurface::BandBackground(d->device, map->box, st->clientToDevice, background, foreground, st->viewToDevice);
      MaskMap(d->device, map, st->clientToDevice);
    }
    // The matrix was written directly and the device was given the image's colours, so both are
    // flagged for the next validation to notice.
    GS::Changed(st, GS::kMatrixChanged | GS::kColorChanged);
  });
}

void PSRasterImageMask(Graphics h, INT w, INT hgt, BOOL polarity, Transformation matrix, IO::STREAM source) {
  // Set bits are the ones painted, in the current colour. With polarity true the ones of the
  // source paint and go through as they are; with false the zeros do, so the samples are inverted.
  DoImage(h, w, hgt, 1, !polarity, matrix, source, [&](ImagerSample::SampleMap map, Transformation m) {
    GStateRep *st = h->state;
    RasterData d = Validate(st, kClipValid | kColorValid | kPathValid | kHalftoneValid);
    if (d == nullptr) return;
    // Builds a separate matrix and leaves the state's own alone, which is why no GSave is needed
    // as in PSRasterImage.
    Transformation t = IT::Concat(m, st->clientToDevice);
    ZM::Cleanup destroy([&] { IT::Destroy(t); });
    MaskMap(d->device, map, t);
  });
}


// ---- the font cache figures ----

namespace {

// PostScript counts bytes, the mask cache units of four bytes.
REAL UnitsOfBytes(INT n) { return static_cast<REAL>((int64_t{n} + 3) / 4); }
// Stops at the largest INT, since four times 536870912 would overflow. Setting rounds up, so a
// limit of 10 bytes is kept as 3 units and reads back as 12, while 2147483647 reads back
// unchanged.
INT BytesOfUnits(REAL u) {
  const INT f = RealSupport::Fix(u);
  return f >= 536870911 ? 2147483647 : 4 * f;
}

// The mask cache of the handle's current device, NIL when it has none.
ImagerMaskCache::MaskCache FontCacheOf(Graphics h) {
  Device d = GetDevice(h);
  // The parameter holds an untyped reference, so its type is checked before the cast; anything
  // else counts as no cache.
  if (d == nullptr || d->parm == nullptr || d->parm->fontCache == nullptr ||
      !ZM::IsType<ImagerMaskCache::MaskCacheRep>(d->parm->fontCache))
    return nullptr;
  return static_cast<ImagerMaskCache::MaskCache>(d->parm->fontCache);
}

}  // namespace

// Without a font cache the figures are the fixed ones with a limit of 0,
// and setting changes nothing.
PG::CacheStatusResult FontCacheStatus(Graphics h) {
  ImagerMaskCache::MaskCache c = FontCacheOf(h);
  INT size = 0, limit = 0;
  if (c != nullptr) {
    size = ImagerMaskCache::Size(c);
    // The limit is read from the same field that FontSetCacheLimit and FontSetCacheParams write.
    limit = BytesOfUnits(ImagerMaskCache::GetParameters(c)->uncacheableCost[1]);
  }
  return PG::CacheStatusResult{{65535, 65535, 0, 0, size, 65535, limit}};
}

void FontSetCacheLimit(Graphics h, INT n) {
  ImagerMaskCache::MaskCache c = FontCacheOf(h);
  if (c == nullptr) return;
  ImagerMaskCache::UpdateParameters(c, [&](ImagerMaskCache::Parameters p) {
    p->uncacheableCost[0] = 0.0f;
    p->uncacheableCost[1] = UnitsOfBytes(n);
  });
}

// The first value is the lower bound, kept in runsCost, and the second the upper one, kept in
// uncacheableCost. FontCurrentCacheParams reads the same two fields back.
void FontSetCacheParams(Graphics h, PG::CacheParams params) {
  ImagerMaskCache::MaskCache c = FontCacheOf(h);
  if (c == nullptr) return;
  ImagerMaskCache::UpdateParameters(c, [&](ImagerMaskCache::Parameters p) {
    p->rasterCost[0] = 1.0f;
    p->rasterCost[1] = 0.0f;
    p->runsCost[0] = 0.0f;
    p->runsCost[1] = UnitsOfBytes(params.values[0]);
    p->uncacheableCost[0] = 0.0f;
    p->uncacheableCost[1] = UnitsOfBytes(params.values[1]);
  });
}

PG::CacheParams FontCurrentCacheParams(Graphics h) {
  ImagerMaskCache::MaskCache c = FontCacheOf(h);
  if (c == nullptr) return PG::CacheParams{{0, 0, 0, 0, 0}};
  ImagerMaskCache::Parameters p = ImagerMaskCache::GetParameters(c);
  const INT upper = BytesOfUnits(p->uncacheableCost[1]);
  // A nonzero first runsCost means that the bound is not the plain constant stored by
  // FontSetCacheParams, so the upper figure is reported for both.
  const INT lower = p->runsCost[0] != 0.0f ? upper : BytesOfUnits(p->runsCost[1]);
  return PG::CacheParams{{lower, upper, 0, 0, 0}};
}

// ---- the null device ----

namespace {

ImagerDevice::DeviceClass nullClass;
ZM::MonitorLock nullLock;
// Released null devices waiting for reuse. Both slots are read and written under nullLock.
GS::DeviceBinding slotA, slotB;

void NullSetColor(Device, REF, Transformation) {}
void NullMaskBoxes(Device, SFBox, ImagerSample::BoxGenerator) {}
void NullEjectProc(BOOL, REF) {}

void StartNull() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&NullSetColor>();
  k->MaskBoxes = ZM::ProcOf<&NullMaskBoxes>();
  nullClass = k;
}
ZM::LazyStart nullStart{&StartNull};

}  // namespace

GS::DeviceBinding CreateNullDevice() {
  nullStart.Ensure();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(nullClass, 0, 0, static_cast<IT::ScanMode>(9),
                                                               {72.0f, 72.0f}, 1, nullptr, nullptr, nullptr);
  Device device = ImagerDevice::MakeDevice(nullClass, parm, nullptr, nullptr);
  auto *b = ZM::New<GS::DeviceBindingRep>();
  b->kind = 0;
  b->changes = 0;
  b->rasterData = CreateRasterData(device, nullptr, nullptr);
  b->pageEjectAction = {&NullEjectProc, nullptr};
  // Ties the binding to the pool: when its owning state lets go of it, it is put back into a slot.
  b->cleanup = &FreeNullDevice;
  return b;
}

// The slot is emptied under the lock, so two states cannot be handed the same binding. A new
// device is made after the lock has been released.
GS::DeviceBinding GetNullDevice() {
  GS::DeviceBinding b = nullptr;
  {
    ZM::MonitorGuard g(nullLock);
    if (slotA != nullptr) {
      b = slotA;
      slotA = nullptr;
    } else if (slotB != nullptr) {
      b = slotB;
      slotB = nullptr;
    }
  }
  return b != nullptr ? b : CreateNullDevice();
}

// Takes the binding away from the state and puts it into the pool. A null state empties the pool
// instead.
void FreeNullDevice(GStateRep *state) {
  ZM::MonitorGuard g(nullLock);
  if (state == nullptr) {
    slotA = slotB = nullptr;
    return;
  }
  GS::DeviceBinding b = state->device;
  state->device = nullptr;
  if (b == nullptr) return;
  if (auto *d = static_cast<RasterData>(b->rasterData); d != nullptr) {
    ImagerDevice::DeviceParm p = d->device->parm;
    // Drops what the last user left, so that a pooled device does not hold on to the page's font
    // cache, properties or font, and the next user starts from default parameters.
    p->fontCache = nullptr;
    p->propList = nullptr;
    if (p->parameters != nullptr) *p->parameters = ImagerMaskCache::DefaultParameters();
    d->valid = kPathValid;
    d->deviceFont = nullptr;
    d->metrics = nullptr;
    d->encoding = PSTypes::nullObject;
  }
  if (slotA != nullptr) {
    // With both slots full, the binding already in slotB is replaced and leaves the pool.
    slotB = b;
  } else {
    slotA = b;
  }
}

INT NullDevicePoolSize() {
  ZM::MonitorGuard g(nullLock);
  return (slotA != nullptr ? 1 : 0) + (slotB != nullptr ? 1 : 0);
}

void PSRasterNullDevice(Graphics h) {
  GStateRep *s = h->state;
  // Taken before the old device is released, so the state cannot get back the binding that it is
  // about to give up.
  GS::DeviceBinding fresh = GetNullDevice();
  auto *d = static_cast<RasterData>(fresh->rasterData);
  d->valid = kPathValid;
  // Read before the cleanup below: if the current device is itself a null device, FreeNullDevice
  // clears its fontCache and the page's cache would be lost.
  Device current = GetDevice(h);
  // Masks made while the null device is current go to the page's cache.
  d->device->parm->fontCache = current != nullptr && current->parm != nullptr ? current->parm->fontCache : nullptr;
  // Only a device owned by this state is cleaned up; one that is not flagged as owned is simply
  // replaced.
  if ((s->changes & GS::kDeviceOwned) != 0 && s->device != nullptr && s->device->cleanup != nullptr)
    s->device->cleanup(s);
  Transformation identity = IT::Scale(1.0f);
  ZM::Cleanup destroy([&] { IT::Destroy(identity); });
  PG::SetMatrix(h, identity);
  s->device = fresh;
  // Marks the new device as owned, so a later nulldevice in this state hands it back to the pool.
  GS::Changed(s, GS::kMatrixChanged | GS::kDeviceOwned);
}

}  // namespace PSGraphicsRaster

extern "C" void ZM_install_PSGraphicsRasterImpl() {
  ZM::DeclareProgram("PSGraphicsRasterImpl", {"PSGraphicsRaster"});
}
// No work at start: DoImage and CreateNullDevice each ensure their own lazy start before using the
// values it sets.
extern "C" void ZM_run_PSGraphicsRasterImpl() {}
