// Pieces of the raster context tests: works of the tests' own (clipping,
// fills, strokes, bitmaps, pixel arrays and a fixed-point show, all reduced
// to the device's MaskBoxes through our scan converter and stroker), a
// device class that logs its calls, a box-mask typeface, PBM files and a
// ghostscript runner.
//
// What is made once per process (works classes, the typeface) is made through
// a ZM::LazyStart, never a function-local static: the static's guard is a
// host lock, and a process waiting on it keeps its virtual processor while
// the maker may be parked on a monitor (the atom table's), which stalls the
// processor for good.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "ImagerRasterOneBit.h"
#include "ImagerScanConverter.h"
#include "ImagerState.h"
#include "ImagerStroke.h"
#include "ImagerTypeface.h"
#include "Real.h"
#include "TestTempDir.h"
#include "ZMMonitor.h"

namespace rastertest {

using namespace ImagerDevice;
namespace T = ImagerTransformation;
namespace M = ImagerManhattan;
namespace SC = ImagerScanConverter;
using ImagerSample::BoxAction;

inline ROPE R(const char *s) { return Rope::FromCString(s); }
inline ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// ---------------------------------------------------------------- works

// Fills the device-space polygon through the device's MaskBoxes.
inline void MaskPolygon(Device d, M::Polygon p) {
  // The polygon p belongs to this function from here on: the intersection consumes it and what
  // remains is destroyed at the end, so a caller must not touch the polygon it passed in. A shape
  // that misses the clip altogether comes out null, and the device gets no call for it.
  p = M::DestructiveIntersection(p, M::Copy(d->clipper->clipMask));
  if (p != nullptr) {
    auto boxes = [&](BoxAction a) { M::Map(p, a, false); };
    // The generator refers to p and to a local lambda, so the device has to run it before
    // MaskBoxes returns; a generator kept for later would walk a destroyed polygon.
    d->klass->MaskBoxes(d, M::BoundingBox(p), ImagerSample::BoxGenerator(boxes));
  }
  M::Destroy(p);
}

inline M::Polygon PolygonOf(ImagerPath::PathProc path, Transformation m, BOOL oddWrap, SFBox clip) {
  // The path is mapped to device space by m and scan converted against clip. The device path is
  // scratch and goes away here, while the returned polygon is the caller's to destroy or to hand
  // on to MaskPolygon.
  SC::DevicePath dp = SC::CreatePath(path, m, clip);
  M::Polygon p = SC::ConvertToManhattanPolygon(dp, oddWrap, clip);
  SC::Destroy(dp);
  return p;
}

inline void WClip(Device d, DeviceClipper *view, Transformation viewToDevice, ClipList clipper) {
  // The device clipper is rebuilt from the view's mask each time, never narrowed step by step, so
  // a clip that has become wider takes effect too. The view's own polygon has to survive for the
  // next call, hence the copy.
  M::Polygon p = M::DestructiveClip(M::Copy(view->clipMask), d->state->clipBox);
  for (ClipList i = clipper; i != nullptr; i = i->rest) {
    ImagerPath::Outline o = i->outline;
    auto path = [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc l, ImagerPath::CurveToProc cu,
                    ImagerPath::ConicToProc co, ImagerPath::ArcToProc a) {
      // Turns the stored outline back into a path procedure, so that clip outlines go through the
      // same PolygonOf as fills do.
      ImagerPath::MapOutline(o, mv, l, cu, co, a);
    };
    M::Polygon q = PolygonOf(ImagerPath::PathProc(path), viewToDevice, i->oddWrap, d->state->clipBox);
    // An excluding outline cuts a hole in what is left so far and any other outline keeps only the
    // common part. Either way q is still owned here and is destroyed next.
    p = i->exclude ? M::DestructiveDifference(p, q) : M::DestructiveIntersection(p, q);
    M::Destroy(q);
  }
  if (d->clipper->clipMask != nullptr) M::Destroy(d->clipper->clipMask);
  d->clipper->clipMask = p;
  // The box must follow the mask, because the mask procedures below use it as their scan
  // conversion bounds. If nothing is left the mask is null, which those procedures test before
  // they do any work.
  d->clipper->clipBox = M::BoundingBox(p);
}

inline void WMaskFill(Device d, PathProc path, BOOL oddWrap, Transformation m) {
  if (d->clipper->clipMask == nullptr) return;
  MaskPolygon(d, PolygonOf(path, m, oddWrap, d->clipper->clipBox));
}

inline void WMaskRectangle(Device d, ImagerTransformation::Rectangle r, Transformation m) {
  // The rectangle is sent as a path of moves and lines, so a rotated or skewed m needs no case of
  // its own; the curve, conic and arc procedures are not used.
  auto path = [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) { Imager::RectanglePath(r, mv, l); };
  WMaskFill(d, PathProc(path), false, m);
}

// The stroke's outline, filled with the nonzero rule.
inline void StrokeOutline(Device d, Rope::ProcRef<void(ImagerPath::MoveToProc, ImagerPath::LineToProc,
                                                       ImagerPath::ConicToProc)> outline) {
  if (d->clipper->clipMask == nullptr) return;
  const SFBox clip = d->clipper->clipBox;
  // The strokers below are given m themselves and deliver outline points in device space, so the
  // points enter the device path without a further transformation. Passing m here as well would
  // apply it twice.
  SC::DevicePath dp = SC::Create();
  SC::SetBounds(dp, clip);
  outline([&](VEC p) { SC::MoveTo(dp, p); }, [&](VEC p) { SC::LineTo(dp, p); },
          [&](VEC a, VEC b, REAL r) { SC::ConicTo(dp, a, b, r); });
  // With the odd-wrap rule, places where pieces of the outline overlap would turn into holes;
  // FALSE selects the nonzero rule, which keeps them filled.
  M::Polygon p = SC::ConvertToManhattanPolygon(dp, false, clip);
  SC::Destroy(dp);
  MaskPolygon(d, p);
}

inline ImagerBox::Box ClipBoxOf(Device d) {
  const SFBox c = d->clipper->clipBox;
  // Gives the stroker 10 pixels of room on every side of the clipper's box: a clip from (0, 0) to
  // (100, 200) becomes (-10, -10) to (110, 210). The exact cut is made later by MaskPolygon.
  return {REAL(c.min.s) - 10, REAL(c.min.f) - 10, REAL(c.max.s) + 10, REAL(c.max.f) + 10};
}

inline void WMaskStroke(Device d, PathProc path, BOOL closed, Transformation m, INT end, INT joint,
                        REAL miterLimit, Pen pen) {
  StrokeOutline(d, [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc l, ImagerPath::ConicToProc co) {
    ImagerStroke::PathFromStroke(path, closed, pen, end, joint, m, mv, l, co, ClipBoxOf(d), nullptr,
                                 miterLimit);
  });
}

inline void WMaskVector(Device d, VEC p1, VEC p2, Transformation m, INT end, Pen pen) {
  StrokeOutline(d, [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc l, ImagerPath::ConicToProc) {
    // A vector's outline consists of moves and lines here, so the conic procedure that
    // StrokeOutline supplies stays unused.
    ImagerStroke::PathFromVector(p1, p2, pen, end, m, mv, l);
  });
}

// Point-samples a one-bit source through m (source (s, f) to device).
template <class Sample>
void MaskSampled(Device d, SFVec size, Transformation m, Sample sample) {
  if (d->clipper->clipMask == nullptr) return;
  const ImagerBox::Rectangle r =
      T::TransformRectangle(m, ImagerBox::Rectangle{0, 0, REAL(size.s), REAL(size.f)});
  SFBox b{{INT(std::floor(r.x)) - 1, INT(std::floor(r.y)) - 1},
          {INT(std::ceil(r.x + r.w)) + 1, INT(std::ceil(r.y + r.h)) + 1}};
  // Restricting the scan to the clipper's box keeps the loops below from testing pixels that
  // MaskPolygon would discard anyway, which matters for a source that is greatly enlarged.
  b = SF::Intersect(b, d->clipper->clipBox);
  if (SF::Empty(b)) return;
  auto runs = [&](M::RunProc run, M::RepeatProc) {
    for (INT s = b.min.s; s < b.max.s; s++)
      for (INT f = b.min.f; f < b.max.f;) {
        auto on = [&](INT ff) {
          // The centre of the device pixel is mapped back into the source and the sample that
          // contains it decides. With a scale of 2, device pixel 5 has its centre at 5.5, which
          // maps to 2.75 and so to sample 2. The range test that follows turns pixels outside the
          // source off before sample is called.
          const VEC p = T::InverseTransform(m, VEC{s + 0.5f, ff + 0.5f});
          const INT ss = INT(std::floor(p.x)), sf = INT(std::floor(p.y));
          return ss >= 0 && sf >= 0 && ss < size.s && sf < size.f && sample(ss, sf);
        };
        if (!on(f)) {
          f++;
          continue;
        }
        // Neighbouring set pixels are joined into one run. If pixels 3, 4 and 5 of a scan line are
        // on and 6 is off, the call is run(s, 3, 3) and the scan goes on at 6. Runs leave in
        // ascending s, then f, without overlap.
        INT e = f + 1;
        while (e < b.max.f && on(e)) e++;
        run(s, f, e - f);
        f = e;
      }
  };
  MaskPolygon(d, M::CreateFromRuns(M::RunProducer(runs)));
}

inline void WMaskBitmap(Device d, ImagerSample::SampleMap bitmap, Transformation m) {
  Transformation n = T::Copy(m);
  // MaskSampled counts source samples from (0, 0), but a bitmap's box may start elsewhere. The
  // shift here and the addition of box.min in the lambda belong together: for a box starting at
  // (5, 7), source (0, 0) is placed where m puts (5, 7) and reads the sample at (5, 7).
  T::ApplyPreTranslate(n, VEC{REAL(bitmap->box.min.s), REAL(bitmap->box.min.f)});
  MaskSampled(d, SF::Size(bitmap->box), n, [&](INT s, INT f) {
    return ImagerSample::Get(bitmap, SF::Add(bitmap->box.min, SFVec{s, f})) != 0;
  });
  T::Destroy(n);
}

inline void WMaskPixelArray(Device d, PixelArray pa, Transformation m) {
  // A point goes through the pixel array's own transformation first and then through m. The
  // product is a temporary of this function, and just the first sample of each pixel, index 0, is
  // looked at.
  Transformation n = T::Concat(pa->m, m);
  MaskSampled(d, SFVec{pa->sSize, pa->fSize}, n,
              [&](INT s, INT f) { return ImagerPixelArray::Get(pa, 0, s, f) != 0; });
  T::Destroy(n);
}

inline void WMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  // The caller's bounds are not needed, since MaskPolygon computes the bounds of the clipped
  // polygon itself and passes those to the device.
  M::Polygon p = M::CreateFromBoxes(boxes);
  (void)bounds;
  MaskPolygon(d, p);
}

