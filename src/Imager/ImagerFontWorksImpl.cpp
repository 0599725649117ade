// The font works: MaskChar, MapChar (with the capturing context that turns a
// typeface's own drawing into trajectories), CaptureChar and the general
// capture of a character mask through mask capture.
#include "ImagerFontWorks.h"

#include <cmath>

#include "ImagerBox.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCapture.h"
#include "ImagerPrivate.h"
#include "ImagerRaster.h"
#include "Real.h"
#include "Scaled.h"
#include "ZMMonitor.h"

namespace ImagerFontWorksImpl {
namespace {

namespace MC = ImagerMaskCache;
using Imager::Context;
using ImagerTypeface::Font;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;
namespace T = ImagerTransformation;

// Turns font characters into ink, outlines or cache masks by calling whatever drawing procs the
// typeface class supplies. MaskChar draws into a caller's context. MapChar asks the class for an
// outline first, then falls back to running the class's Mask in a pooled context whose procs
// record fills in a CaptureData instead of painting. CaptureChar reads the metrics, tries the mask
// makers in turn and ends with GeneralCaptureCharMask, which captures MaskChar's drawing as a
// polygon and picks the cheapest representation. The pool is shared under the lock, and the class,
// device and default parameters are made by Start, so entry points call start.Ensure before using
// them.
ZM::ModuleFrame frame;

// The data of a capturing context.
struct CaptureData {
  // Set by the first fill only. A later fill with the other rule sets notOutline and leaves the
  // mode alone.
  INT mode;          // 0 none yet, 1 non-zero, 2 even-odd
  BOOL notOutline;   // something other than fills of one rule was drawn
  // The head is the trajectory still being extended, so each new segment replaces the head and
  // each move conses a new one.
  List::LIST trajectories;  // most recently started first
  static constexpr const char *kTypeString = "ImagerFontWorks.CaptureData";
};

struct Module {
  MC::Parameters defaults;
  Imager::Class captureClass;
  ImagerDevice::DeviceClass captureDevice;
};
Module mod;
// Guards the pool slots only. A context that has been taken out belongs to its taker and is used
// without the lock.
ZM::MonitorLock lock;
Context pool[2];

CaptureData *DataOf(Context c) { return ZM::Narrow<CaptureData>(c->data); }

// Fills are recorded in device space; the rule of the first fill must hold
// for every later one.
void CMaskFill(Context c, ImagerPath::PathProc path, BOOL oddWrap) {
  // The transformation is owned here and destroyed on every way out, including an error raised by
  // the path. Transforming now, not at delivery, keeps each figure right even if the typeface
  // changes the context's transformation between fills.
  CaptureData *d = DataOf(c);
  T::Transformation m = ImagerBackdoor::GetT(c);
  ZM::Cleanup drop([&] { T::Destroy(m); });
  ImagerPath::Transform(
      path, m,
      [&](VEC p) { d->trajectories = List::Cons(ImagerPath::MoveTo(p), d->trajectories); },
      [&](VEC p1) {
        // A segment before any move has no trajectory to extend and is dropped.
        if (d->trajectories == nullptr) return;
        d->trajectories->first = ImagerPath::LineTo(
            ZM::Narrow<ImagerPath::TrajectoryRep>(d->trajectories->first), p1);
      },
      [&](VEC p1, VEC p2, VEC p3) {
        if (d->trajectories == nullptr) return;
        d->trajectories->first = ImagerPath::CurveTo(
            ZM::Narrow<ImagerPath::TrajectoryRep>(d->trajectories->first), p1, p2, p3);
      },
      [&](VEC p1, VEC p2, REAL r) {
        if (d->trajectories == nullptr) return;
        d->trajectories->first = ImagerPath::ConicTo(
            ZM::Narrow<ImagerPath::TrajectoryRep>(d->trajectories->first), p1, p2, r);
      },
      [&](VEC p1, VEC p2) {
        if (d->trajectories == nullptr) return;
        d->trajectories->first = ImagerPath::ArcTo(
            ZM::Narrow<ImagerPath::TrajectoryRep>(d->trajectories->first), p1, p2);
      },
      nullptr);
  const INT rule = oddWrap ? 2 : 1;
  // One outline can carry only one winding rule. A non-zero fill sets mode 1; an even-odd fill
  // after it has rule 2, which differs, so the whole character stops being an outline.
  if (d->mode == 0) d->mode = rule;
  if (d->mode != rule) d->notOutline = true;
}

void CMaskRectangle(Context c, Imager::Rectangle r) {
  // A rectangle counts as an even-odd fill. A character of rectangles alone is still an outline,
  // but one rectangle beside a non-zero fill makes MapChar return false.
  CMaskFill(
      c,
      [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        moveTo(VEC{r.x, r.y});
        lineTo(VEC{r.x + r.w, r.y});
        lineTo(VEC{r.x + r.w, r.y + r.h});
        lineTo(VEC{r.x, r.y + r.h});
      },
      true);
}

// Drawing that is not a fill cannot be given back as trajectories. It is noted, not raised as an
// error, so the typeface's Mask runs to its end.
void NotOutline(Context c) { DataOf(c)->notOutline = true; }
void CMaskStroke(Context c, ImagerPath::PathProc, BOOL) { NotOutline(c); }
void CMaskPixel(Context c, Imager::PixelArray) { NotOutline(c); }
void CMaskVector(Context c, VEC, VEC) { NotOutline(c); }
void CMaskBitmap(Context c, Imager::SampleMap, SFVec, Imager::ScanMode, VEC) { NotOutline(c); }
void CDrawPixels(Context c, Imager::PixelMap, Imager::ColorOperator, SFVec, Imager::ScanMode, VEC) {
  NotOutline(c);
}

// The device paints nothing: the recording is done by the class procs above it, and these procs
// only give the context a device to hold.
void DSetColor(ImagerDevice::Device, REF, T::Transformation) {}
void DMaskBoxes(ImagerDevice::Device, SFBox, ImagerDevice::BoxGenerator) {}

void Start() {
  MC::ParametersValue v = MC::DefaultParameters();
  mod.defaults = ZM::New<MC::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*mod.defaults) = v;
  Imager::Class k = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("MapChar")));
  // These replace procs of the raster class, so drawing calls reach the recorder before any scan
  // conversion.
  k->MaskFill = &CMaskFill;
  k->MaskRectangle = &CMaskRectangle;
  k->MaskStroke = &CMaskStroke;
  k->MaskPixel = &CMaskPixel;
  k->MaskVector = &CMaskVector;
  k->MaskBitmap = &CMaskBitmap;
  k->DrawBitmap = &CMaskBitmap;
  k->DrawPixels = &CDrawPixels;
  k->MaskDashedStroke = &ImagerPrivate::DefaultMaskDashedStroke;
  mod.captureClass = k;
  ImagerDevice::DeviceClass d = ZM::New<ImagerDevice::DeviceClassRep>();
  d->SetColor = ZM::ProcOf<&DSetColor>();
  d->MaskBoxes = ZM::ProcOf<&DMaskBoxes>();
  mod.captureDevice = d;
}
ZM::LazyStart start{&Start};
void Body() { start.Ensure(); }

