// The "icfk" typeface kind in a module world: URW fonts written as ICF files
// (plain and with compressed outlines) found by name below a font root, their
// masks against FreeType's unhinted one-bit rendering, the default character,
// composites, creation errors and the diagnosis command.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CGlyphar.h"
#include "CGlypharICFTypeface.h"
#include "CommanderOps.h"
#include "ICFWriter.h"
#include "ImagerFontTestSupport.h"
#include "Imager.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "List.h"

namespace {

using namespace fonttest;
using Pixels = std::set<std::pair<long, long>>;  // (x, y), y up

const char *const kDir = "/usr/share/fonts/type1/urw-base35/";
const char *const kFonts[] = {"NimbusSans-Regular", "NimbusRoman-Regular", "NimbusMonoPS-Regular", "C059-Roman"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}
void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
  WriteFile(path, "");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// A composite of 'A' and 'B' 1000 units to the right, at code 200; one of
// itself at 201; the default character '?'.
void AddExtras(ICFTest::Font *f) {
  ICFTest::Glyph c;
  c.code = 200;
  c.composite = true;
  c.escX = 1700;
  c.comps = {{'A', 0, 0, 1, 1, 0, 0}, {'B', 1000, 0, 1, 1, 0, 0}};
  f->glyphs.push_back(c);
  ICFTest::Glyph self;
  self.code = 201;
  self.composite = true;
  self.comps = {{201, 10, 0, 1, 1, 0, 0}};
  f->glyphs.push_back(self);
  f->defaultChar = '?';
}

// The font root: test/icf/<name>.icfk plain, test/icfc/<name>.icfk
// compressed, both without stems; test/bad/*.icfk broken.
std::string Root() {
  static std::string root;
  if (!root.empty()) return root;
  root = MakeRoot();
  std::vector<uint32_t> codes;
  for (uint32_t c = 32; c < 127; c++) codes.push_back(c);
  for (const char *name : kFonts) {
    ICFTest::Font desc;
    if (!ICFTest::FromType1(std::string(kDir) + name + ".t1", codes, &desc)) continue;
    for (auto &g : desc.glyphs) g.xEdges.clear(), g.yEdges.clear();
    AddExtras(&desc);
    WriteBytes(root + "test/icf/" + Lower(name) + ".icfk", ICFTest::Write(desc));
    desc.compress = true;
    std::vector<uint8_t> packed = ICFTest::Write(desc);
    WriteBytes(root + "test/icfc/" + Lower(name) + ".icfk", packed);
    if (std::string(name) == kFonts[0]) {
      std::vector<uint8_t> other = packed;
      other[894] = 2;
      WriteBytes(root + "test/bad/kind2.icfk", other);
      WriteBytes(root + "test/bad/short.icfk", std::vector<uint8_t>(packed.begin(), packed.begin() + 500));
      // Without '?', the default character is missing too.
      desc.defaultChar = 0x7F;
      WriteBytes(root + "test/icfc/nodefault.icfk", ICFTest::Write(desc));
    }
  }
  return root;
}

Typeface Find(const std::string &name) {
  SetFontRoot(Root());
  return ImagerTypeface::FindTypeface(R(name), 0, nullptr);
}

ImagerMaskCache::Parameters Params() {
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  return params;
}

// The mask of c at ppem pixels to the em, as (x, y) pixels.
Pixels MaskOf(Typeface t, ZChar c, REAL ppem, ImagerMaskCache::Parameters params, bool *made = nullptr) {
  Pixels out;
  ImagerTypeface::Font font = ImagerTypeface::MakeFont(t, ImagerTransformation::Scale(ppem));
  ImagerMaskCache::CharMask m = t->class_->MakeCharMask(params, font, c);
  if (made) *made = m != nullptr;
  if (!m) return out;
  ImagerTransformation::Transformation e = ImagerTransformation::SFToXY(9, 0, 0);
  const double det = double(e->a) * e->e - double(e->b) * e->d;
  ImagerMaskCache::BoxesFromCharMask(
      m,
      [&](SFBox b) {
        for (INT s = b.min.s; s < b.max.s; s++)
          for (INT f = b.min.f; f < b.max.f; f++) {
            const double xs = f + 0.5 - e->c, ys = s + 0.5 - e->f;
            const double x = (e->e * xs - e->b * ys) / det, y = (-e->d * xs + e->a * ys) / det;
            out.insert({long(std::floor(x)), long(std::floor(y))});
          }
      },
      {0, 0}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
  return out;
}

Pixels FreeTypeMask(FT_Face face, uint32_t code, int ppem) {
  Pixels px;
  FT_Set_Char_Size(face, 0, ppem * 64, 72, 72);
  const FT_UInt gi = FT_Get_Char_Index(face, code);
  if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO)) return px;
  face->glyph->outline.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO)) return px;
  const FT_Bitmap &bm = face->glyph->bitmap;
  for (unsigned r = 0; r < bm.rows; r++)
    for (unsigned c = 0; c < bm.width; c++)
      if (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8)))
        px.insert({face->glyph->bitmap_left + long(c), face->glyph->bitmap_top - 1 - long(r)});
  return px;
}

