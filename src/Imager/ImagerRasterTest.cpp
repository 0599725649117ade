// The raster context: drawing on a one-bit page against ghostscript, the
// fast paths as seen by a recording device, validation, the accessors and
// the interchange state.
#include "ImagerRasterTestSupport.h"

#include "ImagerColor.h"
#include "ImagerContextTestSupport.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerRasterPrivate.h"
#include "Process.h"

namespace {

using namespace rastertest;
using Imager::Context;
using ImagerBox::Rectangle;

// ---------------------------------------------------------------- against gs

constexpr int kPx = 600;  // 2 inches at 300 dpi

// Each drawing is given both ways: to our context (pixel units, y up) and as
// PostScript (in pixels after "72 300 div dup scale").
struct Drawing {
  const char *name;
  void (*ours)(Context c);
  std::string ps;
};

// Each step is 4π/5, or 144 degrees, starting from the top, so every second corner of a pentagon
// is visited and the sides cross. The middle is wound twice: the nonzero rule fills it, even-odd
// leaves it open, which is why both rules are drawn.
VEC StarPoint(int i, VEC centre, REAL r) {
  const double a = M_PI / 2 + i * 4 * M_PI / 5;
  return {REAL(centre.x + r * std::cos(a)), REAL(centre.y + r * std::sin(a))};
}

std::string PsStar(VEC centre, REAL r) {
  std::ostringstream o;
  // Nine significant digits carry a single-precision coordinate through text unchanged, so
  // ghostscript gets the same corners as our context.
  o.precision(9);
  for (int i = 0; i < 5; i++) {
    VEC p = StarPoint(i, centre, r);
    o << p.x << " " << p.y << (i == 0 ? " moveto " : " lineto ");
  }
  // The painting operator is left to the caller, which adds fill or eofill.
  return o.str() + "closepath ";
}

void Star(Context c, VEC centre, REAL r, BOOL oddWrap) {
  auto path = [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    for (int i = 0; i < 5; i++) (i == 0 ? m : l)(StarPoint(i, centre, r));
  };
  Imager::MaskFill(c, Imager::PathProc(path), oddWrap);
}

// A circle of four cubics, the same control points in both.
constexpr REAL kK = 0.5522847f;
// Starts at the rightmost point and goes counterclockwise with y up, a quarter per cubic. kK is
// 4/3 (√2 - 1), the usual control distance for a quarter circle. Each cubic begins where the
// previous one ended, so the calls must keep their order.
void CirclePath(VEC o, REAL r, ImagerPath::MoveToProc m, ImagerPath::CurveToProc cu) {
  m({o.x + r, o.y});
  cu({o.x + r, o.y + kK * r}, {o.x + kK * r, o.y + r}, {o.x, o.y + r});
  cu({o.x - kK * r, o.y + r}, {o.x - r, o.y + kK * r}, {o.x - r, o.y});
  cu({o.x - r, o.y - kK * r}, {o.x - kK * r, o.y - r}, {o.x, o.y - r});
  cu({o.x + kK * r, o.y - r}, {o.x + r, o.y - kK * r}, {o.x + r, o.y});
}
std::string PsCircle(VEC o, REAL r) {
  std::ostringstream s;
  s.precision(9);
  auto pt = [&](VEC v) { s << v.x << " " << v.y << " "; };
  // Printing callbacks run through the same CirclePath that our context uses, so the two sets of
  // control points cannot drift apart. Unlike PsStar, the result already ends in fill.
  CirclePath(o, r, [&](VEC p) { pt(p), s << "moveto "; },
             [&](VEC a, VEC b, VEC e) { pt(a), pt(b), pt(e), s << "curveto "; });
  return s.str() + "closepath fill ";
}

// An 18 x 11 bitmap with a border, a diagonal and a few holes.
Imager::SampleMap TestBitmap() {
  Imager::SampleMap b = ImagerBackdoor::NewBitmap(18, 11);
  // Only ones are written below, so the zeros come from this call. The pattern has no symmetry
  // that would hide a flip or a turn: at s = 1, f = 6 gives 7 + 18 = 25 and is set, while f = 2
  // gives 13 and stays clear.
  ImagerSample::Clear(b);
  for (INT s = 0; s < 11; s++)
    for (INT f = 0; f < 18; f++)
      if (s == 0 || f == 0 || s == 10 || f == 17 || f == s || (s * 7 + f * 3) % 5 == 0)
        ImagerSample::Put(b, {s, f}, 1);
  return b;
}
std::string PsBitmapImage() {
  Imager::SampleMap b = TestBitmap();
  std::ostringstream o;
  // The matrix has a negative y scale and an offset of 11, so the first line of data lands at the
  // top of the unit square.
  o << "18 11 1 [18 0 0 -11 0 11] <";
  char hex[4];
  for (INT s = 0; s < 11; s++)
    for (INT byte = 0; byte < 3; byte++) {
      int v = 0;
      for (INT k = 0; k < 8; k++) {
        const INT f = byte * 8 + k;
        // In a PostScript gray image 1 is white, so samples are inverted. A line is 18 bits padded
        // to 24, with the six spare bits set to 1: the solid top line comes out as 00003f.
        v = v << 1 | (f < 18 ? 1 - int(ImagerSample::Get(b, {s, f})) : 1);
      }
      std::snprintf(hex, sizeof hex, "%02x", v);
      o << hex;
    }
  return o.str() + "> image ";
}

// The numbers are Imager's own codes; PsStrokes translates them, as PostScript numbers its caps
// and joins differently.
struct StrokeCase {
  INT end, joint;
};
// The nine pairs are every combination of three ends with three joints, so a mix-up between the
// two settings shows.
const StrokeCase kStrokes[] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {2, 0}, {0, 2}, {1, 0}, {2, 1}};