Context NewCapturingContext() {
  // The size of INT32_MAX both ways keeps the device's bounds from limiting what a character may
  // draw.
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      mod.captureDevice, INT32_MAX, INT32_MAX, 6, VEC{1.0f, 1.0f}, 1, nullptr, nullptr, nullptr);
  Context c = ImagerRaster::Create(mod.captureClass, mod.captureDevice, parm, nullptr, true);
  // DataOf narrows this field to CaptureData, so it must be set before the context is drawn on.
  c->data = ZM::New<CaptureData>();
  return c;
}

Context TakeCapturingContext() {
  {
    ZM::MonitorGuard g(lock);
    for (Context &slot : pool)
      if (slot != nullptr) {
        Context c = slot;
        // Emptying the slot under the lock is what keeps two callers from recording into the same
        // context.
        slot = nullptr;
        return c;
      }
  }
  // Reached with the lock already released, so making a context does not hold up other takers.
  return NewCapturingContext();
}

void GiveBack(Context c) {
  ZM::MonitorGuard g(lock);
  CaptureData *d = DataOf(c);
  // The recording is cleared here, not on taking, so a pooled context is ready for use. Without
  // this the next character would inherit the last one's figures and rule.
  d->mode = 0;
  d->notOutline = false;
  d->trajectories = nullptr;
  // With both slots full, the returned context replaces the one in slot 1, so the pool never grows
  // past two.
  pool[pool[0] == nullptr ? 0 : 1] = c;
}

