// The raster core, the ICF manager, fill, transformation, snapping and
// thickening on small hand-made fonts, and the core's answers to bad input.

#include <gtest/gtest.h>

#include <random>

#include "GQTestSupport.h"

namespace {

using GQTest::TestFont;
using ICFTest::Glyph;
using ICFTest::Seg;

// Most tests here share this fixture because the core keeps its allocator, blit procedures and Pi
// font in one process-wide object. SetUp installs them again before every test, so a test that
// replaces them, as PiFontFallback does, cannot pass its state on through a later SetUp.
class GQCore : public ::testing::Test {
 protected:
  void SetUp() override { GQTest::Init(); }
};

// A rectangle drawn counter-clockwise, with its normals.
Glyph Box(uint16_t code, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  Glyph g;
  g.code = code;
  // The escape is the right edge plus 50 units, so Box('A', 100, 0, 400, 700) escapes by 450.
  // ManagerQueries and BoxesWithoutRasters rely on that 450.
  g.escX = uint16_t(x1 + 50);
  g.xmin = x0, g.xmax = x1, g.ymin = y0, g.ymax = y1;
  // The contour starts at the lower left corner and its fourth line returns there, so the outline
  // is closed explicitly and carries a repeated corner point.
  ICFTest::AddContour(&g, x0, y0,
                      {Seg{2, {x1, y0}}, Seg{2, {x1, y1}}, Seg{2, {x0, y1}}, Seg{2, {x0, y0}}}, true);
  return g;
}

// The box is stored as xmin, xmax, ymin, ymax. The em size stays at the writer's default of 1000,
// so Scale(20, 1000) makes 50 units one pixel in the tests built on this font.
ICFTest::Font BaseFont() {
  ICFTest::Font f;
  f.bbox[0] = 0, f.bbox[1] = 1000, f.bbox[2] = -200, f.bbox[3] = 800;
  return f;
}

// The extremes start inverted, so the first point replaces all four. With no points at all, x1 -
// x0 stays at -2e9 and cannot pass for a width.
struct Outline {
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  int elements = 0;
  int repeats = 0;  // a point handed twice in a row
  double lx = 1e9, ly = 1e9;
};
// Sink for GetHintedMask that gathers the extent of the hinted outline in pixels. It answers 0
// throughout, since a non-zero answer would report a failure to the core.
int32_t Collect(void *data, const GQ::DeviceElement *e) {
  Outline *o = static_cast<Outline *>(data);
  o->elements++;
  // n is the number of coordinate pairs in use: one for a start or a line, three for a curve, none
  // for the other element types, whose pts must not be read.
  const int n = (e->type == 1 || e->type == 2) ? 1 : e->type == 3 ? 3 : 0;
  if (n) {
    // Only the element's first pair is compared with the previous end point. That end point is the
    // last pair, for a curve pts[4] and pts[5].
    if (e->pts[0] == o->lx && e->pts[1] == o->ly) o->repeats++;
    o->lx = e->pts[2 * n - 2], o->ly = e->pts[2 * n - 1];
  }
  // Control points of curves count too, so the extent is that of the control polygon and may
  // exceed the curve itself.
  for (int k = 0; k < n; k++) {
    o->x0 = std::min(o->x0, e->pts[2 * k]), o->x1 = std::max(o->x1, e->pts[2 * k]);
    o->y0 = std::min(o->y0, e->pts[2 * k + 1]), o->y1 = std::max(o->y1, e->pts[2 * k + 1]);
  }
  return 0;
}

// Returns the outline as it stands after thickening and snapping. The check is an EXPECT because a
// gtest ASSERT can be used only in functions that return void.
Outline Hinted(GQ::Context *ctx, uint32_t code) {
  Outline o;
  GQ::RasterInfo info{};
  info.code = code;
  EXPECT_EQ(0, GQ::GetHintedMask(ctx, &info, &Collect, &o));
  return o;
}

// ---- errors ----

TEST_F(GQCore, ZeroAndSingularMatrices) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 0, 400, 700));
  TestFont tf(ICFTest::Write(f));
  ASSERT_EQ(0, tf.created);
  GQ::RasterParams p = GQTest::Params();
  GQ::Context ctx{};
  GQ::Matrix zero{{0, 0, 0, 0, 0, 0}, 0, 0, 0, 0};
  // No linear element is zero here, yet the determinant is 0.02 * 0.02 - 0.04 * 0.01 = 0, so the
  // test must be on the determinant and not on the elements.
  GQ::Matrix singular{{0.02, 0.04, 0, 0.01, 0.02, 0}, 0, 0, 0, 0};
  EXPECT_EQ(GQ::kZeroMatrix, GQ::InitRasterize(&tf.font, &zero, &p, &ctx, 0));
  EXPECT_EQ(GQ::kZeroMatrix, GQ::InitRasterize(&tf.font, &singular, &p, &ctx, 0));
  // A context whose matrix is all zero answers the same from the other two.
  GQ::Matrix ok = GQTest::Scale(20, 1000);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &ok, &p, &ctx, 0));
  // The context is first set up properly and then loses nothing but its matrix, so the error of
  // the next two calls can come from the matrix alone.
  ctx.matrix = zero;
  EXPECT_EQ(GQ::kZeroMatrix, GQ::GetRasterSize(&ctx, 'A'));
  GQ::RasterInfo info{};
  uint32_t buf[64];
  info.code = 'A', info.raster = buf;
  EXPECT_EQ(GQ::kZeroMatrix, GQ::Rasterize(&ctx, &info, sizeof buf));
  // Off-diagonal values below 0.005 |det| count as zero: a tiny rotation is none.
  GQ::Matrix tiny = GQTest::Scale(20, 1000, 0.001);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &tiny, &p, &ctx, 0));
  // The rotation is a thousandth of a degree: the off-diagonal values are about 0.02 * 0.0000175 =
  // 3.5e-7, while the limit is 0.005 * 0.0004 = 2e-6. Both axes therefore get kind 1, and m[1] is
  // stored as exactly zero, not merely as a small number.
  EXPECT_EQ(1, ctx.matrix.xKind);
  EXPECT_EQ(1, ctx.matrix.yKind);
  EXPECT_EQ(0.0, ctx.matrix.m[1]);
}

TEST_F(GQCore, ShortBufferIsLeftUntouched) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 0, 400, 700));
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params(0);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  const int32_t size = GQ::GetRasterSize(&ctx, 'A');
  ASSERT_GT(size, 0);
  // Rasterize needs no more than the size answered.
  std::vector<uint8_t> buf(size_t(size), 0xA5);
  GQ::RasterInfo info{};
  info.code = 'A', info.raster = reinterpret_cast<uint32_t *>(buf.data());
  // GetRasterSize answers an upper bound. The first drawing tells the bytes really needed, which
  // the call below then undercuts by one.
  const int32_t needed = GQ::Rasterize(&ctx, &info, size);
  ASSERT_GT(needed, 0);
  ASSERT_LE(needed, size);
  std::fill(buf.begin(), buf.end(), 0xA5);
  // The size must be checked before the raster is cleared or drawn, otherwise some byte would lose
  // its 0xA5.
  EXPECT_EQ(GQ::kTooSmall, GQ::Rasterize(&ctx, &info, needed - 1));
  for (uint8_t b : buf) ASSERT_EQ(0xA5, b);
}

