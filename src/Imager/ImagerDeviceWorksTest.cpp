// The standard works through a recording device: clipping, fills and
// rectangles (fast paths against the general routes, the region route),
// strokes, vectors and dashes, pixel-array bands and mask boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Imager.h"
#include "ImagerDeviceTestSupport.h"
#include "ImagerDeviceWorksPrivate.h"
#include "ImagerError.h"
#include "ImagerPen.h"
#include "ImagerPixelArray.h"
#include "ImagerSwitches.h"
#include "RuntimeError.h"

using namespace DeviceTest;
namespace T = ImagerTransformation;
namespace W = ImagerDeviceWorks;

namespace {

// Drives the standard works through a recording device and checks what reaches it. The tests read
// shared recordings from the test support: calls lists the mask calls, page holds the painted
// samples, misordered tells whether boxes came out of order, and bitmapBands lists the bitmaps. A
// typical test draws once, copies page, calls Reset, draws the same thing by another route and
// compares the two pages. The copy has to come before Reset, and flags, switches and the works
// class pick the route. Some tests put a counting procedure into a copy of the works class to see
// which route was taken.
SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }

// A polygon path of the given points.
struct Poly {
  // Must hold at least one point, since the path procedure reads pts[0] unconditionally.
  std::vector<VEC> pts;
  void operator()(ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc, ImagerPath::ConicToProc, ImagerPath::ArcToProc) const {
    // No line is drawn back to the first point, so Rect needs just four corners and the filler
    // closes the outline. A test that wants an explicit closing edge lists the first point again.
    moveTo(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) lineTo(pts[i]);
  }
};

// Puts one outline in front of rest, so nested calls build a clipper list with the outermost call
// at its head. With exclude true the inside of the outline is cut away instead of kept.
ImagerBackdoor::Clipper Item(Poly p, BOOL exclude, ImagerBackdoor::Clipper rest) {
  ImagerBackdoor::Clipper c = ZM::New<ImagerBackdoor::ClipperItemRep>();
  c->outline = ImagerPath::OutlineFromPath(p, false, nullptr);
  c->exclude = exclude;
  c->rest = rest;
  return c;
}