// Lays the cases out three to a row: i = 4 is column 1, row 1, at (220, 100). The spacing of 180
// by 60 leaves room for a polyline of 130 by 35 with its wide stroke.
VEC StrokeOrigin(int i) { return {REAL(40 + (i % 3) * 180), REAL(40 + (i / 3) * 60)}; }

void StrokePolyline(Context c, int i) {
  const VEC o = StrokeOrigin(i);
  // The save keeps width, end and joint from leaking into the next case.
  Imager::DoSave(c, [&] {
    Imager::SetStrokeWidth(c, 9.0f);
    Imager::SetStrokeEnd(c, kStrokes[i].end);
    Imager::SetStrokeJoint(c, kStrokes[i].joint);
    Imager::MaskStroke(c, [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                              ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      m(o);
      l({o.x + 60, o.y + 30});
      l({o.x + 110, o.y});
      l({o.x + 130, o.y + 35});
    });
  });
}
std::string PsStrokes() {
  // Index is the Imager code, value the PostScript one: end 0 becomes cap 2 (projecting square), 1
  // becomes 0 (butt), 2 becomes 1 (round).
  static const int cap[3] = {2, 0, 1};
  // Likewise joint 0 becomes join 0 (miter), 1 becomes 2 (bevel), 2 becomes 1 (round).
  static const int join[3] = {0, 2, 1};
  std::ostringstream s;
  for (int i = 0; i < 9; i++) {
    const VEC o = StrokeOrigin(i);
    s << "9 setlinewidth " << cap[kStrokes[i].end] << " setlinecap " << join[kStrokes[i].joint]
      << " setlinejoin 10 setmiterlimit newpath " << o.x << " " << o.y << " moveto " << o.x + 60 << " "
      << o.y + 30 << " lineto " << o.x + 110 << " " << o.y << " lineto " << o.x + 130 << " " << o.y + 35
      << " lineto stroke\n";
  }
  return s.str();
}

// The lambdas must capture nothing, because Drawing holds a plain function pointer. The position
// in the vector fixes the page number in ghostscript's output, and the test picks out "scaled
// DrawBitmap" by its name, so a change to either has to be made in both places.
std::vector<Drawing> Drawings() {
  std::vector<Drawing> d;
  d.push_back({"star nonzero", [](Context c) { Star(c, {150, 150}, 120, false); },
               PsStar({150, 150}, 120) + "fill "});
  d.push_back({"star even-odd", [](Context c) { Star(c, {430, 160}, 130, true); },
               PsStar({430, 160}, 130) + "eofill "});
  d.push_back({"circle",
               [](Context c) {
                 Imager::MaskFill(c, [](ImagerPath::MoveToProc m, ImagerPath::LineToProc,
                                        ImagerPath::CurveToProc cu, ImagerPath::ConicToProc,
                                        ImagerPath::ArcToProc) { CirclePath({300, 420}, 140.5f, m, cu); });
               },
               PsCircle({300, 420}, 140.5f)});
  d.push_back({"rotated MaskRectangleI",
               [](Context c) {
                 Imager::DoSave(c, [&] {
                   Imager::TranslateT(c, {300, 300});
                   Imager::RotateT(c, 30);
                   Imager::MaskRectangleI(c, -50, -120, 250, 80);
                 });
               },
               "gsave 300 300 translate 30 rotate -50 -120 250 80 rectfill grestore "});
  d.push_back({"strokes", [](Context c) { for (int i = 0; i < 9; i++) StrokePolyline(c, i); }, PsStrokes()});
  // We place the bitmap by its top left corner at y = 211; PostScript places the unit square by
  // its bottom, 11 lines lower, at 200.
  d.push_back({"translated DrawBitmap",
               [](Context c) { Imager::DrawBitmap(c, TestBitmap(), {0, 0}, 13, {101, 211}); },
               "gsave 101 200 translate 18 11 scale " + PsBitmapImage() + "grestore "});
  // Five times 18 by 11 is 90 by 55, so the bottom edge for PostScript is 500 - 55 = 445.
  d.push_back({"scaled DrawBitmap",
               [](Context c) {
                 Imager::DoSave(c, [&] {
                   Imager::TranslateT(c, {350, 500});
                   Imager::ScaleT(c, 5);
                   Imager::DrawBitmap(c, TestBitmap(), {0, 0}, 13, {0, 0});
                 });
               },
               "gsave 350 445 translate 90 55 scale " + PsBitmapImage() + "grestore "});
  return d;
}