// The show: masks of a mask cache of the test's own, made from the device
// font's character boxes; the position advanced in 16.16 by the device
// where the mode allows it.
inline ImagerMaskCache::MaskCache showCache = nullptr;
// WShow adds to these and does not reset them, so a test that checks a count has to start from a
// known value. hardChars counts characters handed to hardChar, hardMetricsCalls those drawn here
// but advanced by hardMetrics.
inline int hardChars = 0, hardMetricsCalls = 0;
inline bool forceHardChar = false;  // the device shows nothing itself

inline ImagerMaskCache::CharMask MaskFor(ImagerTypeface::Font font, ImagerTypeface::ZChar code) {
  if (showCache == nullptr) showCache = ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
  // A hit returns the mask with its escapement and flags as they were computed the first time;
  // what follows runs once for each character that is not in the cache.
  if (ImagerMaskCache::CharMask m = ImagerMaskCache::Fetch(showCache, font, code)) return m;
  // The left extent is measured leftwards, so a negative one moves the box to the right. A letter
  // of the box typeface at scale 1 has extents (-1, 7, 0, 8), which give x = 1, y = 0, width 6 and
  // height 8.
  const ImagerBox::Extents e = ImagerFont::BoundingBox(font, code);
  // The extents are in the font's client space, here the device.
  const ImagerBox::Rectangle r{-e.leftExtent, -e.descent, e.leftExtent + e.rightExtent, e.descent + e.ascent};
  // The rectangle's size is signed.
  const SFBox box{{Real::Round(std::min(r.x, r.x + r.w)), Real::Round(std::min(r.y, r.y + r.h))},
                  {Real::Round(std::max(r.x, r.x + r.w)), Real::Round(std::max(r.y, r.y + r.h))}};
  ImagerMaskCache::CharMask m;
  if (SF::Nonempty(box)) {
    M::Polygon p = M::CreateFromBox(box);
    m = ImagerMaskCache::RasterCharMaskFromManhattan(p, box);
    M::Destroy(p);
  } else {
    // A character without ink, such as the space, still needs an entry, because its escapement and
    // flags are read from the mask. Its empty box makes WShow skip the drawing.
    m = ZM::New<ImagerMaskCache::CharMaskRep>();
    m->box = {{0, 0}, {0, 0}};
  }
  m->font = font;
  m->ch = code;
  const VEC esc = ImagerFont::Escapement(font, code);
  // Escapements are kept in 16.16, the form of the running position: an escapement of 8 is stored
  // as 524288, that is 8 * 65536.
  m->escapementX = Scaled::FromReal(esc.x);
  m->escapementY = Scaled::FromReal(esc.y);
  // The correction type is shifted up by one to sit beside the amplified flag, which is where
  // WShow's test with kCorrectionMask looks for it.
  m->flags = (ImagerFont::Amplified(font, code) ? ImagerMaskCache::kAmplified : 0) |
             (CARD(ImagerFont::Correction(font, code)) << 1);
  ImagerMaskCache::Store(showCache, m);
  return m;
}