TEST_F(GQCore, HugeRasterIsRefused) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 0, 0, 1000, 1000));
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(200000, 1000);  // 200000 x 200000 pixels: past 2^31 bytes
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  // A line of 200000 pixels takes 6250 words or 25000 bytes, and 200000 rows of that make 5e9
  // bytes, past the largest int32_t. The size has to be computed in a wider type, or it would wrap
  // to a plausible number.
  EXPECT_EQ(GQ::kTooSmall, GQ::GetRasterSize(&ctx, 'A'));
  GQ::RasterInfo info{};
  // One word is enough as a raster, because the call has to refuse before it writes.
  uint32_t w;
  info.code = 'A', info.raster = &w;
  EXPECT_EQ(GQ::kTooSmall, GQ::Rasterize(&ctx, &info, 4));
}

TEST_F(GQCore, CompositeCycles) {
  ICFTest::Font f = BaseFont();
  Glyph a;
  a.code = 'A', a.composite = true, a.escX = 500;
  // A component is given as code, x and y offset, whole parts of the x and y scale, then their
  // fractions in 256ths. This one is 'B' in place and at full size, and 'B' leads back to 'A'.
  a.comps = {{'B', 0, 0, 1, 1, 0, 0}};
  Glyph b = a;
  b.code = 'B', b.comps = {{'A', 10, 0, 1, 1, 0, 0}};
  // This glyph refers to itself twice, so the nesting would branch at each level. The depth limit
  // kMaxCompositeDepth has to end it with kBadChar instead of exhausting the stack.
  Glyph self = a;
  self.code = 'S', self.comps = {{'S', 0, 0, 1, 1, 0, 0}, {'S', 5, 0, 1, 1, 0, 0}};
  f.glyphs = {a, b, self};
  TestFont tf(ICFTest::Write(f));
  ASSERT_EQ(0, tf.created);
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  for (uint32_t c : {'A', 'B', 'S'}) {
    EXPECT_EQ(GQ::kBadChar, GQ::GetRasterSize(&ctx, c)) << char(c);
    uint32_t buf[1024] = {};
    GQ::RasterInfo info{};
    info.code = c, info.raster = buf;
    EXPECT_EQ(GQ::kBadChar, GQ::Rasterize(&ctx, &info, sizeof buf)) << char(c);
  }
}

TEST_F(GQCore, BadFontsAtCreation) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 0, 400, 700));
  const std::vector<uint8_t> good = ICFTest::Write(f);
  struct Case {
    const char *name;
    size_t at;
    uint8_t value;
  };
  // Each case changes one byte of an image that is otherwise good. The value 13 is one more than
  // the 12 entries FontHints has room for in a zone list or a width list, so accepting it would
  // write past the array.
  const Case cases[] = {{"old version", 3, 'h'}, {"unread version", 3, 'j'}, {"not ICF", 0, 'X'},
                        {"13 zones", 113, 13}, {"13 widths", 281, 13}, {"directory past the end", 104, 0x70},
                        {"entry outside", 984, 0x7F}};
  for (const Case &c : cases) {
    std::vector<uint8_t> img = good;
    img[c.at] = c.value;
    TestFont tf(img);
    EXPECT_EQ(GQ::kBadFont, tf.created) << c.name;
  }
  TestFont old([&] {
    std::vector<uint8_t> img = good;
    img[3] = 'h';
    return img;
  }());
  // An old version is refused with kBadFont, yet the record is still marked as kind 1, which lets
  // a caller tell an outdated font from a damaged one.
  EXPECT_EQ(1, old.font.kind);
  // 900 bytes end before the directory, which begins at byte 980 in these images.
  std::vector<uint8_t> shortImg(good.begin(), good.begin() + 900);
  TestFont truncated(shortImg);
  EXPECT_EQ(GQ::kBadFont, truncated.created);
}

TEST_F(GQCore, DamagedFontsNeverCrash) {
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
                                 {'A', 'a', 'g', 'o', 'B', '%', '&', 'H', 'n', 'm'}, &desc));
  Glyph comp;
  comp.code = 0xE0, comp.composite = true, comp.escX = 600;
  comp.comps = {{'a', 0, 0, 1, 1, 0, 0}, {'o', 100, 600, 0, 0, 128, 128}};
  desc.glyphs.push_back(comp);
  const std::vector<uint8_t> good = ICFTest::Write(desc);
  // The fixed seed gives the same sequence of damage in each run, so a failing round can be
  // repeated with the same standard library.
  std::mt19937 rng(7);
  int negative = 0, ok = 0;
  for (int i = 0; i < 2000; i++) {
    std::vector<uint8_t> img = good;
    // The four kinds of damage take turns: one to three random bytes, up to 40 random bytes, up to
    // 40 single flipped bits, and an image cut at a random length, which may be 0.
    const int kind = i % 4;
    if (kind == 3) {
      img.resize(std::uniform_int_distribution<size_t>(0, img.size())(rng));
    } else {
      const int n = 1 + int(rng() % (kind == 0 ? 3 : 40));
      for (int k = 0; k < n; k++) {
        // Mostly the characters' records, sometimes the header and directory.
        const size_t lo = (rng() % 4 == 0) ? 0 : 980 + 8 * desc.glyphs.size();
        // With 11 glyphs the header and directory fill the first 980 + 8 * 11 = 1068 bytes. Three
        // times out of four the damage lies beyond them, since damage in front would mostly be
        // caught at creation and the outline code would hardly be reached.
        const size_t at = std::uniform_int_distribution<size_t>(lo, img.size() - 1)(rng);
        img[at] = kind == 2 ? uint8_t(img[at] ^ (1u << (rng() % 8))) : uint8_t(rng());
      }
    }
    TestFont tf(img);
    // A refusal is a valid outcome at each stage. The test asks that no input crashes, not that a
    // given input is rejected.
    if (tf.created < 0) {
      negative++;
      continue;
    }
    // The upright pass goes through snapping to edges and zones; the pass at 30 degrees leaves
    // neither axis on its own and takes the path for kind 0.
    for (int deg : {0, 30}) {
      GQ::Context ctx{};
      GQ::Matrix m = GQTest::Scale(40, 1000, deg);
      GQ::RasterParams p = GQTest::Params(deg ? GQ::kYHalfBox | GQ::kXHalfBox : 0);
      p.xThicken = p.yThicken = 0.5;
      if (GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0) < 0) {
        negative++;
        continue;
      }
      // The codes come from the undamaged description, so a glyph whose directory entry was hit
      // may be missing and count as negative.
      for (const Glyph &g : desc.glyphs) {
        GQTest::Raster r = GQTest::Draw(&ctx, g.code);
        (r.result < 0 ? negative : ok)++;
      }
    }
  }
  // Both outcomes must occur. If all images were refused, or none were, the loop would no longer
  // exercise the checks inside the core.
  EXPECT_GT(negative, 0);
  EXPECT_GT(ok, 0);
}