TEST(RasterAgainstGhostscript, FillsStrokesRectanglesAndBitmapsAt300Dpi) {
  if (!HaveGs()) GTEST_SKIP() << "ghostscript is not installed";
  const std::vector<Drawing> drawings = Drawings();
  std::string ps;
  // Scaling by 72/300 makes one PostScript unit one pixel at 300 dpi. Every drawing gets its own
  // page and its own gsave, so none affects the next.
  for (const Drawing &d : drawings) ps += "gsave 72 300 div dup scale " + d.ps + "grestore showpage\n";
  // 144 points are 2 inches, which at 300 dpi gives the 600 pixels of kPx.
  const std::string dir = RunGs(ps, 144, 144, 300);
  ASSERT_FALSE(dir.empty());
  // Through the tests' works and through the standard works.
  for (size_t n = 0; n < 2 * drawings.size(); n++) {
    // The first half of the loop uses the tests' works, the second half the standard ones. With
    // seven drawings, n = 9 is drawing 2, the circle, through the standard works.
    const size_t i = n % drawings.size();
    const bool testWorks = n < drawings.size();
    // The standard works' MaskBitmap (the scaled bitmap's default path) may not be built yet.
    if (!testWorks && std::string(drawings[i].name) == "scaled DrawBitmap" && !DefaultWorks()->MaskBitmap)
      continue;
    Imager::SampleMap page;
    Context c = Page(&page, kPx, kPx, 300, true, testWorks);
    drawings[i].ours(c);
    const Bits ours = FromMap(page);
    Bits theirs;
    char name[32];
    // Pages count from 1, so drawing 0 is read from p0001.pbm.
    std::snprintf(name, sizeof name, "/p%04zu.pbm", i + 1);
    ASSERT_TRUE(ReadPbm(dir + name, &theirs)) << drawings[i].name;
    const std::string what = std::string(drawings[i].name) + (testWorks ? "" : " (standard works)");
    ASSERT_EQ(theirs.w, kPx);
    ASSERT_EQ(theirs.h, kPx);
    long differ = 0, offEdge = 0, ink = 0;
    for (int r = 0; r < kPx; r++)
      for (int f = 0; f < kPx; f++) {
        ink += theirs.at(r, f);
        if (ours.at(r, f) == theirs.at(r, f)) continue;
        differ++;
        // Two rasterizers may differ in rounding along an outline. A difference is held against us
        // only if the pixel is on an edge in neither picture.
        if (!OnEdge(ours, r, f) && !OnEdge(theirs, r, f)) offEdge++;
      }
    // The allowance is one pixel in 200, that is 1800 of 360000. Our page is written out before
    // the expectations report, so a failure leaves both pictures in dir to compare.
    if (differ * 200 > long(kPx) * kPx || offEdge != 0)
      WritePbm(dir + "/ours" + (testWorks ? "" : "-standard") + (name + 1), ours);
    // Without this, a blank page on both sides would pass as a perfect match.
    EXPECT_GT(ink, 50) << what;
    EXPECT_LE(differ * 200, long(kPx) * kPx) << what << ": " << differ << " pixels differ";
    EXPECT_EQ(offEdge, 0) << what << " (see " << dir << ")";
  }
}

// ---------------------------------------------------------------- fast paths and validation

