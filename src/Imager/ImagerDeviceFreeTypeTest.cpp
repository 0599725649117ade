// Filled and clipped outlines at 600 dpi through the standard works, against
// FreeType's one-bit outline renderer of the same outlines: stars by both
// rules, a circle and a rotated rectangle, clipped by two rectangles and an
// excluded circle.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <vector>

#include "Imager.h"
#include "ImagerDeviceTestSupport.h"
#include "ImagerRasterOneBit.h"

using namespace DeviceTest;
namespace T = ImagerTransformation;

namespace {

// Draws the same shapes through the library and through FreeType on a 1200 by 1200 page and
// compares them pixel by pixel. Render makes packed reference bitmaps of each shape, both clips
// and the hole; Compare combines them with boolean operations and adds the differences to a Tally.
// One test paints through a raster context, the other calls a test device's works directly under
// two flag settings. Both accept small differences along edges but none away from them. The packed
// rows need kSize to be a multiple of 8.
constexpr INT kSize = 1200;  // two inches at 600 dpi

// A shape in client points: contours of lines and cubics.
struct Seg {
  INT kind;  // 0 move, 1 line, 3 cubic
  // A move or line uses p[0] only; a cubic has its control points in p[0] and p[1] and its end in
  // p[2].
  VEC p[3];
};
struct Shape {
  std::vector<Seg> segs;
  BOOL oddWrap;
  // A Shape can itself be passed as a path procedure. It never closes a contour explicitly, so the
  // last side is left to the filling.
  void operator()(ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc curveTo, ImagerPath::ConicToProc, ImagerPath::ArcToProc) const {
    for (const Seg &s : segs) {
      if (s.kind == 0) moveTo(s.p[0]);
      else if (s.kind == 1) lineTo(s.p[0]);
      else curveTo(s.p[0], s.p[1], s.p[2]);
    }
  }
};

Shape Star(REAL cx, REAL cy, REAL r, BOOL oddWrap) {
  Shape s{{}, oddWrap};
  for (INT i = 0; i < 5; ++i) {
    // Steps of 144 degrees join every second tip, so the outline crosses itself and winds twice
    // round the middle. The nonzero rule fills that pentagon and the even-odd rule leaves it open,
    // which tells the two rules apart.
    const double a = (90.0 + 144.0 * i) * M_PI / 180.0;
    const VEC p{REAL(cx + r * std::cos(a)), REAL(cy + r * std::sin(a))};
    s.segs.push_back({i == 0 ? 0 : 1, {p, {0, 0}, {0, 0}}});
  }
  return s;
}

Shape Circle(REAL cx, REAL cy, REAL r) {
  // The usual control distance for a quarter circle as one cubic, 4/3 * (sqrt(2) - 1) times the
  // radius; for radius 14 it is about 7.73.
  const REAL k = 0.5522847f * r;
  Shape s{{}, false};
  s.segs.push_back({0, {{cx + r, cy}, {0, 0}, {0, 0}}});
  s.segs.push_back({3, {{cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}}});
  s.segs.push_back({3, {{cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy}}});
  s.segs.push_back({3, {{cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}}});
  s.segs.push_back({3, {{cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}}});
  return s;
}

Shape Box(REAL cx, REAL cy, REAL w, REAL h, REAL degrees) {
  Shape s{{}, false};
  const double a = degrees * M_PI / 180.0;
  const VEC corner[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  for (INT i = 0; i < 4; ++i) {
    const VEC c = corner[i];
    // Each corner is turned about the centre and then moved to (cx, cy).
    const VEC p{REAL(cx + c.x * std::cos(a) - c.y * std::sin(a)),
                REAL(cy + c.x * std::sin(a) + c.y * std::cos(a))};
    s.segs.push_back({i == 0 ? 0 : 1, {p, {0, 0}, {0, 0}}});
  }
  return s;
}

// FreeType's rendering of a shape under m (one-bit; grey at half coverage for
// even-odd shapes): device (s, f) is bitmap row s,
// column f (FreeType's y = kSize - s, x = f).
std::vector<uint8_t> Render(FT_Library lib, const Shape &shape, T::Transformation m) {
  std::vector<FT_Vector> pts;
  std::vector<char> tags;
  std::vector<short> ends;
  auto add = [&](VEC p, char tag) {
    const VEC d = T::Transform(m, p);
    // FreeType takes 26.6 fixed point with y upwards, so f becomes x and s is flipped. Device
    // point s = 600, f = 300 becomes x = 19200 and y = 38400.
    pts.push_back({FT_Pos(std::lround(double(d.y) * 64)), FT_Pos(std::lround((kSize - double(d.x)) * 64))});
    tags.push_back(tag);
  };
  for (const Seg &s : shape.segs) {
    // FreeType marks a contour by the index of its last point, known only when the next move
    // arrives; the final contour is closed after the loop.
    if (s.kind == 0 && !pts.empty()) ends.push_back(short(pts.size() - 1));
    if (s.kind == 3) {
      add(s.p[0], FT_CURVE_TAG_CUBIC);
      add(s.p[1], FT_CURVE_TAG_CUBIC);
      add(s.p[2], FT_CURVE_TAG_ON);
    } else {
      add(s.p[0], FT_CURVE_TAG_ON);
    }
  }
  ends.push_back(short(pts.size() - 1));
  FT_Outline o{};
  o.n_points = short(pts.size());
  o.n_contours = short(ends.size());
  // The outline borrows the vectors' storage, so it is filled in only once they have stopped
  // growing.
  o.points = pts.data();
  o.tags = tags.data();
  o.contours = ends.data();
  o.flags = shape.oddWrap ? FT_OUTLINE_EVEN_ODD_FILL : 0;
  std::vector<uint8_t> bits(size_t(kSize) * (kSize / 8));
  FT_Bitmap b{};
  b.rows = kSize;
  b.width = kSize;
  if (!shape.oddWrap) {
    // A positive pitch stores the top row first, which makes bitmap row 0 device line s = 0.
    b.pitch = kSize / 8;
    b.buffer = bits.data();
    b.pixel_mode = FT_PIXEL_MODE_MONO;
    b.num_grays = 2;
    EXPECT_EQ(FT_Outline_Get_Bitmap(lib, &o, &b), 0);
    return bits;
  }
  // The one-bit renderer ignores the even-odd flag: take the grey
  // renderer's pixels of at least half coverage.
  std::vector<uint8_t> gray(size_t(kSize) * kSize);
  b.pitch = kSize;
  b.buffer = gray.data();
  b.pixel_mode = FT_PIXEL_MODE_GRAY;
  b.num_grays = 256;
  EXPECT_EQ(FT_Outline_Get_Bitmap(lib, &o, &b), 0);
  // Rows have no padding in either bitmap, so one running index serves both: pixel 1201, row 1
  // column 1, is bit 0x40 of byte 150.
  for (size_t i = 0; i < gray.size(); ++i)
    if (gray[i] >= 128) bits[i / 8] |= uint8_t(0x80 >> (i % 8));
  return bits;
}

bool Bit(const std::vector<uint8_t> &b, INT s, INT f) {
  // The leftmost pixel is the high bit: s = 1, f = 10 reads byte 151 shifted right by 5. Both
  // coordinates must lie on the page.
  return (b[size_t(s) * (kSize / 8) + size_t(f / 8)] >> (7 - f % 8)) & 1;
}

ImagerBackdoor::Clipper Item(const Shape &s, BOOL exclude, ImagerBackdoor::Clipper rest) {
  ImagerBackdoor::Clipper c = ZM::New<ImagerBackdoor::ClipperItemRep>();
  // The outline stays in client points, as the transformation is given to Clip along with the
  // list.
  c->outline = ImagerPath::OutlineFromPath(s, s.oddWrap, nullptr);
  c->oddWrap = s.oddWrap;
  c->exclude = exclude;
  c->rest = rest;
  return c;
}

// Compares a painted page with FreeType's shape clipped by the two
// rectangles less the hole; answers pixels compared black, differing, and
// differing away from any edge.
struct Tally {
  // total counts the black pixels of the reference, not all pixels compared; far is a subset of
  // differing.
  INT total = 0, differing = 0, far = 0;
};
void Compare(SampleMap painted, const std::vector<uint8_t> &want, const std::vector<uint8_t> &c1,
             const std::vector<uint8_t> &c2, const std::vector<uint8_t> &h, Tally &t) {
  auto ref = [&](INT s, INT f) { return Bit(want, s, f) && Bit(c1, s, f) && Bit(c2, s, f) && !Bit(h, s, f); };
  for (INT s = 0; s < kSize; ++s)
    for (INT f = 0; f < kSize; ++f) {
      const bool r = ref(s, f);
      t.total += r;
      if (r == (ImagerSample::Get(painted, {s, f}) != 0)) continue;
      ++t.differing;
      // A difference counts as an edge pixel when some neighbour in the reference has the other
      // colour, so a border displaced by one pixel is tolerated.
      bool edge = false;
      for (INT ds = -1; ds <= 1 && !edge; ++ds)
        for (INT df = -1; df <= 1 && !edge; ++df) {
          const INT a = s + ds, b = f + df;
          // The range checks come first because Bit does not check its indices.
          if (a >= 0 && b >= 0 && a < kSize && b < kSize && ref(a, b) != r) edge = true;
        }
      if (!edge) ++t.far;
    }
}

TEST(DeviceAgainstFreeType, ThroughTheOneBitRasterContext) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  // 72 client points make 600 pixels, so the page is 144 points wide.
  const REAL k = 600.0f / 72.0f;
  // The context's device: s down from the top, f to the right.
  T::Transformation m = T::Create(0, -k, REAL(kSize), k, 0, 0);
  // Neither box contains the other: clip1 sets the lower y bound at 12.65, clip2 the remaining
  // three sides. Their fractional sizes keep the edges off whole client points.
  const Shape clip1 = Box(72, 72, 120.3f, 118.7f, 0), clip2 = Box(75, 68, 104.1f, 119.9f, 0);
  const Shape hole = Circle(72, 72, 14);
  const Shape shapes[] = {Star(40, 40, 32, false), Star(104, 40, 32, true), Circle(40, 104, 26),
                          Box(104, 104, 56, 22, 30)};
  std::vector<uint8_t> c1 = Render(lib, clip1, m), c2 = Render(lib, clip2, m), h = Render(lib, hole, m);
  SampleMap bitmap = ImagerSample::NewSampleMap({{0, 0}, {kSize, kSize}}, 1);
  Imager::Context c = ImagerRasterOneBit::Create(bitmap, {600, 600}, true, nullptr);
  Imager::ScaleT(c, k);
  Imager::Clip(c, clip1, false, false);
  Imager::Clip(c, clip2, false, false);
  Imager::Clip(c, hole, false, true);
  Tally t;
  for (const Shape &shape : shapes) {
    // Each shape is compared alone, so black left from the one before would count as a difference.
    ImagerSample::Clear(bitmap);
    Imager::MaskFill(c, shape, shape.oddWrap);
    Compare(bitmap, Render(lib, shape, m), c1, c2, h, t);
  }
  // Ensures that enough was painted for the two limits below to mean something.
  EXPECT_GT(t.total, 10000);
  EXPECT_EQ(t.far, 0);
  // At most one differing pixel per 50 black ones, or 2 percent.
  EXPECT_LE(t.differing * 50, t.total) << t.differing << " of " << t.total;
  FT_Done_FreeType(lib);
}

TEST(DeviceAgainstFreeType, ClippedFillsMatchWithinTheEdgePixels) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  // Here s simply follows x and f follows y, without the flip of the context's device.
  T::Transformation m = T::Scale(600.0f / 72.0f);
  const Shape clip1 = Box(72, 72, 120.3f, 118.7f, 0), clip2 = Box(75, 68, 104.1f, 119.9f, 0);
  const Shape hole = Circle(72, 72, 14);
  const Shape shapes[] = {Star(40, 40, 32, false), Star(104, 40, 32, true), Circle(40, 104, 26),
                          Box(104, 104, 56, 22, 30)};
  std::vector<uint8_t> c1 = Render(lib, clip1, m), c2 = Render(lib, clip2, m), h = Render(lib, hole, m);
  // The second setting lets the works hand over edges and unordered boxes where their other
  // conditions hold.
  for (uint8_t flags : {uint8_t(0), uint8_t(boxesAnyOrder | useMaskRegion)}) {
    Device d = Make(kSize, kSize, flags);
    DeviceClipper view{d->state->clipBox, ImagerManhattan::CreateFromBox(d->state->clipBox)};
    // The excluded hole rules out the shortcut for rectangles, so the mask is built by scan
    // conversion.
    d->works->Clip(d, &view, m, Item(clip1, false, Item(clip2, false, Item(hole, true, nullptr))));
    // A new tally for each setting keeps one from hiding the errors of the other.
    Tally t;
    for (const Shape &shape : shapes) {
      Reset();
      d->works->MaskFill(d, shape, shape.oddWrap, m);
      EXPECT_FALSE(misordered);
      Compare(page, Render(lib, shape, m), c1, c2, h, t);
    }
    EXPECT_GT(t.total, 10000);
    EXPECT_EQ(t.far, 0);
    EXPECT_LE(t.differing * 50, t.total) << t.differing << " of " << t.total;
  }
  FT_Done_FreeType(lib);
}

}  // namespace