inline void WShow(Device d, ImagerTypeface::Font font, ImagerFont::StringProc string, CP cp,
                  HardCharProc hardChar, HardMetricsProc hardMetrics, INT mode, BOOL noImage) {
  auto each = [&](ImagerTypeface::ZChar code) {
    // Without a valid 16.16 position there is nothing to place the mask by, so the whole
    // character, drawing and advance, is left to hardChar. The test is made for each character
    // because validity can be lost, or regained in hardChar, in the middle of a string.
    if (!cp->scaledValid || forceHardChar) {
      hardChars++;
      hardChar(code);
      return;
    }
    ImagerMaskCache::CharMask m = MaskFor(font, code);
    // A character that is not drawn, whether for noImage, an empty mask or an empty clip, still
    // goes on to the advance below, so later characters keep their places.
    if (!noImage && SF::Nonempty(m->box) && d->clipper->clipMask != nullptr) {
      // Adding half a unit before the shift rounds to the nearest pixel, with halves going up: 2.5
      // is 163840, plus 32768 is 196608, and the shift gives 3, while -2.5 gives -2.
      const SFVec delta{(cp->scaledX + 0x8000) >> 16, (cp->scaledY + 0x8000) >> 16};
      MaskPolygon(d, M::CreateFromBox(SF::Displace(m->box, delta)));
    }
    // Mode 0 advances every character by its plain escapement. Mode 1 does so only for characters
    // that are neither amplified nor subject to correction; the rest, and all characters in other
    // modes, are advanced by hardMetrics.
    const BOOL self =
        mode == 0 ||
        (mode == 1 && (m->flags & (ImagerMaskCache::kAmplified | ImagerMaskCache::kCorrectionMask)) == 0);
    if (!self) {
      hardMetricsCalls++;
      hardMetrics(m);
      return;
    }
    // The sums are formed in 64 bits, so that they can be checked against the range before they
    // are narrowed to INT.
    const int64_t x = int64_t{cp->scaledX} + m->escapementX, y = int64_t{cp->scaledY} + m->escapementY;
    // A position that leaves the range is handed back in REAL form and the 16.16 form is marked
    // invalid. From 16380, an escapement of 8 gives 16388, which is not below 16382, so x becomes
    // 16388.0 and the next character goes to hardChar.
    if (std::llabs(x / 65536) >= 16382 || std::llabs(y / 65536) >= 16382) {
      cp->x = REAL(double(x) / 65536.0);
      cp->y = REAL(double(y) / 65536.0);
      cp->scaledValid = false;
      return;
    }
    cp->scaledX = INT(x);
    cp->scaledY = INT(y);
  };
  string(ImagerFont::CharAction(each));
}