TEST(RasterFastPaths, MaskRectangleIUnderEasyAndOtherTransformations) {
  struct Case {
    const char *name;
    void (*setup)(Context c);
    INT x, y, w, h;
    const char *expected;
  };
  // The first box logged is the clipped bound, the rest are the pieces, each as min s, min f, max
  // s, max f. In the quarter turn x 10..40, y 20..60 becomes x -60..-20, y 10..40, and adding
  // (500, 100) gives [440,110,480,140]. A rectangle wholly outside still logs SetColor, since
  // validation comes before clipping. Scale 2 and 30 degrees leave the box path for the works.
  const Case cases[] = {
      {"identity", [](Context) {}, 10, 20, 30, 40, "SetColor;MaskBoxes [10,20,40,60] [10,20,40,60]"},
      {"quarter turn and integer translation",
       [](Context c) {
         Imager::TranslateT(c, {500, 100});
         Imager::RotateT(c, 90);
       },
       10, 20, 30, 40, "SetColor;MaskBoxes [440,110,480,140] [440,110,480,140]"},
      {"clipped by the device", [](Context c) { Imager::TranslateT(c, {990, -5}); }, 0, 0, 30, 20,
       "SetColor;MaskBoxes [990,0,1000,15] [990,0,1000,15]"},
      {"wholly outside", [](Context) {}, 2000, 10, 10, 10, "SetColor"},
      {"scale 2", [](Context c) { Imager::ScaleT(c, 2); }, 1, 2, 3, 4, "SetColor;works MaskRectangle 1 2 3 4"},
      {"half-pixel translation, rounded", [](Context c) { Imager::TranslateT(c, {0.5f, 0}); }, 1, 2, 3, 4,
       "SetColor;MaskBoxes [2,2,5,6] [2,2,5,6]"},
      {"30 degrees", [](Context c) { Imager::RotateT(c, 30); }, 1, 2, 3, 4,
       "SetColor;works MaskRectangle 1 2 3 4"},
      {"near the INT limits", [](Context c) { Imager::TranslateT(c, {100, 100}); }, INT32_MAX - 5, 0,
       INT32_MAX, 10, "SetColor"},
      {"negative size", [](Context) {}, 50, 50, -20, -10, "SetColor;MaskBoxes [30,40,50,50] [30,40,50,50]"},
  };
  for (const Case &k : cases) {
    Context c = Recording();
    k.setup(c);
    Imager::MaskRectangleI(c, k.x, k.y, k.w, k.h);
    // The whole log is compared, so an extra device call fails as surely as a missing one.
    EXPECT_EQ(calls, k.expected) << k.name;
  }
}