T::Transformation ClientToDevice(Context c) {
  T::Transformation m = nullptr;
  // A context that cannot give this transformation raises ImagerError::Error; a fixed scale of
  // 1/4096 then stands in. The caller owns the result and must destroy it.
  if (ZM::Catches(ImagerError::Error, [&] {
        m = ImagerBackdoor::GetTransformation(c, Imager::CoordSys::client, Imager::CoordSys::device);
      }))
    m = T::Scale(1.0f / 4096.0f);
  return m;
}

void MaskChar(Font font, ZChar c, Context context) {
  start.Ensure();
  Typeface t = font->typeface;
  Imager::DoSaveAll(context, [&] {
    // Mask is preferred when the class has both procs; this branch serves classes with outlines
    // only. With neither proc nothing is drawn.
    if (t->class_->Mask == nullptr && t->class_->MapChar != nullptr) {
      T::Transformation m = ClientToDevice(context);
      // The outline is asked for at device size and the context is scaled back by the inverse, so
      // the two cancel. With 4 device units to a client unit the font grows by 4 and the context
      // shrinks by 4. Modify must come before ApplyInvert, which changes m in place.
      Font f = ImagerFont::Modify(font, m);
      T::ApplyInvert(m);
      Imager::ConcatT(context, m);
      T::Destroy(m);
      Imager::MaskFill(
          context,
          [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
              ImagerPath::CurveToProc curveTo, ImagerPath::ConicToProc conicTo,
              ImagerPath::ArcToProc arcTo) {
            // The class proc takes arcTo before conicTo, the reverse of the path proc's order.
            t->class_->MapChar(f, c, nullptr, moveTo, lineTo, curveTo, arcTo, conicTo);
          },
          false);
    } else if (t->class_->Mask != nullptr) {
      Imager::ConcatT(context, font->charToClient);
      t->class_->Mask(t, c, context);
    }
  });
}

BOOL MapChar(Font font, ZChar c, MC::Parameters parameters, ImagerPath::MoveToProc moveTo,
             ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
             ImagerPath::ArcToProc arcTo, ImagerPath::ConicToProc conicTo) {
  start.Ensure();
  Typeface t = font->typeface;
  // The class writes straight to the caller's procs, and nothing here takes back points it
  // delivered before returning false.
  if (t->class_->MapChar != nullptr &&
      t->class_->MapChar(font, c, parameters, moveTo, lineTo, curveTo, arcTo, conicTo))
    return true;
  if (t->class_->Mask == nullptr) return false;
  Context k = TakeCapturingContext();
  // Set at each use, because a pooled context still holds the parameters of its last user.
  ImagerRaster::GetDevice(k)->parm->parameters =
      parameters != nullptr ? parameters : static_cast<ImagerDevice::MaskCacheParameters *>(mod.defaults);
  // An error of the typeface's Mask leaves the context out of the pool.
  Imager::DoSaveAll(k, [&] {
    Imager::ConcatT(k, font->charToClient);
    t->class_->Mask(t, c, k);
  });
  CaptureData *d = DataOf(k);
  // Nothing is delivered until the whole character has been seen, so a refusal leaves the caller's
  // procs uncalled by the capture. A Mask that draws nothing counts as an outline with no figures.
  const BOOL outline = !d->notOutline;
  if (outline)
    ImagerPath::MapTrajectoryList(d->trajectories, moveTo, lineTo, curveTo, conicTo, arcTo);
  GiveBack(k);
  return outline;
}