// Differing pixels, and those of them that touch no pixel of the other
// colour, in the reference or in ours.  (Where two contours of a glyph
// overlap in a sliver, FreeType fills by the winding number and the scaler
// by parity: a slit one pixel wide opens in ours, its pixels edges of ours.)
void Compare(const Pixels &ours, const Pixels &ref, long *differ, long *inner) {
  Pixels all = ours;
  all.insert(ref.begin(), ref.end());
  for (auto p : all) {
    const bool a = ours.count(p), b = ref.count(p);
    if (a == b) continue;
    (*differ)++;
    bool edge = false;
    for (int dx = -1; dx <= 1 && !edge; dx++)
      for (int dy = -1; dy <= 1 && !edge; dy++)
        if ((dx || dy) && ((ref.count({p.first + dx, p.second + dy}) != 0) != b ||
                           (ours.count({p.first + dx, p.second + dy}) != 0) != a))
          edge = true;
    if (!edge) (*inner)++;
  }
}

TEST(CGlypharICF, PlainAndCompressedFontsGiveTheSameMasksCloseToFreeType) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ImagerMaskCache::Parameters params = Params();
  for (const char *name : kFonts) {
    SCOPED_TRACE(name);
    Typeface plain = Find(std::string("Test/ICF/") + name), packed = Find(std::string("Test/ICFC/") + name);
    if (!plain) GTEST_SKIP() << "no URW fonts installed";
    ASSERT_TRUE(packed);
    EXPECT_EQ(plain->class_->flavor, A("Glyphar2p1h"));
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, (std::string(kDir) + name + ".t1").c_str(), 0, &face), 0);
    long black = 0, differ = 0, inner = 0;
    for (int ppem : {50, 100}) {  // 12 pt at 300 and 600 dpi
      for (uint32_t c = 33; c < 127; c++) {
        const Pixels a = MaskOf(plain, c, REAL(ppem), params), b = MaskOf(packed, c, REAL(ppem), params);
        EXPECT_EQ(a, b) << char(c) << " " << ppem;
        const Pixels ref = FreeTypeMask(face, c, ppem);
        black += long(ref.size());
        Compare(b, ref, &differ, &inner);
      }
    }
    printf("%s: %ld of %ld black pixels differ, %ld not at an edge\n", name, differ, black, inner);
    EXPECT_EQ(inner, 0);
    EXPECT_LE(differ, black / 50);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

// What the class's Mask draws (the outline filled) on a one-bit page, at
// ppem pixels to the em.
Pixels Drawn(Typeface t, ZChar c, REAL ppem) {
  constexpr INT kPage = 200, kOrigin = 50;
  ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {kPage, kPage}}, 1);
  ImagerSample::Clear(page);
  Imager::Context ctx = ImagerRasterOneBit::Create(page, {72, 72}, true, nullptr);
  Imager::TranslateT(ctx, {REAL(kOrigin), REAL(kOrigin)});
  Imager::ScaleT(ctx, ppem);
  t->class_->Mask(t, c, ctx);
  Pixels px;
  for (INT s = 0; s < kPage; s++)
    for (INT f = 0; f < kPage; f++)
      if (ImagerSample::Get(page, {s, f})) px.insert({f - kOrigin, kPage - 1 - s - kOrigin});
  return px;
}