TEST(RasterFastPaths, MaskRectangleIPiecesInsideAViewHole) {
  Context c = Recording();
  // The last argument excludes the rectangle, so the clip is everything but [20,20,30,30].
  ImagerBackdoor::ViewClipRectangleI(c, 20, 20, 10, 10, true);
  Imager::MaskRectangleI(c, 10, 10, 30, 30);
  // The device receives the box once, as the pieces around the hole.
  EXPECT_EQ(calls.substr(0, 28), "SetColor;MaskBoxes [10,10,40") << calls;
  // The four pieces cover 300 + 100 + 100 + 300 = 800 pixels, the 900 of the rectangle less the
  // 100 of the hole. They are searched for one by one, so their order is free.
  EXPECT_NE(calls.find("[10,10,20,40]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("[20,10,30,20]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("[20,30,30,40]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("[30,10,40,40]"), std::string::npos) << calls;
}

TEST(RasterFastPaths, DrawBitmapTranslatedGoesToTheDeviceElseTheDefault) {
  // Eight samples wide and four lines high; with s on x this covers 4 by 8 device pixels, hence
  // [100,200,104,208].
  Imager::SampleMap b = ImagerBackdoor::NewBitmap(8, 4);
  struct Case {
    const char *name;
    VEC t;
    REAL scale;
    const char *prefix;
  };
  // Translations are rounded to whole pixels, 100.4 to 100 and 199.6 to 200, before the device
  // gets the bitmap. At 2^30, the value of bitmapLimit, and at scale 2 the default path takes
  // over, ending in the works' MaskBitmap.
  const Case cases[] = {
      {"integer translation", {100, 200}, 1, "SetColor;DrawBitmap 100,200 [100,200,104,208]"},
      {"rounded translation", {100.4f, 199.6f}, 1, "SetColor;DrawBitmap 100,200 [100,200,104,208]"},
      {"outside the clip", {5000, 200}, 1, "SetColor"},
      {"translation 2^30", {1073741824.0f, 0}, 1, "SetColor;SetColor;SetColor;works MaskBitmap"},
      {"scale 2", {10, 10}, 2, "SetColor;SetColor;works MaskRectangle 0 0 4 8;SetColor;works MaskBitmap"},
  };
  for (const Case &k : cases) {
    Context c = Recording();
    Imager::TranslateT(c, k.t);
    Imager::ScaleT(c, k.scale);
    // Scan mode 6 with the reference point at the origin: bitmap s on x.
    Imager::DrawBitmap(c, b, {0, 0}, 6, {0, 0});
    // Only the start of the log is compared, so calls that follow the prefix are not checked.
    EXPECT_EQ(calls.substr(0, std::string(k.prefix).size()), k.prefix) << k.name << ": " << calls;
  }
  // A device without DrawBitmap takes the default path as well.
  Context c = Recording(1000, 1000, false);
  Imager::DrawBitmap(c, b, {0, 0}, 6, {0, 0});
  EXPECT_NE(calls.find("works MaskBitmap"), std::string::npos) << calls;
}

TEST(RasterFastPaths, BitmapToDeviceHonoursScanModeAndReferencePoint) {
  Context c = Recording();
  // The six numbers logged are the two rows of the matrix from (s, f) to device: x = 0 s + 1 f +
  // 97 and y = -1 s + 0 f + 52.
  Imager::MaskBitmap(c, ImagerBackdoor::NewBitmap(8, 4), {2, 3}, 13, {100, 50});
  // x = position.x + (f - 3), y = position.y - (s - 2): device s = x, f = y.
  EXPECT_EQ(calls, "SetColor;works MaskBitmap 0 1 97 -1 0 52");
}

TEST(RasterFastPaths, StrokeEndsFollowTheWarnVariable) {
  struct Case {
    INT end;
    INT warn;
    INT expected;
  };
  // End 0 and the unknown end 15 behave alike: -1 reaches the works when warn is set, 0 when it is
  // not. Ends 1 and 2 pass through as they are.
  const Case cases[] = {{0, 1, -1}, {0, 0, 0}, {1, 1, 1}, {2, 0, 2}, {15, 0, 0}, {15, 1, -1}};
  for (const Case &k : cases) {
    Context c = Recording();
    Imager::SetStrokeEnd(c, k.end);
    Imager::SetStrokeJoint(c, 2);
    ImagerBackdoor::SetInt(c, ImagerBackdoor::warn, k.warn);
    Imager::SetStrokeWidth(c, 3);
    Imager::MaskStroke(c, [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                             ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      m({0, 0});
      l({10, 0});
    });
    // No second SetColor is expected, because the stroke already validated the colour and nothing
    // has changed since.
    Imager::MaskVector(c, {0, 0}, {5, 5});
    EXPECT_EQ(calls, "SetColor;works MaskStroke end " + std::to_string(k.expected) +
                       " joint 2;works MaskVector end " + std::to_string(k.expected))
        << k.end << " " << k.warn;
  }
}

TEST(RasterValidation, SetColorOncePerChangeAndNoImageStillValidates) {
  Context c = Recording(1000, 1000, true, true);
  Imager::MaskRectangleI(c, 0, 0, 5, 5);
  Imager::MaskRectangleI(c, 10, 0, 5, 5);
  // The second rectangle adds only its boxes: colour and priority are still valid.
  EXPECT_EQ(calls, "SetColor;SetPriority F;MaskBoxes [0,0,5,5] [0,0,5,5];MaskBoxes [10,0,15,5] [10,0,15,5]");
  calls.clear();
  Imager::SetGray(c, 0.5f);
  Imager::SetPriorityImportant(c, true);
  // These three masks draw nothing but still validate, so the colour and priority changes reach
  // the device, once each.
  Imager::SetNoImage(c, true);
  Imager::MaskRectangleI(c, 0, 0, 5, 5);
  Imager::MaskRectangle(c, {0, 0, 5, 5});
  Imager::MaskBitmap(c, ImagerBackdoor::NewBitmap(4, 4));
  EXPECT_EQ(calls, "SetColor;SetPriority T");
  calls.clear();
  // The operations that test noImage first do not validate.
  Imager::SetGray(c, 0.2f);
  Imager::MaskFill(c, [](ImagerPath::MoveToProc, ImagerPath::LineToProc, ImagerPath::CurveToProc,
                         ImagerPath::ConicToProc, ImagerPath::ArcToProc) {});
  Imager::MaskVector(c, {0, 0}, {1, 1});
  EXPECT_EQ(calls, "");
  Imager::SetNoImage(c, false);
  // The gray set while noImage was on is still pending, and this mask brings it up. The priority
  // did not change, so SetPriority is not repeated.
  Imager::MaskRectangleI(c, 1, 1, 1, 1);
  EXPECT_EQ(calls, "SetColor;MaskBoxes [1,1,2,2] [1,1,2,2]");
}

TEST(RasterValidation, DeviceClipBoxAndContainingBox) {
  Context c = Recording();
  // Validates the colour first, so that the log after the clip box changes holds nothing but the
  // boxes.
  Imager::MaskRectangleI(c, 0, 0, 100, 100);
  ImagerRaster::SetDeviceClipBox(c, {{10, 20}, {30, 40}});
  EXPECT_TRUE(SF::Eq(ImagerRaster::GetDeviceClipBox(c).max, {30, 40}));
  calls.clear();
  Imager::MaskRectangleI(c, 0, 0, 100, 100);
  EXPECT_EQ(calls, "MaskBoxes [10,20,30,40] [10,20,30,40]");
  const SFBox in = ImagerRaster::GetContainingBox(c, {15, 25});
  EXPECT_TRUE(SF::Eq(in.min, {10, 20}) && SF::Eq(in.max, {30, 40}));
  // A point outside the clip box is answered with an inverted box, min at the largest INT and max
  // at the smallest, which contains no point.
  const SFBox out = ImagerRaster::GetContainingBox(c, {5, 5});
  EXPECT_EQ(out.min.s, INT32_MAX);
  EXPECT_EQ(out.min.f, INT32_MAX);
  EXPECT_EQ(out.max.s, INT32_MIN);
  EXPECT_EQ(out.max.f, INT32_MIN);
}

TEST(RasterValidation, MaskPixelArgumentsAndEmptyArrays) {
  Context c = Recording();
  // Two layers make two samples per pixel. Bits and layers are varied separately so that each call
  // breaks just one of the two rules.
  auto pixelArray = [](INT bits, INT layers, INT s, INT f) {
    Imager::SampleMap m0 = ImagerSample::NewSampleMap({{0, 0}, {s, f}}, bits);
    Imager::SampleMap m1 = layers > 1 ? ImagerSample::NewSampleMap({{0, 0}, {s, f}}, bits) : nullptr;
    return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m0, m1), {{0, 0}, {s, f}}, 6, true);
  };
  std::string text;
  EXPECT_EQ(ctxtest::ErrorCode([&] { Imager::MaskPixel(c, pixelArray(1, 2, 4, 4)); }, &text), 74);
  EXPECT_EQ(text, "MaskPixel argument must have one sample per pixel.");
  EXPECT_EQ(ctxtest::ErrorCode([&] { Imager::MaskPixel(c, pixelArray(8, 1, 4, 4)); }, &text), 74);
  EXPECT_EQ(text, "MaskPixel argument must have one bit per sample.");
  // Both arguments were refused before validation, so the device has heard nothing yet.
  EXPECT_EQ(calls, "");
  // An array of no lines (a class of the test's own: sample maps need lines).
  ImagerPixelArray::PixelArrayClass empty = ImagerPixelArrayPrivate::NewClass(
      A("Empty"), [](Imager::PixelArray, INT) -> CARD { return 1; },
      [](Imager::PixelArray, INT, INT, INT) -> ImagerSample::Word { return 0; }, nullptr, nullptr, nullptr);
  // No lines means nothing to mask, but the colour is validated all the same.
  Imager::MaskPixel(c, ImagerPixelArrayPrivate::New(empty, nullptr, true, 1, 0, 10, T::Scale(1)));
  EXPECT_EQ(calls, "SetColor");
}

TEST(RasterCreate, ClientUnitsAreMetresUnlessPixelUnits) {
  DeviceClass k = RecordingClass(true);
  DeviceParm p = MakeDeviceParm(k, 3300, 2550, 13, VEC{300, 300}, 1, nullptr, nullptr, nullptr);
  Context metres = ImagerRaster::Create(ImagerRaster::CreateClass(A("M")), k, p, nullptr, false);
  Transformation t = ImagerRaster::Template()->GetTransformation(metres, Imager::CoordSys::client,
                                                                 Imager::CoordSys::view);
  // 300 pixels per inch over 0.0254 metres per inch is 11811.02 pixels per metre.
  EXPECT_NEAR(t->a, 11811.02, 0.01);
  EXPECT_NEAR(t->e, 11811.02, 0.01);
  EXPECT_EQ(t->b, 0);
  // A null class is allowed and leaves klass null, so the operation below is called through the
  // template instead of through the context.
  Context pixels = ImagerRaster::Create(nullptr, k, p, nullptr, true);
  EXPECT_EQ(pixels->klass, nullptr);
  Transformation u = ImagerRaster::Template()->GetTransformation(pixels, Imager::CoordSys::client,
                                                                 Imager::CoordSys::view);
  EXPECT_EQ(u->form, 3u);
  // Client (0, 0) is the bottom of the page under scan mode 13.
  const VEC d = T::Transform(pixels->state->clientToDevice, {10, 20});
  // The page has 3300 lines and y runs up while lines run down: 3300 - 20 = 3280. The f coordinate
  // is simply x.
  EXPECT_EQ(d.x, 3280);
  EXPECT_EQ(d.y, 10);
  EXPECT_EQ(ImagerRaster::CreateClass(A("Mine"))->type, A("Mine"));
  EXPECT_EQ(Imager::GetClass(metres), A("M"));
  // A negative size is the arithmetic fault.
  DeviceParm bad = MakeDeviceParm(k, -1, 10, 13, VEC{300, 300}, 1, nullptr, nullptr, nullptr);
  // The parameter record with the negative size is made without complaint; the fault comes from
  // Create.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault,
                          [&] { ImagerRaster::Create(nullptr, k, bad, nullptr, true); }));
}