BOOL Finite(REAL v) { return std::isfinite(v); }

MC::CharMask GeneralCaptureCharMask(MC::Parameters parameters, Font font, ZChar c);

MC::CharMask CaptureChar(Font font, ZChar c, MC::Parameters parameters, BOOL metricsOnly) {
  start.Ensure();
  if (parameters == nullptr) parameters = mod.defaults;
  VEC e = ImagerFont::Escapement(font, c);
  ImagerBox::Box b = ImagerBox::BoxFromExtents(ImagerFont::BoundingBox(font, c));
  // A broken font's non-finite metrics count as out of range: no mask and
  // no escapement.
  const BOOL finite = Finite(e.x) && Finite(e.y) && Finite(b.xmin) && Finite(b.ymin) &&
                      Finite(b.xmax) && Finite(b.ymax);
  if (!finite) {
    // Escapement and box are judged apart: a bad box does not cost the character a finite
    // escapement.
    if (!(Finite(e.x) && Finite(e.y))) e = VEC{0.0f, 0.0f};
    if (!(Finite(b.xmin) && Finite(b.ymin) && Finite(b.xmax) && Finite(b.ymax))) b = {0, 0, 0, 0};
  }
  using namespace ImagerFontWorks;
  // Out of range rules out a mask, not the metrics. An escapement of 20000 calls no maker, yet is
  // still stored as 20000 << 16.
  const BOOL inRange = finite && std::fabs(e.x) <= kEscapementLimit &&
                       std::fabs(e.y) <= kEscapementLimit && b.xmin >= kBoxMin &&
                       b.ymin >= kBoxMin && b.xmax <= kBoxMax && b.ymax <= kBoxMax;
  MC::CharMask mask = nullptr;
  if (inRange && !metricsOnly && b.xmax - b.xmin <= kSizeLimit && b.ymax - b.ymin <= kSizeLimit) {
    Typeface t = font->typeface;
    // Makers go from most to least specific: the typeface's own, the one in the parameters, then
    // the general capture. A null result passes the character on to the next.
    if (t->class_->MakeCharMask != nullptr) mask = t->class_->MakeCharMask(parameters, font, c);
    if (mask == nullptr && parameters->makeCharMask != nullptr) {
      ZM::Proc<MC::CharMask(MC::Parameters, Font, ZChar)> maker(
          static_cast<ZM_ProcDescriptor *>(parameters->makeCharMask));
      mask = maker(parameters, font, c);
    }
    if (mask == nullptr) mask = GeneralCaptureCharMask(parameters, font, c);
  }
  if (mask == nullptr) {
    mask = ZM::New<MC::CharMaskRep>();
    // notYetMade tells of a request for metrics only, while uncached tells that a mask was wanted
    // and none was made.
    mask->representation = metricsOnly ? MC::notYetMade : MC::uncached;
    // Slow holds x and fast holds y. Rounding is outward, so metrics from 0.3 to 7.2 give a box
    // from 0 to 8. Clipping comes before the conversion to integers.
    mask->box = SFBox{{Real::Floor(ImagerFont::RangeClip(b.xmin)), Real::Floor(ImagerFont::RangeClip(b.ymin))},
                      {Real::Ceiling(ImagerFont::RangeClip(b.xmax)),
                       Real::Ceiling(ImagerFont::RangeClip(b.ymax))}};
  }
  // Filled in for every mask, whoever made it, so makers need not set these fields.
  mask->font = font;
  mask->ch = c;
  // Escapements beyond the 16.16 range are kept at the range's ends.
  mask->escapementX = MC::EscapementValue(e.x);
  mask->escapementY = MC::EscapementValue(e.y);
  CARD flags = 0;
  if (ImagerFont::Amplified(font, c)) flags |= MC::kAmplified;
  // The correction sits one bit up, so a value of 1 is stored as 2; the mask keeps larger values
  // out of the neighbouring flags.
  flags |= (CARD(ImagerFont::Correction(font, c)) << 1) & MC::kCorrectionMask;
  if (!ImagerFont::Contains(font, c)) flags |= MC::kMissing;
  mask->flags = flags;
  return mask;
}