// The corners go round the rectangle in order. Swapped coordinates, as from a negative width, give
// the same four corners in another order.
Poly Rect(REAL x0, REAL y0, REAL x1, REAL y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The view is built afresh from the device state's clip box at every call, not from d->clipper. A
// second ClipTo on one device therefore starts from that box again and does not narrow the first
// result.
void ClipTo(Device d, Transformation m, ImagerBackdoor::Clipper list) {
  DeviceClipper view{d->state->clipBox, ImagerManhattan::CreateFromBox(d->state->clipBox)};
  d->works->Clip(d, &view, m, list);
}

// A switch is on when its slot is not NIL, whatever the number there, so the slot needs an address
// that outlives this call; hence the static. The switches are shared by the whole program, and a
// test that turns one on must turn it off again.
void SetSwitch(INT n, BOOL on) {
  static REAL one = 1.0f;
  ImagerSwitches::values[n] = on ? &one : nullptr;
}

// Clips twice with the same list, first with the rectangle shortcut allowed and then with it
// switched off, and expects equal masks. The cases include outlines that only just qualify as
// pixel rectangles and some that do not. In the rotated case y runs below zero because a quarter
// turn sends (x, y) to (-y, x): Rect(3, -40, 40, -4) lands on s 4 to 40, f 3 to 40.
TEST(DeviceClip, RectangleFastPathEqualsTheGeneralRoute) {
  struct Case {
    const char *what;
    T::Transformation m;
    Poly a, b;
  } cases[] = {
      {"scale", T::Scale(2.0f), Rect(3, 4, 40, 30), Rect(10, 2, 50, 20)},
      {"rotated", T::Rotate(90.0f), Rect(3, -40, 40, -4), Rect(10, -50, 50, -2)},
      {"five points", T::Scale(1.0f), {{{5, 5}, {60, 5}, {60, 70}, {5, 70}, {5, 5}}},
       Rect(0, 0, 30, 30)},
      {"disjoint", T::Scale(1.0f), Rect(0, 0, 10, 10), Rect(20, 20, 30, 30)},
      // A corner half-way between pixels inside the box takes the general route;
      // clamped by the box it need not.
      {"half pixel", T::Scale(1.0f), Rect(10.5f, 10, 30, 30.5f), Rect(0, 0, 90, 90)},
      {"half pixel clamped", T::Scale(1.0f), Rect(-0.5f, 10, 30, 130.5f), Rect(0, 0, 90, 90)},
      {"five points apart", T::Scale(1.0f), {{{5, 5}, {60, 5}, {60, 70}, {5, 70}, {5, 5.001f}}},
       Rect(0, 0, 30, 30)},
  };
  for (const Case &c : cases) {
    Device d = Make(100, 100, 0);
    ImagerBackdoor::Clipper list = Item(c.a, false, Item(c.b, false, nullptr));
    ClipTo(d, c.m, list);
    // Copied because the next ClipTo leaves its own mask in the same clipper, and the comparison
    // needs both.
    ImagerManhattan::Polygon fast = ImagerManhattan::Copy(d->clipper->clipMask);
    // Switch 10 is the one KillSpecialClip reads; while it is on the same list takes the general
    // route.
    SetSwitch(10, true);
    ClipTo(d, c.m, list);
    SetSwitch(10, false);
    EXPECT_TRUE(ImagerManhattan::Equal(fast, d->clipper->clipMask)) << c.what;
    EXPECT_EQ(d->clipList, list);
    EXPECT_EQ(d->clipTransformation, c.m);
    if (fast == nullptr) {
      // Nothing visible: every work draws nothing.
      W::StandardMaskRectangle(d, {0, 0, 100, 100}, c.m);
      // In the disjoint case the mask is NIL, so even a rectangle over the whole page must not
      // reach the device.
      EXPECT_TRUE(calls.empty()) << c.what;
    }
  }
}

// A file-level counter, because the works class holds plain procedures made from function
// addresses, which cannot capture a local variable. The test sets it to 0 before use.
INT fills = 0;
// Counts and then passes the call on, so the fill still paints as usual.
void CountingFill(Device dv, PathProc p, BOOL o, Transformation m) {
  ++fills;
  W::StandardMaskFill(dv, p, o, m);
}

// Paints each rectangle directly and then as a four-point path, and expects equal pages. With
// Scale(2) the first box covers s 6 to 46 and f 8 to 28; {23, 14, -20, -10} names the same box
// from its opposite corner. The last case reaches from -10 to 490 in s and is cut to the 100
// pixels of the page.
TEST(DeviceFill, RectanglesFastAndGeneralPaintAlike) {
  struct Case {
    T::Transformation m;
    ImagerBox::Rectangle r;
  } cases[] = {
      {T::Scale(2.0f), {3, 4, 20, 10}},
      {T::Scale(2.0f), {23, 14, -20, -10}},  // negative sizes: the same box
      {T::Rotate(90.0f), {3, -40, 20, 10}},
      {T::Scale(1.0f), {-10, -10, 500, 30}},  // cut by the clip
  };
  for (const Case &c : cases) {
    Device d = Make(100, 100, 0);
    W::StandardMaskRectangle(d, c.r, c.m);
    ASSERT_EQ(calls.size(), 1u);
    SampleMap fast = ImagerSample::Copy(page);
    Reset();
    d->works->MaskFill(d, Rect(c.r.x, c.r.y, c.r.x + c.r.w, c.r.y + c.r.h), false, c.m);
    EXPECT_TRUE(ImagerSample::Equal(fast, page));
    EXPECT_FALSE(misordered);
  }
  // Under a general transformation the rectangle goes through the works' MaskFill.
  Device d = Make(100, 100, 0);
  // The device gets its own copy of the works class, so replacing MaskFill does not change the
  // class that other devices share.
  WorksClass w = ZM::New<WorksClassRep>();
  *w = *d->works;
  fills = 0;
  w->MaskFill = ZM::ProcOf<&CountingFill>();
  d->works = w;
  // At 45 degrees the sides are parallel to neither axis, so no single device box can stand for
  // the rectangle.
  W::StandardMaskRectangle(d, {20, 20, 30, 30}, T::Rotate(45.0f));
  EXPECT_EQ(fills, 1);
}

// A fill may go out as a region only when the device offers it and the shape lies within one clip
// box. The first triangle spans s 5 to 40 and stays clear of the hole at s 50 to 60; the later one
// spans s 45 to 70 and runs across it.
TEST(DeviceFill, MonotonePathsInsideOneClipBoxGoToMaskRegion) {
  Device d = Make(100, 100, useMaskRegion);
  // Two clip boxes side by side.
  ClipTo(d, T::Scale(1.0f), Item(Rect(0, 0, 100, 100), false,
                                 Item(Rect(50, 40, 60, 60), true, nullptr)));
  Poly triangle{{{5, 5}, {40, 10}, {20, 45}}};
  W::StandardMaskFill(d, triangle, false, T::Scale(1.0f));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "MaskRegion");
  SampleMap region = ImagerSample::Copy(page);
  // Clearing the flags withdraws the region route, so the same triangle now goes as boxes and
  // gives the page to compare with.
  d->state->flags = 0;
  Reset();
  W::StandardMaskFill(d, triangle, false, T::Scale(1.0f));
  EXPECT_EQ(calls[0].what, "MaskBoxes");
  EXPECT_TRUE(ImagerSample::Equal(region, page));
  // Crossing two clip boxes: boxes, clipped against both.
  d->state->flags = useMaskRegion;
  Reset();
  W::StandardMaskFill(d, Poly{{{45, 45}, {70, 50}, {50, 58}}}, false, T::Scale(1.0f));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "MaskBoxes");
  // (55, 50) lies inside the triangle, whose edges at s = 55 are near f 47 and 56, but also inside
  // the excluded rectangle, so it must stay blank.
  EXPECT_EQ(ImagerSample::Get(page, {55, 50}), 0u);
  EXPECT_FALSE(misordered);
}

