// The scaler against FreeType: the URW Type 1 fonts written as ICF and
// rasterized unhinted match FreeType's unhinted mono rendering of the Type 1
// glyphs within edge pixels; hinted, the stems of H, n and m come out even.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <string>

#include "GQTestSupport.h"

namespace {

using GQTest::Pixels;

const char *kDir = "/usr/share/fonts/type1/urw-base35/";

std::vector<uint32_t> Printable() {
  std::vector<uint32_t> v;
  for (uint32_t c = 33; c < 127; c++) v.push_back(c);
  return v;
}

struct FreeType {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  explicit FreeType(const std::string &path) {
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, path.c_str(), 0, &face)) face = nullptr;
  }
  ~FreeType() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  // Unhinted mono rendering at ppem, turned by degrees about the origin.
  Pixels Render(uint32_t code, int ppem, double degrees) {
    Pixels px;
    FT_Set_Char_Size(face, 0, ppem * 64, 72, 72);
    const double a = degrees * M_PI / 180.0;
    FT_Matrix m{FT_Fixed(std::lround(std::cos(a) * 65536)), FT_Fixed(std::lround(-std::sin(a) * 65536)),
                FT_Fixed(std::lround(std::sin(a) * 65536)), FT_Fixed(std::lround(std::cos(a) * 65536))};
    FT_Set_Transform(face, &m, nullptr);
    const FT_UInt gi = FT_Get_Char_Index(face, code);
    if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO)) return px;
    // Pixel-centre sampling without dropout control, as the scaler samples.
    face->glyph->outline.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO)) return px;
    const FT_Bitmap &bm = face->glyph->bitmap;
    for (unsigned r = 0; r < bm.rows; r++)
      for (unsigned c = 0; c < bm.width; c++)
        if (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8)))
          px.insert({face->glyph->bitmap_left + int(c), face->glyph->bitmap_top - 1 - int(r)});
    return px;
  }
};

// Differing pixels that are not on an edge of the reference.
int Inner(const Pixels &ours, const Pixels &ref, int *differ) {
  Pixels all = ours;
  all.insert(ref.begin(), ref.end());
  int inner = 0;
  *differ = 0;
  for (auto p : all) {
    const bool a = ours.count(p), b = ref.count(p);
    if (a == b) continue;
    (*differ)++;
    bool edge = false;
    for (int dx = -1; dx <= 1 && !edge; dx++)
      for (int dy = -1; dy <= 1 && !edge; dy++)
        if ((dx || dy) && (ref.count({p.first + dx, p.second + dy}) != 0) != b) edge = true;
    if (!edge) inner++;
  }
  return inner;
}

class URW : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { GQTest::Init(); }
};

TEST_P(URW, UnhintedMatchesFreeType) {
  const std::string path = std::string(kDir) + GetParam() + ".t1";
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1(path, Printable(), &desc));
  ASSERT_GT(desc.glyphs.size(), 90u);
  GQTest::TestFont tf(ICFTest::Write(desc));
  ASSERT_EQ(0, tf.created);
  FreeType ft(path);
  ASSERT_TRUE(ft.face);
  long fontBlack = 0, fontDiffer = 0;
  for (int ppem : {10, 50, 200})
    for (double deg : {0.0, 30.0}) {
      GQ::Context ctx{};
      GQ::Matrix m = GQTest::Scale(ppem, desc.upem, deg);
      GQ::RasterParams p = GQTest::Params();
      ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
      long black = 0, differ = 0, inner = 0;
      for (uint32_t code : Printable()) {
        GQTest::Raster r = GQTest::Draw(&ctx, code);
        ASSERT_GE(r.result, 0) << "code " << code << " ppem " << ppem;
        EXPECT_LE(r.result, r.size);
        const Pixels ref = ft.Render(code, ppem, deg);
        int d;
        const int in = Inner(r.pixels, ref, &d);
        if (ppem > 10) {
          EXPECT_EQ(0, in) << GetParam() << " code " << code << " ppem " << ppem << " " << deg;
        }
        inner += in;
        differ += d;
        black += long(ref.size());
        // The raster's box covers the reference's ink.
        for (auto [x, y] : ref) {
          const bool inside = x >= r.info.xmin && x < r.info.xmin + r.info.width && y >= r.info.ymin &&
                              y < r.info.ymin + r.info.rows + 1;
          if (!inside) {
            ADD_FAILURE() << "ink outside the raster: code " << code << " ppem " << ppem << " at " << x << "," << y;
            break;
          }
        }
      }
      // The sampler places outline points to an eighth of a pixel: at 10
      // pixels per em nearly every black pixel is an edge pixel, a few
      // percent of them fall the other way, and a hairline thinner than a
      // pixel may be hit by one sampler and missed by the other.
      if (ppem == 10) {
        EXPECT_LE(inner, black / 100) << GetParam() << " " << deg;
      }
      EXPECT_LE(differ, black * (ppem == 10 ? 10 : 3) / 100)
          << GetParam() << " ppem " << ppem << " " << deg << ": " << differ << " of " << black;
      fontBlack += black, fontDiffer += differ;
    }
  EXPECT_LE(fontDiffer, fontBlack / 50) << GetParam() << ": " << fontDiffer << " of " << fontBlack;
}