TEST(CGlypharICF, MaskFillsTheOutlineLikeFreeType) {
  Typeface t = Find("Test/ICFC/NimbusSans-Regular");
  if (!t) GTEST_SKIP() << "no URW fonts installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, (std::string(kDir) + kFonts[0] + ".t1").c_str(), 0, &face), 0);
  long black = 0, differ = 0, inner = 0;
  for (uint32_t c : {'A', 'g', 'S', '8', '&'}) {
    const Pixels ref = FreeTypeMask(face, c, 50);
    black += long(ref.size());
    Compare(Drawn(t, c, 50), ref, &differ, &inner);
  }
  EXPECT_EQ(inner, 0);
  EXPECT_LE(differ, black / 25) << differ << " of " << black;
  // The composite draws both components; a missing code its default character.
  EXPECT_EQ(Drawn(t, 0x7F, 50), Drawn(t, '?', 50));
  EXPECT_GT(Drawn(t, 200, 50).size(), Drawn(t, 'A', 50).size());
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(CGlypharICF, MetricsEnumerationAndTheDefaultCharacter) {
  Typeface t = Find("Test/ICFC/NimbusSans-Regular");
  if (!t) GTEST_SKIP() << "no URW fonts installed";
  // Codes ascending from nullChar: the space, the printable ones, 200, 201.
  std::vector<ZChar> codes;
  ImagerTypefacePrivate::EachChar(t, [&](ZChar c) { codes.push_back(c); });
  ASSERT_EQ(codes.size(), 97u);
  EXPECT_EQ(codes.front(), 32u);
  EXPECT_EQ(codes[94], 126u);
  EXPECT_EQ(codes.back(), 201u);
  EXPECT_EQ(t->class_->NextChar(t, 126), 200u);
  EXPECT_EQ(t->class_->NextChar(t, 150), 200u);
  EXPECT_EQ(t->class_->NextChar(t, 201), nullChar);
  EXPECT_TRUE(t->class_->Contains(t, 'A'));
  EXPECT_FALSE(t->class_->Contains(t, 0x7F));
  // The AFM width of A is 667: the escapement is in ems.
  VEC a = t->class_->Escapement(t, 'A');
  EXPECT_NEAR(a.x, 0.667, 1e-6);
  EXPECT_EQ(a.y, 0);
  // A missing character takes the default character's metrics.
  VEC q = t->class_->Escapement(t, '?'), missing = t->class_->Escapement(t, 0x7F);
  EXPECT_EQ(missing.x, q.x);
  Extents qb = t->class_->BoundingBox(t, '?'), mb = t->class_->BoundingBox(t, 0x7F);
  EXPECT_EQ(qb.ascent, mb.ascent);
  EXPECT_EQ(qb.leftExtent, mb.leftExtent);
  EXPECT_GT(qb.ascent, 0.5);
  Extents fb = t->class_->FontBoundingBox(t);
  EXPECT_GE(fb.ascent, qb.ascent);
  EXPECT_GE(fb.rightExtent, t->class_->BoundingBox(t, 200).rightExtent);
  // Its outline is the default character's; the scaler has no mask for it
  // (the Imager then fills the outline).
  auto outline = [](Typeface tf, ZChar c) {
    std::vector<VEC> pts;
    ImagerTypeface::Font f = ImagerTypeface::MakeFont(tf, ImagerTransformation::Scale(1000));
    auto add = [&](VEC p) { pts.push_back(p); };
    EXPECT_TRUE(tf->class_->MapChar(
        f, c, nullptr, add, add, [&](VEC p1, VEC p2, VEC p3) { add(p1), add(p2), add(p3); }, [&](VEC, VEC) {},
        [&](VEC, VEC, REAL) {}));
    return pts;
  };
  const std::vector<VEC> qo = outline(t, '?'), mo = outline(t, 0x7F);
  ASSERT_EQ(qo.size(), mo.size());
  ASSERT_GT(qo.size(), 4u);
  for (size_t i = 0; i < qo.size(); i++) EXPECT_EQ(qo[i].x, mo[i].x);
  bool made = true;
  EXPECT_TRUE(MaskOf(t, 0x7F, 50, Params(), &made).empty());
  EXPECT_FALSE(made);
  EXPECT_FALSE(t->class_->Amplified(t, 'A'));
  // Without the default character: the missing escapement, box and a rectangle.
  Typeface n = Find("Test/ICFC/NoDefault");
  ASSERT_TRUE(n);
  VEC e = n->class_->Escapement(n, 0x7F);
  EXPECT_EQ(e.x, 0.5f);
  EXPECT_EQ(e.y, 0.0f);
  Extents b = n->class_->BoundingBox(n, 0x7F);
  EXPECT_EQ(b.leftExtent, -0.05f);
  EXPECT_EQ(b.rightExtent, 0.45f);
  EXPECT_EQ(b.ascent, 0.6f);
  std::vector<VEC> pts;
  ImagerTypeface::Font f = ImagerTypeface::MakeFont(n, ImagerTransformation::Scale(100));
  EXPECT_TRUE(n->class_->MapChar(
      f, 0x7F, nullptr, [&](VEC p) { pts.push_back(p); }, [&](VEC p) { pts.push_back(p); },
      [&](VEC, VEC, VEC) { ADD_FAILURE() << "curve"; }, [&](VEC, VEC) {}, [&](VEC, VEC, REAL) {}));
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_NEAR(pts[0].x, 5, 1e-4);
  EXPECT_NEAR(pts[0].y, 0, 1e-4);
  EXPECT_NEAR(pts[2].x, 45, 1e-4);
  EXPECT_NEAR(pts[2].y, 60, 1e-4);
}

// The two counts of a font's properties (metric sets + 1, property strings)
// as one value, and the names and strings GetFontProps hands over with them.
TEST(CGlypharICF, FontPropsCountTheMetricSetNamesAndStrings) {
  struct Case {
    uint8_t altSets;
    std::vector<std::string> props, metricNames;
    CARD counts;
  };
  const Case cases[] = {
      {0, {}, {}, (1u << 8) | 0},
      {3, {"one", "two"}, {"m1", "m2", "m3"}, (4u << 8) | 2},
  };
  for (const Case &c : cases) {
    ICFTest::Font f;
    f.bbox[1] = 1000, f.bbox[3] = 800;
    f.altSets = c.altSets, f.props = c.props, f.metricNames = c.metricNames;
    ICFTest::Glyph a;
    a.code = 'A', a.escX = 500;
    f.glyphs = {a};
    std::vector<uint8_t> image = ICFTest::Write(f);
    GQ::FontSpec spec{};
    spec.options[2] = 1;
    spec.data = image.data(), spec.dataSize = image.size();
    CGlyphar::FontResult fr = CGlyphar::CreateFont(&spec);
    ASSERT_EQ(fr.err, 0);
    CGlyphar::NumPropsResult n = CGlyphar::GetNumFontProps(fr.font);
    EXPECT_EQ(n.err, 0);
    EXPECT_EQ(n.counts, c.counts);
    CGlyphar::PropsResult pr = CGlyphar::GetFontProps(fr.font);
    ASSERT_EQ(pr.err, 0);
    EXPECT_EQ(pr.counts, c.counts);
    EXPECT_STREQ(pr.props->name, "Test");
    for (size_t i = 0; i < c.props.size(); i++) EXPECT_STREQ(pr.props->strings + 101 * i, c.props[i].c_str());
    for (size_t i = 0; i < c.metricNames.size(); i++)
      EXPECT_STREQ(pr.props->metricNames + 101 * i, c.metricNames[i].c_str());
  }
}

TEST(CGlypharICF, CompositesDrawTheirComponentsAndSelfReferenceEnds) {
  Typeface t = Find("Test/ICFC/NimbusSans-Regular");
  if (!t) GTEST_SKIP() << "no URW fonts installed";
  ImagerMaskCache::Parameters params = Params();
  // At 50 pixels to the em B's offset of 1000 units is 50 pixels exactly.
  const Pixels ab = MaskOf(t, 200, 50, params), a = MaskOf(t, 'A', 50, params), b = MaskOf(t, 'B', 50, params);
  Pixels want = a;
  for (auto [x, y] : b) want.insert({x + 50, y});
  ASSERT_FALSE(ab.empty());
  EXPECT_EQ(ab, want);
  // The composite's outline: A's points, then B's shifted by one em.
  auto outline = [&](ZChar c) {
    std::vector<VEC> pts;
    ImagerTypeface::Font f = ImagerTypeface::MakeFont(t, ImagerTransformation::Scale(1000));
    auto add = [&](VEC p) { pts.push_back(p); };
    t->class_->MapChar(
        f, c, nullptr, add, add, [&](VEC p1, VEC p2, VEC p3) { add(p1), add(p2), add(p3); }, [&](VEC, VEC) {},
        [&](VEC, VEC, REAL) {});
    return pts;
  };
  std::vector<VEC> pa = outline('A'), pb = outline('B'), pc = outline(200);
  ASSERT_EQ(pc.size(), pa.size() + pb.size());
  for (size_t i = 0; i < pa.size(); i++) EXPECT_EQ(pc[i].x, pa[i].x);
  for (size_t i = 0; i < pb.size(); i++) EXPECT_NEAR(pc[pa.size() + i].x, pb[i].x + 1000, 1e-3);
  // A composite made of itself draws nothing, and the scaler gives no mask.
  bool made = true;
  EXPECT_TRUE(MaskOf(t, 201, 50, params, &made).empty());
  EXPECT_FALSE(made);
  outline(201);
}

TEST(CGlypharICF, BrokenFilesAreMalformedFonts) {
  if (!Find("Test/ICFC/NimbusSans-Regular")) GTEST_SKIP() << "no URW fonts installed";
  for (const char *name : {"Test/Bad/Kind2", "Test/Bad/Short"}) {
    Caught c = CatchImagerError([&] { Find(name); });
    EXPECT_EQ(c.code, 43) << name;
    EXPECT_NE(c.explanation.find("Glyphar error code -102 (CreateFont)"), std::string::npos) << c.explanation;
  }
}

// Damaged ICF files (a few bytes changed at random, seeded): each makes a
// typeface whose procedures all answer, or is refused as a malformed font.
TEST(CGlypharICF, DamagedFilesWorkOrAreMalformedFonts) {
  if (!Find("Test/ICFC/NimbusSans-Regular")) GTEST_SKIP() << "no URW fonts installed";
  std::ifstream in(Root() + "test/icfc/nimbussans-regular.icfk", std::ios::binary);
  const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 1000u);
  ImagerMaskCache::Parameters params = Params();
  std::mt19937 random(46);
  int made = 0;
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> b = good;
    // Past the header mostly: the directory and the characters.
    for (int i = 0, n = 1 + int(random() % 6); i < n; i++)
      b[random() % 4 == 0 ? random() % 980 : 980 + random() % (b.size() - 980)] = uint8_t(random());
    const std::string name = "d" + std::to_string(round);
    WriteBytes(Root() + "test/fuzz/" + name + ".icfk", b);
    std::string other;
    ZM::Catch(
        [&] {
          Typeface t = Find("Test/Fuzz/" + name);
          if (!t) return;
          made++;
          t->class_->FontBoundingBox(t);
          for (uint32_t c = 30; c < 205; c++) {
            t->class_->Escapement(t, c);
            t->class_->BoundingBox(t, c);
            t->class_->Correction(t, c);
            MaskOf(t, c, 40, params);
            if (c % 7 == 0) Drawn(t, c, 40);
          }
        },
        [&](const ZM::Raised &r) {
          if (r.IsUnwind()) return ZM::Reject();
          if (!r.ArgsOf(Imager::Error)) other = r.signal && r.signal->name ? r.signal->name : "?";
          return ZM::UnwindWith(1);
        });
    EXPECT_TRUE(other.empty()) << "round " << round << ": " << other;
  }
  EXPECT_GT(made, 0);
}