inline WorksClass testWorks;
inline void MakeTestWorks() {
  WorksClass k = ZM::New<WorksClassRep>();
  k->Clip = ZM::ProcOf<&WClip>();
  k->MaskFill = ZM::ProcOf<&WMaskFill>();
  k->MaskRectangle = ZM::ProcOf<&WMaskRectangle>();
  k->MaskStroke = ZM::ProcOf<&WMaskStroke>();
  k->MaskVector = ZM::ProcOf<&WMaskVector>();
  k->MaskBitmap = ZM::ProcOf<&WMaskBitmap>();
  k->MaskPixelArray = ZM::ProcOf<&WMaskPixelArray>();
  k->MaskBoxes = ZM::ProcOf<&WMaskBoxes>();
  k->Show = ZM::ProcOf<&WShow>();
  // Published last, when every slot above has been filled.
  testWorks = k;
}
inline ZM::LazyStart testWorksStart{&MakeTestWorks};
inline WorksClass TestWorks() {
  // Ensure has to come before the read, since testWorks is null until MakeTestWorks has run. The
  // one class object is then shared by all contexts that use it.
  testWorksStart.Ensure();
  return testWorks;
}

inline Imager::Context WithTestWorks(Imager::Context c) {
  // Replaces the works of the device behind c in place, so the context returned is the same one;
  // drawing done earlier went through the former works.
  ImagerRaster::GetDevice(c)->works = TestWorks();
  return c;
}