// A region's edges hold f in 32-bit 16.16: a monotone path on a line of
// 32768 pixels or more that reaches pixel 32767 goes as boxes, and paints
// what the boxes route paints (a region once flooded or lost it).
TEST(DeviceFill, MonotonePathsPastTheRegionRangeGoAsBoxes) {
  // Each case names the route expected when the device offers regions. The second and third lie on
  // either side of the limit: f up to 32767 still fits, 32800 does not.
  struct Case {
    const char *what;
    Poly path;
    const char *route;
  } cases[] = {
      {"below", Rect(1, 32000, 7, 32766), "MaskRegion"},
      {"to the last pixel a region holds", Rect(1, 32000, 7, 32767), "MaskRegion"},
      {"across", Rect(1, 32500, 7, 32800), "MaskBoxes"},
      {"beyond", Rect(1, 35400, 7, 35700), "MaskBoxes"},
      {"slanted across", {{{0, 32000}, {8, 32700}, {4, 39000}}}, "MaskBoxes"},
      {"the whole line", Rect(0, 0, 8, 40000), "MaskBoxes"},
  };
  for (const Case &c : cases) {
    Device d = Make(8, 40000, 0);
    // The first fill has flags 0 and so goes as boxes; its page is the reference for the second.
    W::StandardMaskFill(d, c.path, false, T::Scale(1.0f));
    SampleMap boxes = ImagerSample::Copy(page);
    d->state->flags = useMaskRegion;
    Reset();
    W::StandardMaskFill(d, c.path, false, T::Scale(1.0f));
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].what, c.route) << c.what;
    EXPECT_TRUE(ImagerSample::Equal(boxes, page)) << c.what;
    // Two blank pages would also compare equal, so the test asks that something was painted.
    EXPECT_GT(Count(page), 0) << c.what;
  }
}