// Random transformations, thickenings (thinnings too) and flags on real
// glyphs: every glyph rasterizes into the size that GetRasterSize answered.
TEST_F(GQCore, RandomTransformsAndParameters) {
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1("/usr/share/fonts/type1/urw-base35/NimbusRoman-Italic.t1",
                                 {'A', 'g', 'W', '@', 'e', 'f', '&', 'l', 'm', 'H'}, &desc));
  TestFont tf(ICFTest::Write(desc));
  ASSERT_EQ(0, tf.created);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int ok = 0;
  for (int i = 0; i < 200; i++) {
    const double s = std::exp(u(rng) * 3.5) * 0.05;  // about 1.5 to 1600 pixels per em
    GQ::Matrix m{{s * u(rng), s * u(rng), 20 * u(rng), s * u(rng), s * u(rng), 20 * u(rng)}, 0, 0, 0, 0};
    // Every third matrix keeps the axes, every third swaps them by zeroing the diagonal, and the
    // rest are general, so all three axis kinds come up.
    if (i % 3 == 0) m.m[1] = m.m[3] = 0;
    if (i % 3 == 1) m.m[0] = m.m[4] = 0;
    // The mask covers exactly the six flag bits from kXHalfBox down to kNoThickening, and so any
    // combination of them can turn up.
    GQ::RasterParams p = GQTest::Params(uint32_t(rng()) & 0xFC000000u);
    p.xThicken = 3 * u(rng), p.yThicken = 3 * u(rng);
    // Limits below 1.0, negative ones included, are deliberate: the core raises them to 1.0.
    p.strokeLimit1 = 4 * u(rng), p.strokeLimit2 = 4 * u(rng);
    p.xEscRound = int32_t(rng() % 3), p.yEscRound = int32_t(rng() % 3);
    GQ::Context ctx{};
    // Random elements can give a matrix that is nearly singular or that overflows, so a refusal
    // here is skipped and not counted as a failure.
    if (GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0) != 0) continue;
    for (const Glyph &g : desc.glyphs) {
      const int32_t size = GQ::GetRasterSize(&ctx, g.code);
      // Rasters above 8 MiB are left out to keep the run short.
      if (size < 0 || size > (8 << 20)) continue;
      GQTest::Raster r = GQTest::Draw(&ctx, g.code);
      // The size answered covers the thickened and snapped raster.
      EXPECT_GT(r.result, 0) << char(g.code) << " case " << i;
      EXPECT_LE(r.result, r.size);
      ok += r.result > 0;
    }
  }
  // 200 matrices with 10 glyphs give at most 2000 drawings. The lower bound makes sure that the
  // two skips above do not quietly empty the test.
  EXPECT_GT(ok, 700);
}

// A font of another kind (not an ICF image) goes through the font's own
// procedures: description, metrics (an empty box is measured from the
// outline), hints through PutHints and the outline.  Here those procedures
// hand out an ICF font's glyphs, so both roads must give the same pixels.
GQ::Font *icfBehind = nullptr;
// Lambdas without captures are needed to fit the plain function pointers of the record, so they
// reach the real font through icfBehind, which must be set before any of these procedures runs.
// Procedures not assigned here stay null.
GQ::Font Generic() {
  GQ::Font g{};
  // Any kind but 0 keeps the core from reading the font as an ICF image, which matters because
  // data is null in this record.
  g.kind = 2;
  g.mask = [](GQ::Font *, uint32_t c, GQ::ElementSink sink, void *d) { return GQ::GetNewICFMask(icfBehind, c, sink, d); };
  g.charDesc = [](GQ::Font *, uint32_t c, GQ::CharDesc *out) {
    const int32_t r = GQ::GetNewICFCharDesc(icfBehind, c, out);
    out->hintGroups = 255;  // 255 means one group
    return r;
  };
  g.metrics = [](GQ::Font *, uint32_t c, GQ::CharMetrics *out, int32_t k) {
    const int32_t r = GQ::GetNewICFMetrics(icfBehind, c, out, k);
    // Equal xmin and xmax mean an empty box and force the core to run the outline once just to
    // measure it.
    out->xmin = out->xmax = 0;  // no box: measured from the outline
    return r;
  };
  g.fontHints = [](GQ::Font *, GQ::FontHints *h, int32_t size, int32_t *upem) {
    return GQ::GetNewICFFontHints(icfBehind, h, size, upem);
  };
  g.charHints = [](GQ::Font *, uint32_t c, GQ::HintsSink sink, void *d) {
    return GQ::GetNewICFCharHints(icfBehind, c, sink, d);
  };
  g.unitsPerEm = [](GQ::Font *, int32_t *out) { return GQ::GetNewICFUnitsPerEm(icfBehind, out); };
  return g;
}

TEST_F(GQCore, OtherFontKindsTakeTheGenericRoad) {
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
                                 {'A', 'g', 'H', 'm', 'o', '&', '@', 'i'}, &desc));
  TestFont tf(ICFTest::Write(desc));
  ASSERT_EQ(0, tf.created);
  icfBehind = &tf.font;
  GQ::Font generic = Generic();
  // The first round is rotated, with snapping and thickening off; the second is upright with both
  // on, so that hints delivered through the sink affect the pixels as well.
  for (uint32_t flags : {uint32_t(GQ::kNoSnapping | GQ::kNoThickening), 0u}) {
    GQ::Matrix m = GQTest::Scale(41.67, 1000, flags ? 30 : 0);
    GQ::RasterParams p = GQTest::Params(flags);
    p.xThicken = p.yThicken = flags ? 0 : 0.5;
    GQ::Context a{}, b{};
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &a, 0));
    ASSERT_EQ(0, GQ::InitRasterize(&generic, &m, &p, &b, 0));
    for (const Glyph &g : desc.glyphs) {
      const GQTest::Raster x = GQTest::Draw(&a, g.code), y = GQTest::Draw(&b, g.code);
      ASSERT_GT(x.result, 0);
      ASSERT_GT(y.result, 0) << char(g.code);
      EXPECT_EQ(x.pixels, y.pixels) << char(g.code) << " flags " << flags;
      EXPECT_EQ(x.info.escX, y.info.escX);
    }
  }
  EXPECT_EQ(GQ::kBadFont, GQ::GetRasterSize(nullptr, 'A'));
  // The font behind the pointer is a local of this test and ends with it.
  icfBehind = nullptr;
}

// ---- the ICF manager ----