// A one-bit page of w x h pixels at dpi with the test works.
// testWorks FALSE: the standard works.
inline Imager::Context Page(ImagerSample::SampleMap *map, INT w, INT h, REAL dpi, BOOL pixelUnits = false,
                            BOOL testWorks = true) {
  *map = ImagerSample::NewSampleMap(SFBox{{0, 0}, {h, w}}, 1);
  // The first coordinate, s, counts rows and f counts columns, so the box above is h by w: a page
  // 200 wide and 100 high ends at (100, 200). Clearing makes the unmarked pixels 0 before the
  // context draws into the map.
  ImagerSample::Clear(*map);
  Imager::Context c = ImagerRasterOneBit::Create(*map, VEC{dpi, dpi}, pixelUnits, nullptr);
  return testWorks ? WithTestWorks(c) : c;
}

// ---------------------------------------------------------------- recording device

inline std::string calls;
// Entries are joined by semicolons, so a test can compare a whole sequence with one string, such
// as "SetColor;MaskBoxes [0,0,2,3] [0,0,2,3]".
inline void Log(const std::string &s) { calls += (calls.empty() ? "" : ";") + s; }
inline std::string Box(SFBox b) {
  return "[" + std::to_string(b.min.s) + "," + std::to_string(b.min.f) + "," + std::to_string(b.max.s) +
         "," + std::to_string(b.max.f) + "]";
}
inline void RSetColor(Device, REF, Transformation) { Log("SetColor"); }
inline void RSetPriority(Device, BOOL p) { Log(std::string("SetPriority ") + (p ? "T" : "F")); }
inline void RMaskBoxes(Device, SFBox bounds, BoxGenerator boxes) {
  std::string s = "MaskBoxes " + Box(bounds);
  // The generator is run to the end, so the log shows the boxes themselves, in the order they were
  // produced, after the bounds.
  boxes([&](SFBox b) { s += " " + Box(b); });
  Log(s);
}
inline void RDrawBitmap(Device, ImagerSample::SampleMap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  std::string s = "DrawBitmap " + std::to_string(delta.s) + "," + std::to_string(delta.f) + " " + Box(bounds);
  boxes([&](SFBox b) { s += " " + Box(b); });
  Log(s);
}
inline void RMoveBox(Device, SFVec dst, SFVec src, SFVec size) {
  // The two corners share one bracket, destination first: a move to (1, 2) from (3, 4) of size (5,
  // 6) is logged as "MoveBox [1,2,3,4] 5,6".
  Log("MoveBox " + Box({dst, src}) + " " + std::to_string(size.s) + "," + std::to_string(size.f));
}
inline void RSwitchBuffer(Device, SFBox b, BOOL copy, BOOL alt) {
  Log("SwitchBuffer " + Box(b) + (copy ? " copy" : " nocopy") + (alt ? " alt" : " main"));
}
inline void RMaskRawBitmaps(Device, ImagerSample::RawBitmaps list) {
  std::string s = "MaskRawBitmaps";
  for (auto b = list; b != nullptr; b = b->next) s += " " + Box(b->box);
  Log(s);
}