TEST(CGlypharICF, DiagnoseReportsTheLastFailure) {
  Typeface t = Find("Test/ICFC/NimbusSans-Regular");
  if (!t) GTEST_SKIP() << "no URW fonts installed";
  ImagerMaskCache::Parameters params = Params();
  auto run = [] { return S(CommanderOps::DoCommandRope(R("CGlypharDiagnose"), nullptr, nullptr).out); };
  const INT before = CGlypharICFTypeface::Failures();
  if (before == 0) {
    EXPECT_EQ(run(), "nfailures: 0\n");
  }
  EXPECT_TRUE(MaskOf(t, 'A', 0, params).empty());  // a singular transformation
  EXPECT_EQ(CGlypharICFTypeface::Failures(), before + 1);
  const std::string out = run();
  EXPECT_EQ(out.rfind("nfailures: " + std::to_string(before + 1) + "\n0x", 0), 0u) << out;
  EXPECT_NE(out.find("\n65\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"), std::string::npos) << out;
  // disableGlyphar: no mask, the scaler not asked.
  params->propList = List::PutAssoc(A("disableGlyphar"), A("TRUE"), nullptr);
  bool made = true;
  MaskOf(t, 'A', 50, params, &made);
  EXPECT_FALSE(made);
}

}  // namespace