TEST(RasterCreate, ScaleSnapAndTheSampledBlackAdjustment) {
  struct Case {
    REAL size;
    REAL expected;
  };
  // The answer is the factor that brings a size to a whole number, or 1 to leave it alone. The
  // tolerance is relative: 4.0003 is 0.0003 away from 4 but only 0.000075 of its size, so it snaps
  // at 0.0001, while 4.001 is 0.00025 off and does not. Sizes 0.5 and 0.4 are left alone.
  const Case cases[] = {{1.98f, 1.0f}, {2.00005f, 2.0f / 2.00005f}, {0.5f, 1.0f}, {0.4f, 1.0f},
                        {1.00002f, 1.0f / 1.00002f}, {3.0f, 1.0f}, {4.0003f, 4.0f / 4.0003f}, {4.001f, 1.0f}};
  for (const Case &k : cases) EXPECT_FLOAT_EQ(ImagerRaster::ScaleSnap(k.size, 1.0e-4f), k.expected) << k.size;
}

TEST(RasterInterchange, ContinuesOnTheSameDevice) {
  Context c = Recording();
  Imager::TranslateT(c, {7, 9});
  Imager::SetGray(c, 0.5f);
  Imager::Color gray = ImagerBackdoor::GetColor(c);
  ImagerDeviceInterchange::InterchangeState is = ImagerRaster::GetInterchangeState(c);
  ASSERT_NE(is, nullptr);
  Device d = ImagerRaster::GetDevice(c);
  EXPECT_EQ(is->device, d);
  Context n = ImagerRaster::ContextFromInterchangeState(is, nullptr);
  EXPECT_EQ(Imager::GetClass(n), A("RasterTemplate"));
  EXPECT_EQ(ImagerBackdoor::GetColor(n), gray);
  EXPECT_EQ(ImagerRaster::GetDevice(n), d);
  const VEC cp = ImagerBackdoor::GetCP(n);
  EXPECT_EQ(cp.x, 0);
  EXPECT_EQ(cp.y, 0);
  calls.clear();
  Imager::MaskRectangleI(n, 0, 0, 2, 2);
  // The translation (7, 9) came across with the state. SetColor is logged again because the new
  // context validates for itself, even on the same device.
  EXPECT_EQ(calls, "SetColor;MaskBoxes [7,9,9,11] [7,9,9,11]");
  // A context that is not a raster one is answered with null, not an error.
  EXPECT_EQ(ImagerRaster::GetInterchangeState(ctxtest::NewContext(ctxtest::StateClass())), nullptr);
}