inline DeviceClass RecordingClass(BOOL full, BOOL priority = false) {
  DeviceClass k = ZM::New<DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&RSetColor>();
  k->MaskBoxes = ZM::ProcOf<&RMaskBoxes>();
  // Optional operations stay unset unless asked for, so that a test can observe what the raster
  // context does with a device class that lacks them.
  if (priority) k->SetPriority = ZM::ProcOf<&RSetPriority>();
  if (full) {
    k->DrawBitmap = ZM::ProcOf<&RDrawBitmap>();
    k->MoveBox = ZM::ProcOf<&RMoveBox>();
    k->SwitchBuffer = ZM::ProcOf<&RSwitchBuffer>();
    k->MaskRawBitmaps = ZM::ProcOf<&RMaskRawBitmaps>();
  }
  return k;
}

// Works that calls what reaches them (and clip like the test works).
inline void LMaskRectangle(Device, ImagerTransformation::Rectangle r, Transformation) {
  char b[96];
  std::snprintf(b, sizeof b, "works MaskRectangle %g %g %g %g", r.x, r.y, r.w, r.h);
  Log(b);
}
inline void LMaskStroke(Device, PathProc, BOOL, Transformation, INT end, INT joint, REAL, Pen) {
  Log("works MaskStroke end " + std::to_string(end) + " joint " + std::to_string(joint));
}
inline void LMaskVector(Device, VEC, VEC, Transformation, INT end, Pen) {
  Log("works MaskVector end " + std::to_string(end));
}
inline void LMaskFill(Device, PathProc, BOOL, Transformation) { Log("works MaskFill"); }
inline void LMaskBitmap(Device, ImagerSample::SampleMap, Transformation m) {
  // A REAL takes at most 12 characters in %g, as in -1.23457e-05, so the longest line is 17 + 6 *
  // 12 + 5 spaces = 94 characters and fits with its terminator.
  char b[96];
  std::snprintf(b, sizeof b, "works MaskBitmap %g %g %g %g %g %g", m->a, m->b, m->c, m->d, m->e, m->f);
  Log(b);
}
inline WorksClass loggingWorks;
inline void MakeLoggingWorks() {
  WorksClass k = ZM::New<WorksClassRep>();
  // Clipping and MaskBoxes are the real ones of the test works, so the device clipper is kept up
  // to date and boxes reach the recording device; the other operations set here just log.
  // MaskPixelArray and Show are not set.
  k->Clip = ZM::ProcOf<&WClip>();
  k->MaskFill = ZM::ProcOf<&LMaskFill>();
  k->MaskRectangle = ZM::ProcOf<&LMaskRectangle>();
  k->MaskStroke = ZM::ProcOf<&LMaskStroke>();
  k->MaskVector = ZM::ProcOf<&LMaskVector>();
  k->MaskBitmap = ZM::ProcOf<&LMaskBitmap>();
  k->MaskBoxes = ZM::ProcOf<&WMaskBoxes>();
  loggingWorks = k;
}
inline ZM::LazyStart loggingWorksStart{&MakeLoggingWorks};
inline WorksClass LoggingWorks() {
  loggingWorksStart.Ensure();
  return loggingWorks;
}

// A pixel-unit context of the recording class, sSize x fSize, scan mode 6
// (client x is s, y is f, the identity), with the logging works.
inline Imager::Context Recording(INT sSize = 1000, INT fSize = 1000, BOOL full = true,
                                 BOOL priority = false) {
  DeviceClass k = RecordingClass(full, priority);
  DeviceParm p = MakeDeviceParm(k, sSize, fSize, 6, VEC{72, 72}, 1, nullptr, nullptr, nullptr);
  Imager::Context c = ImagerRaster::Create(ImagerRaster::CreateClass(A("Recording")), k, p, nullptr, true);
  ImagerRaster::GetDevice(c)->works = LoggingWorks();
  // Cleared last, so that whatever the creation of the context logged does not show up in the
  // test's expectations.
  calls.clear();
  return c;
}

// ---------------------------------------------------------------- box typeface