// Boxes that overlap and arrive out of order must reach the device disjoint, sorted and clipped,
// in a single call. A device that accepts any order may get them as they were given.
TEST(DeviceBoxes, MaskBoxesAreCanonicalAndClipped) {
  Device d = Make(50, 50, 0);
  ClipTo(d, T::Scale(1.0f), Item(Rect(0, 0, 40, 40), false, nullptr));
  auto overlapping = [](ImagerSample::BoxAction a) {
    a(B(10, 10, 30, 30));
    a(B(0, 0, 20, 20));
    a(B(25, 5, 45, 45));
  };
  W::StandardMaskBoxes(d, B(0, 0, 45, 45), overlapping);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(misordered);  // XOR painting: each pixel once, in order
  // The three boxes cut to the 40 by 40 clip: 400 + 400 less a shared 100, then the third cut to s
  // 25 to 40 and f 5 to 40, 525 less the 100 it shares with the first. That makes 1125.
  EXPECT_EQ(Count(page), 20 * 20 + 20 * 20 - 10 * 10 + 15 * 35 - 5 * 20);
  Reset();
  // The box starts at 41, past the clip's edge at 40, so nothing is left and the device must not
  // be called at all.
  W::StandardMaskBoxes(d, B(40, 40, 50, 50), [](ImagerSample::BoxAction a) { a(B(41, 41, 49, 49)); });
  EXPECT_TRUE(calls.empty());
  // Inside the first clip box on a device that takes any order: unchanged.
  d->state->flags = boxesAnyOrder;
  W::StandardMaskBoxes(d, B(0, 0, 30, 30), overlapping);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].boxes, 3);
}

CARD MaxOne(ImagerPixelArray::PixelArray, INT) { return 1; }
// The sample is the parity of s + f, so neighbours along either axis differ.
ImagerSample::Word Checker(ImagerPixelArray::PixelArray, INT, INT s, INT f) {
  return ImagerSample::Word((s + f) & 1);
}

// A large pixel array is sent in bands of whole lines. 1088 lines of 1000 samples and 104896 lines
// of 10 are both a little over 2^20 samples, and both counts are multiples of 64 (17 and 1639
// times). The last band takes what is left: 3000 - 2 * 1088 = 824.
TEST(DevicePixelArray, BandsOfAboutAMillionSamples) {
  ImagerPixelArray::PixelArrayClass k =
      ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(Rope::FromCString("TestChecker")), &MaxOne,
                                        &Checker, nullptr, nullptr, nullptr);
  struct Case {
    INT sSize, fSize;
    std::vector<INT> bands;
    T::Transformation m;
  } cases[] = {
      {3000, 1000, {1088, 1088, 824}, T::Scale(1.0f)},
      {200000, 10, {104896, 95104}, T::Scale(1.0f)},
      {50, 50, {}, T::Translate({5000, 5000})},  // wholly outside the clip
  };
  for (const Case &c : cases) {
    // The page must hold the whole array, or the bands would be cut by the clip; the array of
    // 200000 lines therefore gets a long, narrow device.
    Device d = c.fSize == 10 ? Make(200000, 16, 0) : Make(4000, 2000, 0);
    ImagerPixelArray::PixelArray pa =
        ImagerPixelArrayPrivate::New(k, nullptr, true, 1, c.sSize, c.fSize, T::Scale(1.0f));
    W::StandardMaskPixelArray(d, pa, c.m);
    // Asserted before the loop, which indexes bitmapBands by the expected count. For the array
    // outside the clip both are empty.
    ASSERT_EQ(bitmapBands.size(), c.bands.size());
    for (size_t i = 0; i < c.bands.size(); ++i) {
      EXPECT_EQ(SF::SizeS(bitmapBands[i]), c.bands[i]);
      EXPECT_EQ(SF::SizeF(bitmapBands[i]), c.fSize);
    }
  }
}

// ------------------------------------------------------------ strokes

ImagerPen::Pen PenOf(REAL width) { return ImagerPen::MakeTransformedCircle(width, T::Scale(1.0f), {0, 0}); }

// Each moveTo starts a trajectory that is filled on its own, so two trajectories give two calls,
// each with bounds near its own lines. Filled together they would give one call spanning both.
TEST(DeviceStroke, EachTrajectoryIsFilledByItself) {
  Device d = Make(100, 100, 0);
  auto two = [](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
                ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    moveTo({10, 10});
    lineTo({10, 40});
    lineTo({30, 40});
    moveTo({60, 60});
    lineTo({90, 80});
  };
  W::StandardMaskStroke(d, two, false, T::Scale(1.0f), 1, 0, 10.0f, PenOf(4));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(SF::Inside(calls[0].bounds, B(0, 0, 40, 50)));
  EXPECT_TRUE(SF::Inside(calls[1].bounds, B(50, 50, 100, 100)));
  EXPECT_FALSE(misordered);
  EXPECT_EQ(ImagerSample::Get(page, {10, 25}), 1u);
  // (75, 70) is the middle of the slanted line from (60, 60) to (90, 80).
  EXPECT_EQ(ImagerSample::Get(page, {75, 70}), 1u);
}