TEST_F(GQCore, ManagerQueries) {
  ICFTest::Font f = BaseFont();
  f.altSets = 3;
  f.props = {"one", "two"};
  f.metricNames = {"m1", "m2", "m3"};
  Glyph a = Box('A', 100, 0, 400, 700);
  a.alt = {{501, 1}, {502, 2}, {503, 3}};
  Glyph c;
  c.code = 'C', c.composite = true, c.escX = 700;
  c.comps = {{'A', 10, 20, 1, 0, 128, 64}};
  f.glyphs = {a, c};
  TestFont tf(ICFTest::Write(f));
  ASSERT_EQ(0, tf.created);
  GQ::Font *font = &tf.font;
  int32_t n[2];
  ASSERT_EQ(0, GQ::GetNewICFNumFontProps(font, n));
  // The first count is the metric sets plus one, here 3 + 1, and the second the number of property
  // strings.
  EXPECT_EQ(4, n[0]);
  EXPECT_EQ(2, n[1]);
  GQ::CharMetrics cm;
  // Set 0 is the glyph's own metrics, 400 + 50 = 450. Sets 1 to 3 are the alternates, and a set
  // past the last one, here 4, falls back to the glyph's own instead of failing.
  for (auto [k, esc] : {std::pair{0, 450}, {1, 501}, {3, 503}, {4, 450}}) {
    ASSERT_EQ(0, GQ::GetNewICFMetrics(font, 'A', &cm, k));
    EXPECT_EQ(esc, cm.escX) << k;
  }
  GQ::FontHints h;
  int32_t upem = 0;
  // 275 is one byte below kFontHintsSize. The units per em are delivered all the same, so a caller
  // can ask for them with a record that is too small.
  EXPECT_EQ(GQ::kTooSmall, GQ::GetNewICFFontHints(font, &h, 275, &upem));
  EXPECT_EQ(1000, upem);
  GQ::FontProps props{};
  // Each string takes a fixed slot of 101 bytes, so the second begins at 101 and the third at 202.
  // The caller has to provide the whole array.
  char strings[2 * 101], names[3 * 101];
  props.strings = strings, props.metricNames = names;
  const int32_t counts[2] = {4, 2};
  ASSERT_EQ(0, GQ::GetNewICFFontProps(font, &props, counts));
  EXPECT_DOUBLE_EQ(0.001, props.matrix[0]);
  EXPECT_DOUBLE_EQ(0.001, props.matrix[4]);
  EXPECT_STREQ("two", strings + 101);
  EXPECT_STREQ("m3", names + 202);
  // The composite: only components, no segments or points.
  GQ::CharDesc d;
  ASSERT_EQ(0, GQ::GetNewICFCharDesc(font, 'C', &d));
  EXPECT_EQ(1, d.composite);
  EXPECT_EQ(0, d.segments);
  EXPECT_EQ(0, d.points);
  EXPECT_EQ(1, d.components);
  struct Seen {
    int types[8] = {};
    GQ::Component comp{};
  } seen;
  ASSERT_EQ(0, GQ::GetNewICFMask(font, 'C',
                                 [](GQ::Font *, const GQ::OutlineElement *e, void *data) {
                                   Seen *s = static_cast<Seen *>(data);
                                   s->types[e->type]++;
                                   // The component is copied because the element belongs to the
                                   // procedure that calls the sink.
                                   if (e->type == 4) s->comp = e->comp;
                                   return 0;
                                 },
                                 &seen));
  EXPECT_EQ(1, seen.types[4]);
  // The sum over these types is 1, so the component is the sole element among them; not even the
  // end element of type 6 follows it.
  EXPECT_EQ(1, seen.types[4] + seen.types[0] + seen.types[1] + seen.types[2] + seen.types[3] + seen.types[6]);
  // A scale is its whole part plus its fraction in 256ths: 1 + 128 / 256 = 1.5 for x and 0 + 64 /
  // 256 = 0.25 for y.
  EXPECT_DOUBLE_EQ(1.5, seen.comp.xScale);
  EXPECT_DOUBLE_EQ(0.25, seen.comp.yScale);
  EXPECT_EQ(GQ::kBadChar, GQ::GetNewICFCharDesc(font, 'Z', &d));
}

TEST_F(GQCore, SortedAndUnsortedDirectories) {
  for (bool sorted : {true, false}) {
    ICFTest::Font f = BaseFont();
    f.sorted = sorted;
    // Both rounds hold the same 34 codes, 40, 43 and so on to 139. The unsorted round lists them
    // from 139 down to 40, so 41 is missing from either one.
    for (uint16_t c = 40; c < 140; c += 3) f.glyphs.push_back(Box(sorted ? c : uint16_t(179 - c), 0, 0, 100, 100));
    TestFont tf(ICFTest::Write(f));
    ASSERT_EQ(0, tf.created);
    GQ::CharDesc d;
    for (const Glyph &g : f.glyphs) EXPECT_EQ(0, GQ::GetNewICFCharDesc(&tf.font, g.code, &d)) << g.code;
    EXPECT_EQ(GQ::kBadChar, GQ::GetNewICFCharDesc(&tf.font, 41, &d));
  }
}

// The last character found is not searched again: in a directory marked
// sorted that is not, binary search misses codes that the cache still finds.
TEST_F(GQCore, LastFoundIsNotSearched) {
  ICFTest::Font f = BaseFont();
  f.sorted = false;
  for (uint16_t c : {90, 10, 50, 30, 70}) f.glyphs.push_back(Box(c, 0, 0, 100, 100));
  std::vector<uint8_t> img = ICFTest::Write(f);
  // This byte marks the directory as sorted, although its codes stand in the order 90, 10, 50, 30,
  // 70.
  img[966] = 1;
  TestFont tf(img);
  ASSERT_EQ(0, tf.created);
  GQ::CharDesc d;
  EXPECT_EQ(0, GQ::GetNewICFCharDesc(&tf.font, 90, &d));  // the first entry: the cache at creation
  EXPECT_EQ(0, GQ::GetNewICFCharDesc(&tf.font, 50, &d));  // the middle: found by halving
  EXPECT_EQ(0, GQ::GetNewICFCharDesc(&tf.font, 50, &d));
  // The search starts at 50 in the middle and looks for the larger 90 to the right, among 30 and
  // 70, while it stands first. It was found before only because it was the remembered entry, and
  // finding 50 replaced that.
  EXPECT_EQ(GQ::kBadChar, GQ::GetNewICFCharDesc(&tf.font, 90, &d));  // the cache moved on
  EXPECT_EQ(GQ::kBadChar, GQ::GetNewICFCharDesc(&tf.font, 10, &d));
}

TEST_F(GQCore, FillAndHoles) {
  uint32_t w[8] = {};
  GQ::RasterInfo info{};
  info.raster = w, info.wordsPerLine = 1, info.rows = 8;
  const uint32_t bit = __builtin_bswap32(0x00010000u);
  // Two transitions in the same column: filling runs down the rows and switches at each one, so
  // rows 2, 3 and 4 are set and row 5 ends the span. The last row only ever closes spans, which is
  // why rows drops from 8 to 7.
  w[2] = w[5] = bit;
  GQ::GQFill(&info);
  EXPECT_EQ(7, info.rows);
  for (int r = 0; r < 8; r++) EXPECT_EQ(r >= 2 && r <= 4 ? bit : 0u, w[r]) << r;
  // Holes: a clear pixel with four set neighbours; rows 2 and 3 of five only,
  // and never the first or last pixel of a word.
  const uint32_t full = __builtin_bswap32(0xFFFFFFFFu);
  const uint32_t h1 = __builtin_bswap32(0xFFEFFFFFu), h2 = __builtin_bswap32(0xFFFEFFFFu),
                 h3 = __builtin_bswap32(0x7FFFFFFFu), h4 = __builtin_bswap32(0xFFFFFEFFu);
  // Each hole is in another column, so its four neighbours do not overlap with another hole. The
  // one in row 2 is filled; those in rows 1 and 4 lie outside the rows treated, and the one in row
  // 3 is the first pixel of its word.
  uint32_t h[5] = {full, h1, h2, h3, h4};
  info.raster = h, info.rows = 5;
  GQ::FillOnePixelHoles(&info);
  EXPECT_EQ(h1, h[1]);
  EXPECT_EQ(full, h[2]);
  EXPECT_EQ(h3, h[3]);
  EXPECT_EQ(h4, h[4]);
}