// Letters 'A'..'Z' are boxes of 6 x 8 from (1, 0) with escapement (8, 0);
// the space (32) has escapement (4, 0), is amplified and a correction space;
// code 'x' escapes (0, 0).  All in character units.
inline BOOL BContains(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  return c == 32 || (c >= 'A' && c <= 'Z');
}
inline ImagerTypeface::ZChar BNext(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  // nullChar both starts and ends the enumeration: it yields 32, then 'A' to 'Z', then nullChar
  // again. Any code between 32 and 'A' also steps to 'A'.
  if (c == ImagerTypeface::nullChar) return 32;
  if (c < 'A') return 'A';
  if (c < 'Z') return c + 1;
  return ImagerTypeface::nullChar;
}
inline VEC BEscapement(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  return c == 32 ? VEC{4, 0} : VEC{8, 0};
}
inline BOOL BAmplified(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) { return c == 32; }
inline ImagerTypeface::CorrectionType BCorrection(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  return c == 32 ? ImagerTypeface::CorrectionType::space : ImagerTypeface::CorrectionType::mask;
}
inline ImagerBox::Extents BBox(ImagerTypeface::Typeface, ImagerTypeface::ZChar c) {
  if (c == 32) return {0, 0, 0, 0};
  // Must agree with the rectangle BMask draws, x from 1 to 7 and y from 0 to 8, because MaskFor
  // builds its masks from these extents and does not call Mask.
  return {-1, 7, 0, 8};
}
inline ImagerBox::Extents BFontBox(ImagerTypeface::Typeface) { return {-1, 7, 0, 8}; }
inline ImagerTypeface::ZChar BNone(ImagerTypeface::Typeface, ImagerTypeface::ZChar, ImagerTypeface::ZChar) {
  return ImagerTypeface::nullChar;
}
inline VEC BKern(ImagerTypeface::Typeface, ImagerTypeface::ZChar, ImagerTypeface::ZChar) { return {0, 0}; }
inline void BMask(ImagerTypeface::Typeface, ImagerTypeface::ZChar c, Imager::Context ctx) {
  if (c != 32) Imager::MaskRectangle(ctx, ImagerBox::Rectangle{1, 0, 6, 8});
}
inline ImagerTypeface::Typeface boxTypeface;
inline void MakeBoxTypeface() {
  ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = A("box");
  k->Contains = &BContains;
  k->NextChar = &BNext;
  k->Escapement = &BEscapement;
  k->Amplified = &BAmplified;
  k->Correction = &BCorrection;
  k->BoundingBox = &BBox;
  k->FontBoundingBox = &BFontBox;
  // One procedure serves for Ligature, NextLigature and NextKern: by answering nullChar it says
  // that there is no ligature and that the list of partners is already at its end.
  k->Ligature = &BNone;
  k->NextLigature = &BNone;
  k->Kern = &BKern;
  k->NextKern = &BNone;
  k->Mask = &BMask;
  ImagerTypeface::Typeface f = ZM::New<ImagerTypeface::TypefaceRep>();
  f->class_ = k;
  f->created = ImagerTypeface::nullTime;
  boxTypeface = f;
}
inline ZM::LazyStart boxTypefaceStart{&MakeBoxTypeface};
inline ImagerTypeface::Typeface BoxTypeface() {
  boxTypefaceStart.Ensure();
  return boxTypeface;
}
inline Imager::Font BoxFont(REAL scale) {
  Transformation m = T::Scale(scale);
  Imager::Font f = ImagerTypeface::MakeFont(BoxTypeface(), m);
  T::Destroy(m);
  return f;
}

// ---------------------------------------------------------------- images

struct Bits {
  int w = 0, h = 0;
  std::vector<char> v;
  // Pixels lie row by row, one char each: with w = 10, row 2, column 3 is element 23. There is no
  // range check, so callers keep r and c inside the image.
  char at(int r, int c) const { return v[size_t(r) * w + c]; }
};

inline Bits FromMap(ImagerSample::SampleMap m) {
  Bits b;
  b.h = SF::SizeS(m->box);
  b.w = SF::SizeF(m->box);
  b.v.resize(size_t(b.w) * b.h);
  for (int r = 0; r < b.h; r++)
    for (int c = 0; c < b.w; c++)
      b.v[size_t(r) * b.w + c] = char(ImagerSample::Get(m, SF::Add(m->box.min, SFVec{r, c})));
  return b;
}