// ---------------------------------------------------------------- streamed images

int streamed = 0;
void CountStream(Device, INT sSize, INT fSize, INT bps, INT spp, INT, Transformation, Transformation,
                 Imager::ColorOperator, List::LIST streams) {
  streamed++;
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(spp, 1);
  // One stream of sSize x fSize samples, line by line.
  IO::STREAM s = static_cast<IO::STREAM>(streams->first);
  // Asks for one byte more than the image holds, so a stream that runs too long fails the size
  // check as well as a short one.
  ROPE all = IO::GetRope(s, sSize * fSize + 1, false);
  EXPECT_EQ(Rope::Size(all), sSize * fSize);
  EXPECT_EQ(Rope::Fetch(all, 0), CHAR(0));
  EXPECT_EQ(static_cast<unsigned char>(Rope::Fetch(all, fSize + 3)), (1 * 7 + 3) % 256);
}

Imager::PixelArray Gray8(INT s, INT f) {
  Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {s, f}}, 8);
  for (INT i = 0; i < s; i++)
    for (INT j = 0; j < f; j++) ImagerSample::Put(m, {i, j}, (i * 7 + j) % 256);
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), {{0, 0}, {s, f}}, 6, true);
}

TEST(RasterStreamedImages, LargeSampledColourCoveringTheRectangleStreamsOnce) {
  // streamImage is shared by the whole process, so the standard procedure is kept and put back by
  // the cleanup however the test leaves.
  const ImagerRaster::StreamImageProc standard = ImagerRaster::streamImage;
  ImagerRaster::streamImage = &CountStream;
  ZM::Cleanup off([&] { ImagerRaster::streamImage = standard; });
  Imager::ColorOperator op = ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
  struct Case {
    INT s, f;
    Rectangle r;
    int streams;
  };
  // 127 lines do not stream although 127 x 1000 samples are far more than 128 x 128, so the total
  // count is not what decides. A rectangle 120 wide leaves part of the image uncovered and does
  // not stream; one starting at 0.2 still does.
  const Case cases[] = {
      {128, 128, {0, 0, 128, 128}, 1},
      {127, 1000, {0, 0, 127, 1000}, 0},
      {128, 128, {0, 0, 128, 120}, 0},
      {200, 300, {0.2f, 0, 200, 300}, 1},
  };
  for (const Case &k : cases) {
    Context c = Recording();
    Imager::SetSampledColor(c, Gray8(k.s, k.f), T::Scale(1), op);
    streamed = 0;
    Imager::MaskRectangle(c, k.r);
    EXPECT_EQ(streamed, k.streams) << k.s << " x " << k.f;
    if (k.streams == 1) {
      EXPECT_EQ(calls, "");  // the colour stays unvalidated
    }
    // The counter is not reset, so an unchanged count proves that this second mask streamed
    // nothing.
    Imager::MaskRectangle(c, k.r);
    EXPECT_EQ(streamed, k.streams) << "a second mask with the same colour streams no more";
  }
}

}  // namespace