TEST_F(GQCore, BitbltClipsToTheDestination) {
  // A 2-word source ORed at a negative and at a ragged offset into a 2-word
  // destination of 3 rows: nothing lands outside a line or the raster.
  uint32_t src[2 * 2], dst[2 * 4];
  for (uint32_t &v : src) v = 0xFFFFFFFFu;
  // The offsets of -40 and 40 shift by more than a 32-bit word, and 63 leaves a single column
  // inside, so whole-word and partial-word shifts are both covered.
  for (int16_t x : {-5, -40, 13, 40, 63}) {
    for (uint32_t &v : dst) v = 0;
    // Widths count 16-bit units, so 4 stands for 64 pixels. With a row offset of 1 the two source
    // rows land in rows 1 and 2, words 2 to 5; the fourth row of dst is not part of the record and
    // serves as a guard.
    GQ::BltRecord r{src, dst, 4, 2, 4, 3, nullptr, x, 1};
    EXPECT_EQ(0, GQ::bitblt(0, &r));
    EXPECT_EQ(0u, dst[0]) << x;
    EXPECT_EQ(0u, dst[1]) << x;
    EXPECT_EQ(0u, dst[6]) << x;  // the row past the destination
    EXPECT_EQ(0u, dst[7]) << x;
    int ones = 0;
    for (int i = 2; i < 6; i++) ones += __builtin_popcount(dst[i]);
    // Each row keeps 64 - |x| pixels: 59 for x = -5, which makes 118 in two rows, and 1 for x =
    // 63, which makes 2.
    EXPECT_EQ(2 * std::max(0, std::min(64, 64 - std::abs(int(x))) ), ones) << x;
  }
}

// ---- rasterizing ----

TEST_F(GQCore, EmptyCharacter) {
  ICFTest::Font f = BaseFont();
  Glyph space;
  space.code = ' ', space.escX = 250;
  f.glyphs.push_back(space);
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  p.xEscRound = 1;
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  EXPECT_EQ(0, GQ::GetRasterSize(&ctx, ' '));
  GQ::RasterInfo info{};
  info.code = ' ';
  // The raster pointer is null and the size 0. An empty character must succeed without touching
  // either and still deliver its escape.
  EXPECT_EQ(0, GQ::Rasterize(&ctx, &info, 0));
  EXPECT_EQ(5 * 256, info.escX);  // 250 units at 20/1000, rounded
  EXPECT_EQ(0, info.rows);
  EXPECT_EQ(0, info.width);
}

TEST_F(GQCore, CompositesAreTheirComponents) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('a', 100, 0, 300, 300));
  f.glyphs.push_back(Box('b', 0, 0, 100, 100));
  Glyph one;
  one.code = 'O', one.composite = true, one.escX = 500;
  one.comps = {{'a', 200, 0, 1, 1, 0, 0}};
  Glyph two = one;
  two.code = 'T', two.comps = {{'a', 0, 0, 1, 1, 0, 0}, {'b', 500, 500, 1, 1, 0, 0}};
  f.glyphs.push_back(one);
  f.glyphs.push_back(two);
  f.glyphs.push_back(Box('u', 100, 0, 300, 300));  // 'T' drawn by hand
  f.glyphs.back().code = 'U';
  TestFont tf(ICFTest::Write(f));
  ASSERT_EQ(0, tf.created);
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  const GQTest::Raster a = GQTest::Draw(&ctx, 'a'), b = GQTest::Draw(&ctx, 'b');
  const GQTest::Raster o = GQTest::Draw(&ctx, 'O'), t = GQTest::Draw(&ctx, 'T');
  ASSERT_GT(o.result, 0);
  ASSERT_GT(t.result, 0);
  GQTest::Pixels shifted;
  // An offset of 200 units is exactly 4 pixels at this scale. Offsets of whole pixels are needed
  // here, since any other would change the sampling and the sets would differ.
  for (auto [x, y] : a.pixels) shifted.insert({x + 4, y});
  EXPECT_EQ(shifted, o.pixels);
  GQTest::Pixels both = a.pixels;
  for (auto [x, y] : b.pixels) both.insert({x + 10, y + 10});
  EXPECT_EQ(both, t.pixels);
  EXPECT_EQ(500 * 256 / 50, t.info.escX);
  // An empty stored box is computed from the components and written back.
  GQ::ICFLookup l;
  ASSERT_EQ(0, GQ::FindChar(&tf.font, 'T', &l));
  // The record holds xmin, xmax, ymin and ymax as 16-bit values from offset 8. The box is the
  // union of 'a' at 100..300 by 0..300 and 'b' moved to 500..600 on both axes. Drawing thus
  // changes the font image in place.
  EXPECT_EQ(100, GQ::ICF16(&tf.font, l.data + 8));
  EXPECT_EQ(600, GQ::ICF16(&tf.font, l.data + 10));
  EXPECT_EQ(0, GQ::ICF16(&tf.font, l.data + 12));
  EXPECT_EQ(600, GQ::ICF16(&tf.font, l.data + 14));
}

// ---- snapping ----

struct StemCase {
  const char *name;
  int16_t width;   // font units; 20 pixels per em: 50 units a pixel
  uint32_t flags;
  double strokeLimit;
  double pixels;   // hinted width
};

TEST_F(GQCore, StemWidths) {
  // At 50 units a pixel, 70 units are 1.4 pixels and round to 1, or to 1.5 when half pixels are
  // allowed; 80 units are 1.6 and round to 2. The stroke limit acts as a lower bound on the
  // result, so 0.4 becomes 1 and 1.4 becomes 3.
  const StemCase cases[] = {
      {"1.4 px", 70, 0, 1, 1.0},
      {"1.6 px", 80, 0, 1, 2.0},
      {"1.4 px half", 70, GQ::kXHalfThicken, 1, 1.5},
      {"0.4 px raised to the minimum", 20, 0, 1, 1.0},
      {"1.4 px, minimum 3", 70, 0, 3, 3.0},
  };
  for (const StemCase &c : cases) {
    ICFTest::Font f = BaseFont();
    // The left edge at 113 units is 2.26 pixels, deliberately off the grid, so that the check for
    // a whole pixel below depends on snapping.
    Glyph g = Box('I', 113, 0, int16_t(113 + c.width), 700);
    // A y edge is a vertical stem, given by its x position and its width.
    g.yEdges = {{113, uint16_t(c.width)}};
    f.glyphs.push_back(g);
    TestFont tf(ICFTest::Write(f));
    GQ::Context ctx{};
    GQ::Matrix m = GQTest::Scale(20, 1000);
    // Thickening is switched off so that the measured width comes from snapping alone.
    GQ::RasterParams p = GQTest::Params(c.flags | GQ::kNoThickening);
    p.strokeLimit1 = c.strokeLimit;
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
    const Outline o = Hinted(&ctx, 'I');
    // Points between the edges move through the 8.8 slope: within 1/256.
    EXPECT_NEAR(c.pixels, o.x1 - o.x0, 1.0 / 128) << c.name;
    // The left edge lands on a pixel.
    EXPECT_DOUBLE_EQ(std::floor(o.x0), o.x0) << c.name;
  }
}

