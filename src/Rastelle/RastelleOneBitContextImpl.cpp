// The page Show: character masks captured from the glyph outlines.

#include "RastelleOneBitContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ImagerBox.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "ImagerMaskCache.h"
#include "ImagerMaskCapture.h"
#include "ImagerRaster.h"
#include "ImagerState.h"
#include "ImagerType1Typeface.h"
#include "ZMMonitor.h"

namespace RastelleOneBitContext {

namespace {

using ImagerDevice::Device;
using ImagerSample::SampleMap;
namespace S = ImagerSample;

ATOM type1Flavor = nullptr;

// The most raster words a mask over the pixels of a device box can take:
// the pixels masked, drop-out pixels among them, lie in the box's rows and
// columns (a sixteenth of a pixel beyond, for the capture's own rounding);
// in doubles, as a huge glyph's box outgrows any integer.
double MaskWords(double x0, double y0, double x1, double y1) {
  constexpr double e = 1.0 / 16;
  const double rows = std::floor(x1 + e) - std::floor(x0 - e) + 1;
  const double columns = std::floor(y1 + e) - std::floor(y0 - e) + 1;
  return rows * std::ceil(columns / 32);
}

// Whether a glyph has no raster mask, found from its outline without
// drawing it: the box of its outline (its points and its curves' extremes)
// holds every pixel that a capture would mask, and a mask would pass 32000
// words, or the glyph reaches past the capture's edge (kBoxMin pixels left
// of or below its origin), where the capture would cut it.  The typeface's
// box answers first for the glyphs that fit.  A glyph with no plain outline
// (arcs, conics, or drawing other than fills) is left to the capture.
BOOL TooLargeForMask(ImagerTypeface::Font font, ImagerTypeface::ZChar code) {
  auto fits = [](double x0, double y0, double x1, double y1) {
    return x0 >= ImagerFontWorks::kBoxMin && y0 >= ImagerFontWorks::kBoxMin &&
           MaskWords(x0, y0, x1, y1) <= ImagerMaskCache::kMaxRasterWords;
  };
  const ImagerBox::Box b = ImagerBox::BoxFromExtents(ImagerFont::BoundingBox(font, code));
  if (fits(b.xmin, b.ymin, b.xmax, b.ymax)) return false;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  BOOL plain = true;
  VEC last{0.0f, 0.0f};
  auto at = [&](VEC p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) plain = false;
    x0 = std::min(x0, double(p.x));
    y0 = std::min(y0, double(p.y));
    x1 = std::max(x1, double(p.x));
    y1 = std::max(y1, double(p.y));
    last = p;
  };
  // A curve's extremes: its ends and the points where a coordinate turns
  // (the roots in 0 .. 1 of the derivative's quadratic, per axis).
  auto curve = [&](VEC p1, VEC p2, VEC p3) {
    const VEC p0 = last;
    auto turns = [&](double a0, double a1, double a2, double a3, auto &&each) {
      const double A = a1 - a0, B = a2 - a1, C = a3 - a2;
      const double qa = A - 2 * B + C, qb = 2 * (B - A), qc = A;
      auto root = [&](double t) {
        if (t > 0 && t < 1) each(t);
      };
      if (std::fabs(qa) < 1e-12 * (std::fabs(qb) + std::fabs(qc) + 1e-300)) {
        if (qb != 0) root(-qc / qb);
        return;
      }
      const double d = qb * qb - 4 * qa * qc;
      if (d < 0) return;
      const double r = std::sqrt(d);
      root((-qb + r) / (2 * qa));
      root((-qb - r) / (2 * qa));
    };
    auto point = [&](double t) {
      const double u = 1 - t, b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
      const double x = b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x;
      const double y = b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    turns(p0.x, p1.x, p2.x, p3.x, point);
    turns(p0.y, p1.y, p2.y, p3.y, point);
    if (!std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y)) plain = false;
    at(p3);
  };
  auto conic = [&](VEC, VEC, REAL) { plain = false; };
  auto arc = [&](VEC, VEC) { plain = false; };
  ImagerTypeface::Typeface t = font->typeface;
  if (t->class_->Mask == nullptr && t->class_->flavor == type1Flavor) {
    ImagerType1TypefacePrivate::CharOutline(
        t->data, code, [&](VEC p) { at(ImagerTransformation::Transform(font->charToClient, p)); },
        [&](VEC p) { at(ImagerTransformation::Transform(font->charToClient, p)); },
        [&](VEC p1, VEC p2, VEC p3) {
          curve(ImagerTransformation::Transform(font->charToClient, p1),
                ImagerTransformation::Transform(font->charToClient, p2),
                ImagerTransformation::Transform(font->charToClient, p3));
        });
  } else if (!ImagerFontWorks::MapChar(font, code, nullptr, ImagerPath::MoveToProc(at), ImagerPath::LineToProc(at),
                                       ImagerPath::CurveToProc(curve), ImagerPath::ArcToProc(arc),
                                       ImagerPath::ConicToProc(conic))) {
    return false;
  }
  return plain && x0 <= x1 && !fits(x0, y0, x1, y1);
}

// The mask of a character of a device font (its character space mapped to
// the device), made by capturing the glyph drawn at the origin; NIL for a
// glyph too large for a raster mask (drawn each time), which is never drawn
// whole for it.
ImagerMaskCache::CharMask MakeMask(ImagerTypeface::Font font, ImagerTypeface::ZChar code) {
  if (TooLargeForMask(font, code)) return nullptr;
  ImagerManhattan::Polygon p = ImagerMaskCapture::CaptureGlyph(
      [&](Imager::Context c) {
        ImagerTypeface::Typeface t = font->typeface;
        if (t->class_->Mask != nullptr) {
          Imager::DoSave(c, [&] {
            Imager::ConcatT(c, font->charToClient);
            t->class_->Mask(t, code, c);
          });
        } else if (t->class_->flavor == type1Flavor) {
          // Type 1 faces give their outline in character space.
          Imager::DoSave(c, [&] {
            Imager::ConcatT(c, font->charToClient);
            Imager::MaskFill(c, [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln,
                                    ImagerPath::CurveToProc cu, ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
              ImagerType1TypefacePrivate::CharOutline(t->data, code, mv, ln, cu);
            });
          });
        } else {
          ImagerTypeface::MaskChar(font, code, c);
        }
      },
      ImagerTransformation::Scale(1.0f), nullptr);
  ImagerMaskCache::CharMask m = nullptr;
  if (p != nullptr) {
    SFBox box = p->box;
    for (ImagerManhattan::Polygon q = p->link; q != nullptr; q = q->link) {
      box.min.s = std::min(box.min.s, q->box.min.s);
      box.min.f = std::min(box.min.f, q->box.min.f);
      box.max.s = std::max(box.max.s, q->box.max.s);
      box.max.f = std::max(box.max.f, q->box.max.f);
    }
    m = ImagerMaskCache::RasterCharMaskFromManhattan(p, box);
    ImagerManhattan::Destroy(p);
    if (m == nullptr) return nullptr;  // too big for a raster: drawn each time
  } else {
    m = ZM::New<ImagerMaskCache::CharMaskRep>();
    m->box = {{0, 0}, {0, 0}};
  }
  const VEC esc = ImagerFont::Escapement(font, code);
  m->font = font;
  m->ch = code;
  m->escapementX = ImagerMaskCache::EscapementValue(esc.x);
  m->escapementY = ImagerMaskCache::EscapementValue(esc.y);
  m->flags = (ImagerFont::Amplified(font, code) ? ImagerMaskCache::kAmplified : 0) |
             (CARD(ImagerFont::Correction(font, code)) << 1);
  return m;
}

// Shows from the mask cache: each mask is transferred at the rounded
// position inside a rectangular clip; anything else is handed back.  Where
// the device takes raw bitmaps (a constant colour), masks that lie wholly
// inside the clip gather in the device state's chain of raw-bitmap nodes and
// go to the device in one call per run; the run is given to the device
// before anything else draws or measures.  The cache's small cache, borrowed
// for the call, answers the masks fetched before without the cache's lock.
void Show(Device d, ImagerTypeface::Font font, ImagerFont::StringProc string, ImagerState::CP cp,
          ImagerDevice::HardCharProc hardChar, ImagerDevice::HardMetricsProc hardMetrics, INT mode, BOOL noImage) {
  auto masks = static_cast<ImagerMaskCache::MaskCache>(d->parm->fontCache);
  const CARD hash = ImagerDeviceWorks::ByteHashFromLONG(CARD(reinterpret_cast<uintptr_t>(font)));
  ImagerMaskCache::SmallCacheLoan loan(masks);
  ImagerMaskCache::SmallCache small = loan.Get();
  ImagerDevice::DeviceClipper *clip = d->clipper;
  S::RawBitmaps anchor = nullptr;
  if ((d->state->flags & ImagerDevice::useRawBitmaps) != 0) {
    anchor = static_cast<S::RawBitmaps>(d->state->rasterBatch);
    if (anchor == nullptr) {
      anchor = ZM::New<S::RawBitmapRep>();
      d->state->rasterBatch = anchor;
    }
  }
  S::RawBitmaps tail = anchor;
  auto flush = [&] {
    if (tail == anchor) return;
    S::RawBitmaps rest = tail->next;
    tail->next = nullptr;
    ZM::Cleanup relink([&] {
      tail->next = rest;
      tail = anchor;
    });
    d->klass->MaskRawBitmaps(d, anchor->next);
  };
  auto hard = [&](ImagerTypeface::ZChar code) {
    flush();
    hardChar(code);
  };
  auto each = [&](ImagerTypeface::ZChar code) {
    if (!cp->scaledValid) return hard(code);
    ImagerMaskCache::CharMask m = small != nullptr ? ImagerMaskCache::SmallHit(small, code, hash, font) : nullptr;
    if (m == nullptr) {
      m = ImagerMaskCache::Fetch(masks, font, code);
      if (m != nullptr && small != nullptr && ImagerMaskCache::FitsSmallCache(m))
        small->slots[ImagerMaskCache::SmallSlot(code, hash)] = m;
    }
    // Other roads store masks here too: metrics only (the standard Show of
    // a device sharing the cache; made again below) and none at all (a glyph
    // too large for one, which the caller draws each time).  A glyph whose
    // width outgrows 16.16 goes to the caller too, which moves by the font's.
    if (m != nullptr && (m->representation == ImagerMaskCache::uncached || ImagerMaskCache::EscapementClamped(m)))
      return hard(code);
    if (m != nullptr && m->representation == ImagerMaskCache::notYetMade) m = nullptr;
    if (m == nullptr) {
      // Codes 256..511 are the characters of user-defined (PostScript Type 3)
      // fonts: their procedures run in the interpreter, so they are drawn
      // (and cached) by the caller, never captured here.
      if ((code >> 8) == 1) return hard(code);
      flush();  // a glyph that fails to capture finds what came before drawn
      m = MakeMask(font, code);
      if (m == nullptr) return hard(code);
      ImagerMaskCache::Store(masks, m);
      if (ImagerMaskCache::EscapementClamped(m)) return hard(code);
    }
    if (!noImage && SF::Nonempty(m->box) && clip != nullptr && clip->clipMask != nullptr) {
      // A mask goes straight into the page only in a constant colour under a
      // one-box clip.
      if (clip->clipMask->link != nullptr || (d->state->flags & ImagerDevice::useMaskBitmap) == 0) return hard(code);
      const SFVec delta{(cp->scaledX + 0x8000) >> 16, (cp->scaledY + 0x8000) >> 16};
      const SFBox c = clip->clipMask->box;
      const SFBox placed = SF::Displace(m->box, delta);
      SFBox b = placed;
      b.min.s = std::max(b.min.s, c.min.s);
      b.min.f = std::max(b.min.f, c.min.f);
      b.max.s = std::min(b.max.s, c.max.s);
      b.max.f = std::min(b.max.f, c.max.f);
      if (anchor != nullptr && m->representation == ImagerMaskCache::raster && b.min.s == placed.min.s &&
          b.min.f == placed.min.f && b.max.s == placed.max.s && b.max.f == placed.max.f) {
        S::RawBitmaps node = tail->next;
        if (node == nullptr) {
          node = ZM::New<S::RawBitmapRep>();
          tail->next = node;
        }
        tail = node;
        node->box = placed;
        node->bitsPerLine = (placed.max.f - placed.min.f + 31) & ~31;
        node->base = m->data;
        node->ref = m;
      } else if (SF::Nonempty(b)) {
        flush();
        SampleMap bits = ImagerMaskCache::BitmapFromCharMask(m);
        auto boxes = [&](S::BoxAction action) { action(b); };
        d->klass->MaskBitmap(d, bits, delta, b, S::BoxGenerator(boxes));
      }
    }
    const BOOL self = mode == 0 || (mode == 1 && (m->flags & (ImagerMaskCache::kAmplified |
                                                              ImagerMaskCache::kCorrectionMask)) == 0);
    if (!self) {
      flush();
      hardMetrics(m);
      return;
    }
    const int64_t x = int64_t{cp->scaledX} + m->escapementX, y = int64_t{cp->scaledY} + m->escapementY;
    if (std::llabs(x / 65536) >= 16382 || std::llabs(y / 65536) >= 16382) {
      cp->x = REAL(double(x) / 65536.0);
      cp->y = REAL(double(y) / 65536.0);
      cp->scaledValid = false;
      return;
    }
    cp->scaledX = Scaled::Value(x);
    cp->scaledY = Scaled::Value(y);
  };
  string(ImagerFont::CharAction(each));
  flush();
}

ATOM capturedName = nullptr;

void Start() {
  type1Flavor = Atom::MakeAtom(Rope::FromCString("Type1Font"));
  capturedName = Atom::MakeAtom(Rope::FromCString("PrintCaptured"));
}
ZM::LazyStart start{&Start};

}  // namespace

void UseCapturedMasks(Imager::Context c) {
  start.Ensure();
  ImagerDevice::Device d = ImagerRaster::GetDevice(c);
  if (d == nullptr || !ZM::IsType<ImagerMaskCache::MaskCacheRep>(d->parm->fontCache)) return;
  ImagerDevice::WorksClass w = ZM::New<ImagerDevice::WorksClassRep>(*d->works);
  w->Show = ZM::ProcOf<&Show>();
  d->works = w;
  d->parm->fontCache = ImagerMaskCache::GetNamedCache(capturedName);
}

ATOM CapturedCacheName() {
  start.Ensure();
  return capturedName;
}

}  // namespace RastelleOneBitContext