inline bool ReadPbm(const std::string &path, Bits *img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  int w = -1, h = -1;
  while (in && (w < 0 || h < 0)) {
    in >> std::ws;
    // A comment may stand before either number and runs to the end of its line, so it is looked
    // for each time before a number is read.
    if (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      continue;
    }
    if (w < 0) in >> w;
    else in >> h;
  }
  // Exactly one whitespace byte separates the height from the pixels. Skipping all whitespace here
  // would swallow pixel bytes that happen to look like blanks or newlines.
  in.get();
  if (magic != "P4" || w <= 0 || h <= 0) return false;
  img->w = w;
  img->h = h;
  img->v.assign(size_t(w) * h, 0);
  // Each row is padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes. Within a byte the
  // leftmost pixel is the highest bit, so column 10 is bit 5 of byte 1.
  std::vector<unsigned char> row((w + 7) / 8);
  for (int r = 0; r < h; r++) {
    // A file that ends early gives false, but img already has its size and the rows read so far; a
    // bad header leaves it untouched.
    if (!in.read(reinterpret_cast<char *>(row.data()), row.size())) return false;
    for (int c = 0; c < w; c++) img->v[size_t(r) * w + c] = (row[c / 8] >> (7 - c % 8)) & 1;
  }
  return true;
}

inline void WritePbm(const std::string &path, const Bits &b) {
  std::ofstream o(path, std::ios::binary);
  o << "P4\n" << b.w << " " << b.h << "\n";
  std::vector<unsigned char> row((b.w + 7) / 8);
  for (int r = 0; r < b.h; r++) {
    // The bits are only ever ORed in, so without this the previous row would show through.
    std::fill(row.begin(), row.end(), 0);
    for (int c = 0; c < b.w; c++)
      if (b.at(r, c)) row[c / 8] |= 0x80 >> (c % 8);
    o.write(reinterpret_cast<char *>(row.data()), row.size());
  }
}

inline bool OnEdge(const Bits &img, int r, int c) {
  for (int dr = -1; dr <= 1; dr++)
    for (int dc = -1; dc <= 1; dc++) {
      int t = r + dr, g = c + dc;
      // Neighbours outside the image are passed over, so a pixel at the border is not an edge
      // merely for lying there; one of its up to eight real neighbours must differ.
      if (t < 0 || g < 0 || t >= img.h || g >= img.w) continue;
      if (img.at(t, g) != img.at(r, c)) return true;
    }
  return false;
}

inline bool HaveGs() { return access("/usr/bin/gs", X_OK) == 0; }

// Renders the PostScript pages (each ends with showpage) at dpi into PBMs
// p0001.pbm ... in a fresh directory, which it answers.
inline std::string RunGs(const std::string &ps, int wPoints, int hPoints, int dpi) {
  const std::string d = TestTemp::ProcessDir("imager_raster_gs_");
  if (d.empty()) return "";
  // The prologue switches off fill and stroke adjustment, which would otherwise shift or thicken
  // shapes. The stream is a temporary and closes at the end of this statement, so the file is
  // complete before ghostscript opens it.
  std::ofstream(d + "/in.ps") << "%!PS\n0 0 .setfilladjust2 false setstrokeadjust\n" << ps;
  // Page sizes are in points of 1/72 inch, so 72 points at 300 dpi make 300 pixels. The marker
  // file is touched after the semicolon, that is, even when ghostscript fails.
  const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r" + std::to_string(dpi) +
                          " -dDEVICEWIDTHPOINTS=" + std::to_string(wPoints) + " -dDEVICEHEIGHTPOINTS=" +
                          std::to_string(hPoints) + " -dFIXEDMEDIA -sOutputFile=" + d + "/p%04d.pbm " + d +
                          "/in.ps > " + d + "/gs.calls 2>&1; touch " + d + "/done";
  (void)!std::system(cmd.c_str());
  // Waits for the marker for up to 1200 * 50 ms, about a minute. The directory is returned in any
  // case, so a missing page shows when ReadPbm answers false.
  for (int i = 0; i < 1200 && access((d + "/done").c_str(), F_OK) != 0; i++) usleep(50000);
  return d;
}

}  // namespace rastertest