TEST_F(GQCore, NominalStrokeAndStandardWidths) {
  ICFTest::Font f = BaseFont();
  f.stems1[0] = 74;  // glyph class 2: vertical stems of 74 units, 1.48 px
  Glyph a = Box('A', 113, 0, 113 + 66, 700), b = Box('B', 113, 0, 113 + 68, 700);
  a.yEdges = {{113, 66}}, b.yEdges = {{113, 68}};
  // The glyph class selects the nominal stroke. Class 2 takes stems1[0], while 'C' keeps class 0,
  // which has none and is marked by 999999.
  a.glyphClass = b.glyphClass = 2;
  Glyph c = Box('C', 113, 0, 113 + 76, 700);  // class 0: the standard width 80 is taken
  c.yEdges = {{113, 76}};
  f.stdV = {80};
  f.glyphs = {a, b, c};
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params(GQ::kNoThickening);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  EXPECT_EQ(256, ctx.nominal[2][0]);  // 1.48 px rounded
  EXPECT_EQ(999999, ctx.nominal[0][0]);
  // 1.32 and 1.36 px both lie within 0.375 px of the nominal stroke.
  EXPECT_NEAR(1.0, Hinted(&ctx, 'A').x1 - Hinted(&ctx, 'A').x0, 1.0 / 128);
  EXPECT_NEAR(1.0, Hinted(&ctx, 'B').x1 - Hinted(&ctx, 'B').x0, 1.0 / 128);
  // 1.52 px becomes the standard 1.6 px, rounded to 2.
  EXPECT_NEAR(2.0, Hinted(&ctx, 'C').x1 - Hinted(&ctx, 'C').x0, 1.0 / 128);
}

TEST_F(GQCore, PointsOutsideTheEdgesMoveWithTheOutermost) {
  ICFTest::Font f = BaseFont();
  // Outline from 100 to 330, one stem edge pair at 130..200 (1.4 px at 20 ppem).
  Glyph g = Box('I', 100, 0, 330, 700);
  // The pair lies inside the outline, so the corners at 100 and 330 are beyond the first and the
  // last edge. There is no second edge to interpolate with, and each corner takes over the shift
  // of the edge nearest to it.
  g.yEdges = {{130, 70}};
  f.glyphs.push_back(g);
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params(GQ::kNoThickening);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  const Outline o = Hinted(&ctx, 'I');
  // Lower edge 2.6 px -> 3 (+0.4), upper 4.0 px -> 4 (1 px wide, 0): the
  // outline's left point moves +0.4, its right point 0.
  EXPECT_NEAR(2.0 + 0.4, o.x0, 1.0 / 256);
  EXPECT_NEAR(6.6, o.x1, 1.0 / 256);
}

TEST_F(GQCore, StemTriplesGetEqualGaps) {
  ICFTest::Font f = BaseFont();
  Glyph g;
  g.code = 'm', g.escX = 800;
  // Three stems of 1.2 px with gaps of 2.3 and 2.7 px (20 ppem: 50 units a pixel).
  const int16_t x[3] = {100, 275, 470};
  for (int16_t x0 : x) {
    Glyph b = Box('m', x0, 0, int16_t(x0 + 60), 500);
    // Segments and normals are appended together and in the same order, because the normals belong
    // to the points by position.
    g.segs.insert(g.segs.end(), b.segs.begin(), b.segs.end());
    g.normals.insert(g.normals.end(), b.normals.begin(), b.normals.end());
    // Bit 0x4000 of the width word marks the stem as part of a triple; the low bits still hold the
    // width of 60 units.
    g.yEdges.push_back({x0, uint16_t(0x4000 | 60)});
  }
  // The box has to span all three stems, up to 470 + 60 = 530, since it is stored with the glyph
  // and not computed by this loop.
  g.xmin = 100, g.xmax = 530, g.ymin = 0, g.ymax = 500;
  f.glyphs.push_back(g);
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params(GQ::kNoThickening);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  GQTest::Raster r = GQTest::Draw(&ctx, 'm');
  ASSERT_GT(r.result, 0);
  std::vector<int> starts, ends;
  const int y = r.info.ymin + 4;
  // The loop goes one column past the raster so that a stem touching the last column still gets
  // its end recorded.
  for (int x = r.info.xmin; x <= r.info.xmin + r.info.width; x++) {
    const bool on = r.pixels.count({x, y}), before = r.pixels.count({x - 1, y});
    if (on && !before) starts.push_back(x);
    if (!on && before) ends.push_back(x);
  }
  ASSERT_EQ(3u, starts.size());
  // Rounded one by one, gaps of 2.3 and 2.7 pixels would become 2 and 3. Equality shows that the
  // middle stem was placed between its neighbours.
  EXPECT_EQ(starts[1] - ends[0], starts[2] - ends[1]);
}

TEST_F(GQCore, GlyphClass4AndLargeCharactersAreNotSnapped) {
  for (auto [cls, ppem] : {std::pair{4, 20.0}, {0, 400.0}}) {
    ICFTest::Font f = BaseFont();
    Glyph g = Box('I', 113, 0, 113 + 70, 700);
    g.yEdges = {{113, 70}};
    g.glyphClass = uint8_t(cls);
    f.glyphs.push_back(g);
    TestFont tf(ICFTest::Write(f));
    GQ::Context ctx{};
    GQ::Matrix m = GQTest::Scale(ppem, 1000);
    GQ::RasterParams p = GQTest::Params(GQ::kNoThickening);
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
    const Outline o = Hinted(&ctx, 'I');
    // The widths stay at 70 * 20 / 1000 = 1.4 pixels for glyph class 4 and 70 * 400 / 1000 = 28
    // pixels for the large size.
    EXPECT_NEAR(70 * ppem / 1000, o.x1 - o.x0, 1.0 / 128) << cls;
  }
}

TEST_F(GQCore, StemNearAZoneReplacesIt) {
  ICFTest::Font f = BaseFont();
  f.zones[0] = {0, 500};
  f.zones[1] = {-10, 510};
  // A horizontal stem whose lower edge lies in the baseline zone.
  Glyph g = Box('-', 0, -4, 400, 70);
  // The stem runs from -4 to 70 units. Its lower edge lies between the overshoot at -10 and the
  // zone at 0, so it is drawn to the baseline and lands on 0.0 rather than -0.08, and its 1.48
  // pixels round to 1.
  g.xEdges = {{-4, 74}};
  f.glyphs.push_back(g);
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params(GQ::kNoThickening);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  ASSERT_EQ(2, ctx.fontEdges[2].count);
  EXPECT_EQ(0xC0000000u, ctx.fontEdges[2].kind[0]);
  EXPECT_EQ(0x40000000u, ctx.fontEdges[2].kind[1]);
  const Outline o = Hinted(&ctx, '-');
  EXPECT_DOUBLE_EQ(0.0, o.y0);
  EXPECT_NEAR(1.0, o.y1 - o.y0, 1.0 / 128);
}