// Widths of the runs of ink on one row within [x0, x1).
std::vector<int> Runs(const Pixels &px, int y, int x0, int x1) {
  std::vector<int> runs;
  int len = 0;
  for (int x = x0; x <= x1; x++) {
    if (x < x1 && px.count({x, y})) {
      len++;
    } else if (len) {
      runs.push_back(len);
      len = 0;
    }
  }
  return runs;
}

TEST_P(URW, HintedStemsAreEven) {
  const std::string path = std::string(kDir) + GetParam() + ".t1";
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1(path, {'H', 'n', 'm'}, &desc));
  GQTest::TestFont tf(ICFTest::Write(desc));
  ASSERT_EQ(0, tf.created);
  GQ::Context ctx{};
  GQ::Matrix m = GQTest::Scale(10.0 * 300 / 72, desc.upem);  // 10 pt at 300 dpi
  GQ::RasterParams p = GQTest::Params(0);
  ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
  for (auto [code, stems] : {std::pair{uint32_t('H'), 2u}, {uint32_t('n'), 2u}, {uint32_t('m'), 3u}}) {
    GQTest::Raster r = GQTest::Draw(&ctx, code);
    ASSERT_GT(r.result, 0);
    // A row a fifth of the way up the glyph crosses every stem.
    const int y = r.info.ymin + r.info.rows / 5 + 1;
    const std::vector<int> runs = Runs(r.pixels, y, r.info.xmin, r.info.xmin + r.info.width);
    ASSERT_EQ(stems, runs.size()) << GetParam() << " " << char(code);
    for (int w : runs) EXPECT_EQ(runs[0], w) << GetParam() << " " << char(code);
  }
}

// Every printable glyph rasterizes under every combination of hinting,
// thickening and the half-pixel modes: no outline leaves the raster it sized.
TEST_P(URW, AllFlagsRasterize) {
  const std::string path = std::string(kDir) + GetParam() + ".t1";
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1(path, Printable(), &desc));
  GQTest::TestFont tf(ICFTest::Write(desc));
  ASSERT_EQ(0, tf.created);
  const uint32_t flagSets[] = {0, GQ::kXHalfBox | GQ::kYHalfBox,
                               GQ::kXHalfBox | GQ::kYHalfBox | GQ::kXHalfThicken | GQ::kYHalfThicken,
                               GQ::kNoSnapping | GQ::kXHalfBox};
  for (uint32_t flags : flagSets)
    for (double deg : {0.0, 30.0, 90.0})
      for (double thicken : {0.0, 0.7}) {
        GQ::Context ctx{};
        GQ::Matrix m = GQTest::Scale(41.67, desc.upem, deg);
        GQ::RasterParams p = GQTest::Params(flags);
        p.xThicken = p.yThicken = thicken;
        ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
        for (uint32_t code : Printable()) {
          GQTest::Raster r = GQTest::Draw(&ctx, code);
          EXPECT_GT(r.result, 0) << GetParam() << " " << char(code) << " flags " << std::hex << flags << std::dec
                                 << " " << deg << " " << thicken;
        }
      }
}

// Thickening by two pixels in x moves each side of a vertical stem out by a
// pixel: the stem is two pixels wider.
TEST_P(URW, ThickeningWidensStems) {
  const std::string path = std::string(kDir) + GetParam() + ".t1";
  ICFTest::Font desc;
  ASSERT_TRUE(ICFTest::FromType1(path, {'l'}, &desc));
  GQTest::TestFont tf(ICFTest::Write(desc));
  int widths[2];
  for (int k = 0; k < 2; k++) {
    GQ::Context ctx{};
    GQ::Matrix m = GQTest::Scale(50, desc.upem);
    GQ::RasterParams p = GQTest::Params(GQ::kNoSnapping);
    p.xThicken = 2 * k;
    ASSERT_EQ(0, GQ::InitRasterize(&tf.font, &m, &p, &ctx, 0));
    GQTest::Raster r = GQTest::Draw(&ctx, 'l');
    ASSERT_GT(r.result, 0);
    const std::vector<int> runs = Runs(r.pixels, r.info.ymin + r.info.rows / 2, r.info.xmin, r.info.xmin + r.info.width);
    ASSERT_EQ(1u, runs.size());
    widths[k] = runs[0];
  }
  EXPECT_EQ(widths[0] + 2, widths[1]) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(GQFonts, URW,
                         ::testing::Values("NimbusSans-Regular", "NimbusRoman-Regular", "NimbusMonoPS-Regular",
                                           "C059-Roman"),
                         [](const auto &info) {
                           std::string s = info.param;
                           for (char &c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

}  // namespace