MC::CharMask GeneralCaptureCharMask(MC::Parameters parameters, Font font, ZChar c) {
  start.Ensure();
  if (parameters == nullptr) parameters = mod.defaults;
  ImagerManhattan::Polygon p = nullptr;
  BOOL refused = false;
  auto outcome = ZM::Catch(
      [&] {
        p = ImagerMaskCapture::CaptureManhattan([&](Context k) { MaskChar(font, c, k); }, nullptr,
                                                true, parameters);
      },
      [&](const ZM::Raised &r) -> ZM_Answer {
        // Only a refusal by the capture turns into a null result. Other errors are rejected here
        // and go on to the caller.
        if (r.Is(ImagerMaskCapture::CaptureRefused)) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  if (outcome.Unwound()) refused = true;
  if (refused) return nullptr;
  // Placed after the refusal test, since only then is there a polygon to destroy. It stays alive
  // while the mask is built from it in the return statements.
  ZM::Cleanup drop([&] { ImagerManhattan::Destroy(p); });
  const SFBox bb = ImagerManhattan::BoundingBox(p);
  const INT words = ImagerSample::WordsForMap(SF::Size(bb), 1);
  const INT runs = MC::CountRuns(p);
  // Each cost is a price per unit plus a fixed part. Ten lines of 600 samples take 19 words each,
  // so 190 words are weighed against 10 runs.
  const REAL rasterCost = parameters->rasterCost[0] * REAL(words) + parameters->rasterCost[1];
  // A mask wider than runs hold (a font's matrix may stretch a glyph that far) is no runs mask.
  const bool runsFit = int64_t(bb.max.f) - bb.min.f <= MC::kMaxRunsWidth;
  const REAL runsCost = runsFit ? parameters->runsCost[0] * REAL(runs) + parameters->runsCost[1] : INFINITY;
  REAL best = runsCost < rasterCost ? runsCost : rasterCost;
  const REAL uncached = parameters->uncacheableCost[1];
  if (uncached < best) best = uncached;
  // Best is a copy of one of the costs, so exact comparison works. The order settles ties: raster
  // before runs, and either before leaving the character uncached.
  if (best == rasterCost) return MC::RasterCharMaskFromManhattan(p, bb);
  if (best == runsCost) return MC::RunsCharMaskFromManhattan(p, bb, runs);
  return nullptr;
}

}  // namespace
}  // namespace ImagerFontWorksImpl

void ZM_install_ImagerFontWorksImpl() {
  using namespace ImagerFontWorksImpl;
  ZM::Install m("ImagerFontWorksImpl", &frame, &Body);
  m.Export<ImagerFontWorks::Interface>()
      .Proc<&MaskChar>(ImagerFontWorks::MaskChar)
      .Proc<&MapChar>(ImagerFontWorks::MapChar)
      .Proc<&CaptureChar>(ImagerFontWorks::CaptureChar);
  // These two are also reached through the typeface interface, without passing CaptureChar, which
  // is why the general capture does its own start and parameter defaulting.
  m.Export<ImagerTypeface::Interface>()
      .Proc<&MaskChar>(ImagerTypeface::MaskChar)
      .Proc<&GeneralCaptureCharMask>(ImagerTypeface::GeneralCaptureCharMask);
}
void ZM_run_ImagerFontWorksImpl() { ZM_Start(&ImagerFontWorksImpl::frame); }