TEST_F(GQCore, ZonesUnderRotationAndFlip) {
  ICFTest::Font f = BaseFont();
  f.zones[0] = {0, 500};
  f.zones[1] = {-10, 510};
  f.glyphs.push_back(Box('A', 0, 0, 100, 100));
  TestFont tf(ICFTest::Write(f));
  GQ::RasterParams p = GQTest::Params();
  GQ::Context ctx{};
  GQ::Matrix rot = GQTest::Scale(20, 1000, 90);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &rot, &p, &ctx, 0));
  EXPECT_EQ(2, ctx.matrix.xKind);
  // Turned by 90 degrees, the zones of the font's y axis become positions on device x, so they
  // move to table 1 and table 2 is empty.
  EXPECT_EQ(2, ctx.fontEdges[1].count);
  EXPECT_EQ(0, ctx.fontEdges[2].count);
  GQ::Matrix skew{{0.02, 0.005, 0, 0.004, 0.02, 0}, 0, 0, 0, 0};
  // The same context is set up again on purpose: the two zones left in table 1 by the rotation
  // must be cleared when neither axis maps onto one device axis.
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &skew, &p, &ctx, 0));
  EXPECT_EQ(0, ctx.fontEdges[1].count);
  EXPECT_EQ(0, ctx.fontEdges[2].count);
  GQ::Matrix flip{{0.02, 0, 0, 0, -0.02, 0}, 0, 0, 0, 0};
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &flip, &p, &ctx, 0));
  // A mirrored y axis exchanges lower and upper edges, so the two kind words appear in the
  // opposite order from StemNearAZoneReplacesIt.
  EXPECT_EQ(0x40000000u, ctx.fontEdges[2].kind[0]);
  EXPECT_EQ(0xC0000000u, ctx.fontEdges[2].kind[1]);
}

TEST_F(GQCore, StepRefusesUnknownTypes) {
  GQ::Scratch s{};
  // A start segment followed by type 5, which is in the element list but is not something Step can
  // draw. One point is enough, as only the start uses one.
  int32_t seg[2] = {1, 5};
  GQ::Point pt[1] = {{GQ::kBias + 256 * 3, GQ::kBias + 256 * 3, 0, 0, 0, 0, -1}};
  s.seg = seg, s.nSeg = 2, s.pts = pt, s.nPts = 1;
  uint32_t raster[16] = {};
  GQ::RasterInfo info{};
  info.raster = raster, info.wordsPerLine = 1, info.rows = 16;
  GQ::RasterParams p = GQTest::Params();
  EXPECT_EQ(GQ::kStepBadType, GQ::Step(&s, &info, &p, 0));
}

// ---- thickening ----

TEST_F(GQCore, Thickening) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 100, 400, 700));
  TestFont tf(ICFTest::Write(f));
  GQ::Matrix m = GQTest::Scale(20, 1000);
  {  // no thickening, no threshold: unchanged
    GQ::Context ctx{};
    GQ::RasterParams p = GQTest::Params(GQ::kNoSnapping);
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
    const Outline o = Hinted(&ctx, 'A');
    EXPECT_DOUBLE_EQ(2.0, o.x0);
    EXPECT_DOUBLE_EQ(8.0, o.x1);
    EXPECT_DOUBLE_EQ(2.0, o.y0);
    EXPECT_DOUBLE_EQ(14.0, o.y1);
  }
  {  // one pixel each way: the bottom stays, the top moves a pixel, the sides half a pixel each
    GQ::Context ctx{};
    GQ::RasterParams p = GQTest::Params(GQ::kNoSnapping);
    p.xThicken = p.yThicken = 1.0;
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
    // One pixel of thickening is split into half a pixel on each side, 128 in 24.8.
    EXPECT_EQ(128, ctx.halfThick[0][0]);
    const Outline o = Hinted(&ctx, 'A');
    EXPECT_NEAR(2.0, o.y0, 1.0 / 128);
    EXPECT_NEAR(15.0, o.y1, 1.0 / 128);
    EXPECT_NEAR(1.5, o.x0, 1.0 / 128);
    EXPECT_NEAR(8.5, o.x1, 1.0 / 128);
    // Corners carry duplicate points; the device outline hands none of them twice.
    EXPECT_EQ(0, o.repeats);
  }
  {  // a dropout threshold of 30 units at 0.04 px per unit, minimum 2 px, 0.5 px asked: 0.8 px
    ICFTest::Font g = f;
    g.hint4 = 30;
    TestFont tg(ICFTest::Write(g));
    GQ::Context ctx{};
    GQ::Matrix m4 = GQTest::Scale(40, 1000);
    GQ::RasterParams p = GQTest::Params(GQ::kNoSnapping);
    p.xThicken = p.yThicken = 0.5;
    p.strokeLimit1 = p.strokeLimit2 = 2.0;
    ASSERT_EQ(0, GQ::InitRasterize(&tg.font, &m4, &p, &ctx, 0));
    // The threshold is 30 * 0.04 = 1.2 pixels, which falls short of the minimum of 2 by 0.8. That
    // exceeds the 0.5 asked for and wins. Half of it is 102.4 in 24.8, hence the tolerance of 1
    // for the stored integer.
    EXPECT_NEAR(0.8 * 256 / 2, ctx.halfThick[0][0], 1);
    EXPECT_NEAR(0.8 * 256 / 2, ctx.halfThick[0][1], 1);
  }
}

TEST_F(GQCore, CompareXforms) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 0, 0, 100, 100));
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  EXPECT_EQ(1, GQ::CompareXforms(&ctx, &m));
  GQ::Matrix n = m;
  // The change is 0.02 * 0.00001 = 2e-7, below the limit of 0.005 * 0.0004 = 2e-6. The later
  // factor of 1.01 changes the element by 2e-4, far above it.
  n.m[0] *= 1.00001;  // the tolerance is 0.005 |det|
  EXPECT_EQ(1, GQ::CompareXforms(&ctx, &n));
  n.m[0] *= 1.01;
  EXPECT_EQ(0, GQ::CompareXforms(&ctx, &n));
  n = m;
  n.m[2] = 0.5;
  EXPECT_EQ(0, GQ::CompareXforms(&ctx, &n));
}

// A character missing from the font comes from the process-wide Pi font,
// scaled by the ratio of their units per em.
TEST_F(GQCore, PiFontFallback) {
  ICFTest::Font pi = BaseFont();
  pi.upem = 2000;
  // With 2000 units per em against 1000, these coordinates are halved on the way in and give
  // 100..400 by 0..700, the box of 'Q'.
  pi.glyphs.push_back(Box('P', 200, 0, 800, 1400));
  TestFont pf(ICFTest::Write(pi));
  ASSERT_EQ(0, pf.created);
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 0, 400, 700));
  f.glyphs.push_back(Box('Q', 100, 0, 400, 700));  // drawn by hand: what 'P' must look like
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  EXPECT_EQ(GQ::kBadChar, GQ::GetRasterSize(&ctx, 'P'));
  // This replaces the whole process-wide state, allocator included, only to install the Pi font.
  GQ::GQ_Init(&pf.font, &GQ::bitblt, &GQ::bitblt, [](size_t n) { return std::malloc(n); },
              [](void *q) { std::free(q); });
  const GQTest::Raster r = GQTest::Draw(&ctx, 'P');
  const GQTest::Raster q = GQTest::Draw(&ctx, 'Q');
  // The usual state is restored before the first ASSERT, because a failing ASSERT returns at once
  // and would leave the core pointing at a font that is being destroyed.
  GQTest::Init();
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(q.pixels, r.pixels);
  EXPECT_EQ(GQ::kBadChar, GQ::GetRasterSize(&ctx, 'Z'));
}