namespace {

Transformation lastViewToDevice = nullptr;
// A device procedure has no place for a capture, so the transformation is passed to the test
// through a variable; the latest call wins.
void KeepViewToDevice(Device, REF, Transformation m) { lastViewToDevice = m; }

TEST(RasterValidation, SampledBlacksNearWholePixelsAreSnapped) {
  struct Case {
    const char *name;
    REAL scale, rotate;
    REAL expected;  // the scale handed to SetColor; 0: the state's own record
  };
  const Case cases[] = {
      {"1.98 kept", 1.98f, 0, 1.0f},
      {"2.00005 snapped", 2.00005f, 0, 2.0f / 2.00005f},
      {"3.0002 snapped", 3.0002f, 0, 3.0f / 3.0002f},
      {"0.5 never", 0.5f, 0, 1.0f},
      {"rotated never", 2.00005f, 30, 0},
  };
  for (const Case &k : cases) {
    DeviceClass klass = RecordingClass(false);
    klass->SetColor = ZM::ProcOf<&KeepViewToDevice>();
    DeviceParm p = MakeDeviceParm(klass, 100, 100, 6, VEC{72, 72}, 1, nullptr, nullptr, nullptr);
    Context c = ImagerRaster::Create(nullptr, klass, p, nullptr, true);
    // Created with a null class, the context needs the template before the Imager operations below
    // can be dispatched.
    c->klass = ImagerRaster::Template();
    Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {10, 10}}, 1);
    ImagerSample::Clear(m);
    Imager::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), {{0, 0}, {10, 10}}, 6, true);
    Transformation um = T::Scale(k.scale);
    if (k.rotate != 0) T::ApplyPostRotate(um, k.rotate);
    Imager::TranslateT(c, {20, 30});
    Imager::SetSampledBlack(c, pa, um, false);
    // What is drawn does not matter: the mask forces validation, and that calls SetColor with the
    // transformation under test.
    Imager::MaskRectangleI(c, 0, 0, 1, 1);
    ASSERT_NE(lastViewToDevice, nullptr);
    // For the rotated case the records themselves are compared, so even an equal copy would fail.
    if (k.expected == 0) {
      EXPECT_EQ(lastViewToDevice, c->state->viewToDevice) << k.name;
      continue;
    }
    // The factor is applied on top of the image's own scale: 2.00005 times 2/2.00005 makes each
    // sample exactly 2 pixels.
    EXPECT_FLOAT_EQ(lastViewToDevice->a, k.expected) << k.name;
    EXPECT_FLOAT_EQ(lastViewToDevice->e, k.expected) << k.name;
    // Scaled about the image origin, which stays where it was.
    const VEC o = T::Transform(lastViewToDevice, {20, 30});
    EXPECT_NEAR(o.x, 20, 1e-3) << k.name;
    EXPECT_NEAR(o.y, 30, 1e-3) << k.name;
  }
}

}  // namespace

// The pieces the tests share are made once however many processes ask for
// them at the same time (each first call makes atoms, under the atom table's
// monitor), and every process gets the same ones.
TEST(RasterTestSupport, EightProcessesGetTheSamePieces) {
  struct Got {
    WorksClass test, logging;
    ImagerTypeface::Typeface box;
  };
  PROCESS p[8];
  // All eight are started before any is joined; joining inside this loop would run them one after
  // another and the first calls would never overlap.
  for (PROCESS &q : p)
    q = ZM::Fork([] {
      Got *g = ZM::New<Got>();
      g->box = BoxTypeface();
      g->test = TestWorks();
      g->logging = LoggingWorks();
      return static_cast<REF>(g);
    });
  for (PROCESS q : p) {
    auto *g = static_cast<Got *>(ZM_Join(q));
    ASSERT_NE(g, nullptr);
    // These compare pointers, not contents: a second copy of a piece, however alike, counts as a
    // failure.
    EXPECT_EQ(g->box, BoxTypeface());
    EXPECT_EQ(g->test, TestWorks());
    EXPECT_EQ(g->logging, LoggingWorks());
  }
  EXPECT_EQ(BoxTypeface()->class_->flavor, A("box"));
}