// A line along a device axis is drawn as one box, made from the segment and half the pen on each
// side. With a pen of 4, square ends (0) stretch s 20 to 60 into 18 to 62, while butt ends (1)
// leave the length alone; across the line both give f 8 to 12.
TEST(DeviceVector, AxisParallelVectorsAreBoxes) {
  struct Case {
    T::Transformation m;
    VEC p1, p2;
    INT end;
    SFBox box;
  } cases[] = {
      // A vertical client line under a quarter turn runs along s; butt
      // ends add nothing along it and half the pen across.
      {T::Rotate(90.0f), {10, -20}, {10, -60}, 1, B(20, 8, 60, 12)},
      {T::Scale(1.0f), {20, 10}, {60, 10}, 0, B(18, 8, 62, 12)},
  };
  for (const Case &c : cases) {
    Device d = Make(100, 100, 0);
    W::StandardMaskVector(d, c.p1, c.p2, c.m, c.end, PenOf(4));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(SF::Eq(calls[0].bounds.min, c.box.min) && SF::Eq(calls[0].bounds.max, c.box.max))
        << calls[0].bounds.min.s << " " << calls[0].bounds.min.f << " " << calls[0].bounds.max.s
        << " " << calls[0].bounds.max.f;
  }
  // Zero length: nothing drawn; end -1 warns first.
  Device d = Make(100, 100, 0);
  W::StandardMaskVector(d, {5, 5}, {5, 5}, T::Scale(1.0f), 0, PenOf(4));
  EXPECT_TRUE(calls.empty());
  INT warnings = 0;
  // The handler counts the warning and resumes, so the work goes on past the signal and must then
  // still draw nothing. Anything other than Warning is rejected and passes to outer handlers.
  ZM::Catch([&] { W::StandardMaskVector(d, {5, 5}, {5, 5}, T::Scale(1.0f), -1, PenOf(4)); },
            [&](const ZM::Raised &r) {
              if (const auto *a = r.ArgsOf(Imager::Warning)) {
                if (a->code == ImagerError::ErrorCode::squareEndOnStrokeOfZeroLength) ++warnings;
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(calls.empty());
}

// Collects the dashes the walker reports, in the order it reports them. The defaults for from and
// to leave the whole line to be walked.
std::vector<std::pair<double, double>> Walk(std::vector<REAL> pattern, REAL offset, REAL length,
                                        double from = 0, double to = 1e300) {
  std::vector<std::pair<double, double>> out;
  ImagerDeviceWorksPrivate::MapDashSegments(
      INT(pattern.size()), [&](INT i) { return pattern[size_t(i)]; }, offset, length,
      [&](double a, double b) { out.push_back({a, b}); }, from, to);
  return out;
}

// Checks the walker's arithmetic without a device. For {3, 1} at offset 4.5 the period is 4, so
// the line starts 0.5 into a dash and 2.5 of it remains: 0 to 2.5, a gap of 1, then 3.5 to 6.5.
// The next dash would run to 10.5 and is cut at the length, 10.
TEST(DeviceDashes, TheWalkerFollowsThePattern) {
  using V = std::vector<std::pair<double, double>>;
  EXPECT_EQ(Walk({3, 1}, 4.5f, 10), (V{{0, 2.5}, {3.5, 6.5}, {7.5, 10}}));
  // 4000 is exactly 1000 periods, so the dashes must not move.
  EXPECT_EQ(Walk({3, 1}, 4.5f + 4000.0f, 10), (V{{0, 2.5}, {3.5, 6.5}, {7.5, 10}}));
  // An odd count flips on and off each cycle.
  EXPECT_EQ(Walk({1, 1, 1}, 0, 6), (V{{0, 1}, {2, 3}, {4, 5}}));
  // With three elements the on and off roles swap every 3 units, so the full cycle is 6. An offset
  // of 3 starts in the swapped half, with a gap.
  EXPECT_EQ(Walk({1, 1, 1}, 3, 6), (V{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(Walk({0, 0}, 0, 10), V{});
  // A dash of zero length at the offset is passed over (the offset lies in the gap).
  EXPECT_EQ(Walk({0, 2}, 0, 5), (V{{2, 2}, {4, 4}}));
  // Periods before from are skipped; the walk stops after to.
  EXPECT_EQ(Walk({3, 1}, 0, 1000, 500, 510), (V{{500, 503}, {504, 507}, {508, 511}}));
  // A negative element is refused with an error instead of being walked.
  EXPECT_TRUE(ZM::Catches(Imager::Error, [] { Walk({3, -1}, 0, 10); }));
}

struct Line {
  VEC a, b;
  void operator()(ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc, ImagerPath::ConicToProc, ImagerPath::ArcToProc) const {
    moveTo(a);
    lineTo(b);
  }
};

// A dashed straight line along an axis goes as one call with all dashes on a device that takes
// boxes in any order, and as one call per dash otherwise. In device units the line runs from 100
// to 200, with dashes at 100 to 125, 135 to 165 and 175 to 200; both routes must paint the same
// page.
TEST(DeviceDashes, SegmentAndOneBoxRoutesPaintAlike) {
  std::vector<REAL> pattern{3, 1};
  auto p = [&](INT i) { return pattern[size_t(i)]; };
  for (VEC dir : {VEC{1, 0}, VEC{0, 1}}) {
    for (INT end : {0, 1}) {
      Device d = Make(200, 200, boxesAnyOrder);
      Line line{{10, 10}, {10 + 10 * dir.x, 10 + 10 * dir.y}};
      W::StandardMaskDashedStroke(d, line, 2, p, 4.5f, 0, false, T::Scale(10.0f), end, 0, 10,
                                  PenOf(6));
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].boxes, 3);
      SampleMap oneBox = ImagerSample::Copy(page);
      d->state->flags = 0;
      Reset();
      W::StandardMaskDashedStroke(d, line, 2, p, 4.5f, 0, false, T::Scale(10.0f), end, 0, 10,
                                  PenOf(6));
      EXPECT_EQ(calls.size(), 3u);
      EXPECT_TRUE(ImagerSample::Equal(oneBox, page));
      // The first dash ends at 2.5 client units: device 125 along the line.
      auto at = [&](INT t) { return ImagerSample::Get(page, dir.x != 0 ? SFVec{t, 100} : SFVec{100, t}); };
      EXPECT_EQ(at(124), 1u);
      // Half of the pen of 6 is 3, so a square end carries the first dash on to 128 and covers
      // 126. The next dash then starts at 132, which leaves 130 blank for both kinds of end.
      EXPECT_EQ(at(126), end == 1 ? 0u : 1u);  // square ends add the pen's half
      EXPECT_EQ(at(130), 0u);
    }
  }
}

// Compares the shortcut for straight lines with the general stroker. The page is 220 pixels wide,
// so the square end that reaches 203 is compared too and not cut by the clip.
TEST(DeviceDashes, SegmentAndGeneralRoutesPaintAlike) {
  std::vector<REAL> pattern{3, 1};
  auto p = [&](INT i) { return pattern[size_t(i)]; };
  for (VEC dir : {VEC{1, 0}, VEC{0, 1}}) {
    for (INT end : {0, 1}) {
      Line line{{10, 10}, {10 + 10 * dir.x, 10 + 10 * dir.y}};
      Device d = Make(220, 220, boxesAnyOrder);
      W::StandardMaskDashedStroke(d, line, 2, p, 4.5f, 0, false, T::Scale(10.0f), end, 0, 10, PenOf(6));
      SampleMap segments = ImagerSample::Copy(page);
      Reset();
      // NewDash changes a setting shared by all devices, so the former value is kept and put back
      // right after the stroke.
      const BOOL was = ImagerDeviceWorksPrivate::NewDash(false);  // every dash through the stroker
      W::StandardMaskDashedStroke(d, line, 2, p, 4.5f, 0, false, T::Scale(10.0f), end, 0, 10, PenOf(6));
      ImagerDeviceWorksPrivate::NewDash(was);
      EXPECT_TRUE(ImagerSample::Equal(segments, page)) << dir.x << " " << end;
      EXPECT_GT(Count(page), 0);
    }
  }
}

// Guards against walking billions of dashes. The first line is 1e7 units long with a period of
// 0.002, some 5e9 cycles, yet it must end quickly.
TEST(DeviceDashes, TinyPatternsOnLongLinesEnd) {
  std::vector<REAL> pattern{0.0015f, 0.0005f};
  auto p = [&](INT i) { return pattern[size_t(i)]; };
  // Far more cycles than device pixels: the line is masked undashed.
  Device d = Make(100, 100, boxesAnyOrder);
  W::StandardMaskDashedStroke(d, Line{{50, -5e6f}, {50, 5e6f}}, 2, p, 0, 0, false, T::Scale(1.0f),
                              1, 0, 10, PenOf(2));
  // A solid line two pixels wide across 100 pixels: at 0.002 pixel a cycle no gap can be seen.
  EXPECT_EQ(Count(page), 100 * 2);
  // Fewer: only the part of the line in the clip is walked.
  d = Make(100, 100, boxesAnyOrder);
  // Scaled by 1000 the dashes are 1.5 pixels and the gaps 0.5, so the pattern matters again. Only
  // about 50 periods fall within the 100 visible pixels.
  W::StandardMaskDashedStroke(d, Line{{0.05f, -5e6f}, {0.05f, 5e6f}}, 2, p, 0, 0, false,
                              T::Scale(1000.0f), 1, 0, 10, PenOf(2));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GT(Count(page), 0);
  // Fewer pixels than the solid line shows that the gaps were kept.
  EXPECT_LT(Count(page), 100 * 2);
}

INT strokes = 0;
// Counts strokes that go through the works class and passes them on, so the page is still painted.
void CountingStroke(Device dv, PathProc path, BOOL closed, Transformation m, INT e, INT j, REAL ml,
                    Pen pen) {
  ++strokes;
  W::StandardMaskStroke(dv, path, closed, m, e, j, ml, pen);
}

// Three things rule out the straight-line shortcut: more than one segment, a closed path, and a
// negative offset. Each must end in exactly one call of the works' MaskStroke, which carries all
// the dashes.
TEST(DeviceDashes, OtherPathsTakeTheGeneralRoute) {
  std::vector<REAL> pattern{3, 1};
  auto p = [&](INT i) { return pattern[size_t(i)]; };
  struct Case {
    BOOL closed;
    REAL offset;
    INT segments;
  } cases[] = {{false, 0, 2}, {true, 0, 1}, {false, -1, 1}};
  for (const Case &c : cases) {
    Device d = Make(200, 200, boxesAnyOrder);
    WorksClass w = ZM::New<WorksClassRep>();
    *w = *d->works;
    strokes = 0;
    w->MaskStroke = ZM::ProcOf<&CountingStroke>();
    d->works = w;
    Poly path = c.segments == 2 ? Poly{{{1, 1}, {15, 1}, {15, 15}}} : Poly{{{1, 1}, {15, 1}}};
    W::StandardMaskDashedStroke(d, path, 2, p, c.offset, 0, c.closed, T::Scale(10.0f), 1, 0, 10,
                                PenOf(4));
    EXPECT_EQ(strokes, 1);
    EXPECT_GT(Count(page), 0);
  }
}

// The byte 0xB0 has bits 0, 2 and 3 set, counted from the most significant. At scale 8 they cover
// f 0 to 8 and 16 to 32. BitPath already gives device coordinates, so the fill is passed no
// transformation.
TEST(DeviceStroke, TheBitPathCoversTheBitsOfAByte) {
  Device d = Make(40, 40, 0);
  // Bits 0, 2 and 3 of 1011 0000, eight pixels each, grown by half a pixel.
  W::StandardMaskFill(
      d,
      [](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
         ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        ImagerDeviceWorksPrivate::BitPath(0xB0, T::Scale(8.0f), moveTo, lineTo);
      },
      false, nullptr);
  for (INT s = 0; s < 8; ++s)
    for (INT f = 0; f < 32; ++f) {
      const BOOL on = f < 8 || f >= 16;
      if (f == 8 || f == 15) continue;  // within the half pixel of growth
      EXPECT_EQ(ImagerSample::Get(page, {s, f}), on ? 1u : 0u) << s << " " << f;
    }
  // Half a pixel of growth on each side makes 8 pixels 9 wide, which can touch at most 10. The
  // bounds are thus 10 by 10 for the single bit and 10 by 18 for the pair.
  EXPECT_LE(Count(page), 10 * 10 + 10 * 18);
}

}  // namespace