TEST_F(GQCore, BoxesWithoutRasters) {
  ICFTest::Font f = BaseFont();
  f.glyphs.push_back(Box('A', 100, 0, 400, 700));
  TestFont tf(ICFTest::Write(f));
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(20, 1000);
  GQ::RasterParams p = GQTest::Params();
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  const GQTest::Raster r = GQTest::Draw(&ctx, 'A');
  ASSERT_GT(r.result, 0);
  GQ::RasterInfo box{};
  box.code = 'A';
  ASSERT_EQ(0, GQ::GetXformedMetrics(&ctx, &box));
  EXPECT_EQ(r.info.xmin, box.xmin);
  EXPECT_EQ(r.info.ymin, box.ymin);
  EXPECT_EQ(r.info.rows, box.rows);
  EXPECT_EQ(r.info.width, box.width);
  EXPECT_EQ(r.info.escX, box.escX);
  // The box of a character too large for a raster: corners 2..8 x 0..14.
  GQ::RasterInfo large{};
  large.code = 'A';
  // The code is negative although the box has been filled in: it tells the caller that there is no
  // raster to draw. The box is the transformed one with a margin of a pixel on each side, so width
  // is 8 - 2 + 2 = 8 and rows 14 - 0 + 2 = 16.
  EXPECT_EQ(GQ::kLargeChar, GQ::TransformLargeCharBBox(&ctx, &large, &tf.font));
  EXPECT_EQ(1, large.xmin);
  EXPECT_EQ(-1, large.ymin);
  EXPECT_EQ(8, large.width);
  EXPECT_EQ(16, large.rows);
  EXPECT_EQ(1, large.wordsPerLine);
  EXPECT_EQ(450 * 256 / 50, large.escX);
  large.code = 'Z';
  EXPECT_EQ(GQ::kBadChar, GQ::TransformLargeCharBBox(&ctx, &large, &tf.font));
}

TEST(GQLoops, ShortLinesAndReversals) {
  // A line shorter than units per em / 125 in both axes marks a loop.
  GQ::Scratch s{};
  GQ::Point pts[4] = {};
  int32_t seg[8] = {};
  s.pts = pts, s.nPts = 4, s.seg = seg, s.nSeg = 8;
  GQ::BuildState st{};
  st.scratch = &s;
  st.loopThreshold = 1000 / 125;
  // PutPoint counts what it writes against the number of points announced, so this must match the
  // four calls that follow.
  st.expected = 4;
  auto put = [&](uint8_t type, int16_t x, int16_t y) {
    GQ::OutlineElement e{};
    e.type = type;
    e.pts[0] = x, e.pts[1] = y;
    return GQ::PutPoint(nullptr, &e, &st);
  };
  ASSERT_EQ(0, put(1, 0, 0));
  ASSERT_EQ(0, put(2, 100, 0));
  // The step is 7 units on both axes, below 1000 / 125 = 8. The point before it gets kind 1 and
  // its own point kind 2. The next line also moves 7 units in y but 193 in x, so it stays
  // ordinary.
  ASSERT_EQ(0, put(2, 107, 7));  // within 8 units
  ASSERT_EQ(0, put(2, 300, 0));
  EXPECT_EQ(0, pts[0].kind);
  EXPECT_EQ(1, pts[1].kind);
  EXPECT_EQ(2, pts[2].kind);
  EXPECT_EQ(0, pts[3].kind);
  EXPECT_TRUE(st.loopFound);
  // 7 lies past the last element type and is refused as a bad element.
  EXPECT_EQ(GQ::kBadChar, put(7, 0, 0));
  // A zero-length line whose direction turns by 55 units (165 degrees) gets a
  // loop measure of 5 and itself as partner; one of 30 units gets none.
  for (auto [dir, measure] : {std::pair{85u, 5}, {60u, 0}}) {
    // Directions are 120ths of a turn, 3 degrees each. From 30 to 85 is 55 units or 165 degrees,
    // nearly a reversal; from 30 to 60 is a right angle, which an ordinary corner also has.
    GQ::Scratch z{};
    GQ::Point q[4] = {{0, 0, 90, 0, 0, 0, -1}, {100, 0, 30, 0, 0, 0, -1}, {100, 0, dir, 0, 0, 0, -1},
                      {100, 100, 0, 0, 0, 0, -1}};
    int32_t types[4] = {1, 2, 2, 2};
    z.pts = q, z.nPts = 4, z.seg = types, z.nSeg = 4;
    GQ::ProcessLoopArtifacts(&z);
    EXPECT_EQ(measure, q[2].loop) << dir;
    EXPECT_EQ(measure ? 2 : -1, q[2].partner) << dir;
  }
}

TEST(GQBox, RasterBoxes) {
  struct Case {
    uint32_t flags;
    int32_t lo, hi;  // device 24.8, both axes
    int32_t origin, rows, width;
  };
  // Edges are rounded to the pixel and the box gets a margin: 100 and 850 round to pixels 0 and 3,
  // so the origin is -1, rows are 3 - 0 + 2 = 5 and width is one less. With half boxes (850 + 192)
  // / 256 reaches pixel 4, which adds a row and a column.
  const Case cases[] = {
      {0, 0, 0, -1, 2, 1},                        // a point: 2 rows, 1 column
      {0, 100, 850, -1, 5, 4},                    // 0.39 .. 3.32 px
      {GQ::kXHalfBox | GQ::kYHalfBox, 100, 850, -1, 6, 5},  // +64 / +192: a pixel more
      {0, -300, 300, -2, 4, 3},
  };
  GQ::Context ctx{};
  for (const Case &c : cases) {
    ctx.params.flags = c.flags;
    GQ::RasterInfo info{};
    // A negative value is converted to unsigned first and the sum wraps back to just below the
    // bias, so biased positions keep their order when compared as unsigned numbers.
    const uint32_t lo = GQ::kBias + uint32_t(c.lo), hi = GQ::kBias + uint32_t(c.hi);
    GQ::UpdateHBinfo(&ctx, &info, lo, lo, hi, hi);
    EXPECT_EQ(c.origin, info.xmin) << c.lo << " " << c.hi;
    EXPECT_EQ(c.origin, info.ymin) << c.lo << " " << c.hi;
    EXPECT_EQ(c.rows, info.rows) << c.lo << " " << c.hi;
    EXPECT_EQ(c.width, info.width) << c.lo << " " << c.hi;
  }
}

TEST(GQInit, NeedsBothProcedures) {
  // The first call lacks the allocator and the second the release procedure; either one missing is
  // refused.
  EXPECT_EQ(GQ::kNoProcs, GQ::GQ_Init(nullptr, nullptr, nullptr, nullptr, [](void *) {}));
  EXPECT_EQ(GQ::kNoProcs, GQ::GQ_Init(nullptr, nullptr, nullptr, [](size_t) -> void * { return nullptr; }, nullptr));
}

}  // namespace
