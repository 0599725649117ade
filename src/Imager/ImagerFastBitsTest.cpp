// The fast one-bit bitmap module: its tables and cell kernels, the special
// scales through the standard MaskBitmap works on one-bit pages (quarter
// turns against netpbm's pamflip, 2:3 and 4:5 against a pixel model of the
// table rule), the general scaler's line steps, and whole pages of text
// against pamscale's box filter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ImagerFastBits1.h"
#include "ImagerManhattan.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSwitches.h"
#include "RuntimeError.h"
#include "TestTempDir.h"

namespace {

namespace FB = ImagerFastBits1;
namespace S = ImagerSample;
namespace T = ImagerTransformation;
using ImagerDevice::Device;

// ------------------------------------------------------------------ pictures
struct Bits {
  int h = 0, w = 0;
  std::vector<uint8_t> px;
  Bits() = default;
  Bits(int hh, int ww) : h(hh), w(ww), px(size_t(hh) * ww) {}
  uint8_t &at(int s, int f) { return px[size_t(s) * w + f]; }
  uint8_t at(int s, int f) const { return px[size_t(s) * w + f]; }
  uint8_t get(int s, int f) const { return s >= 0 && s < h && f >= 0 && f < w ? at(s, f) : 0; }
  long black() const {
    long n = 0;
    for (uint8_t v : px) n += v;
    return n;
  }
  bool operator==(const Bits &o) const { return h == o.h && w == o.w && px == o.px; }
};

Bits Random(int h, int w, unsigned seed, int oneIn = 3) {
  std::mt19937 g(seed);
  Bits b(h, w);
  for (auto &v : b.px) v = uint8_t(g() % oneIn == 0);
  return b;
}

// A raster map of b at min; with skew the first sample is not word-aligned.
S::SampleMap MapOf(const Bits &b, SFVec min, int skew = 0) {
  S::SampleMap m = S::NewSampleMap({{min.s, min.f - skew}, {min.s + b.h, min.f + b.w}}, 1);
  S::Clear(m);
  for (int s = 0; s < b.h; s++)
    for (int f = 0; f < b.w; f++)
      if (b.at(s, f)) S::Put(m, {min.s + s, min.f + f}, 1);
  return skew == 0 ? m : S::Clip(m, {min, {min.s + b.h, min.f + b.w}});
}

// The samples of a raster map with base bit 0 (page maps).
Bits BitsOf(S::SampleMap m) {
  const SFVec n = SF::Size(m->box);
  Bits b(n.s, n.f);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(m->base.word);
  for (int s = 0; s < n.s; s++) {
    const uint8_t *row = base + size_t(s) * (m->bitsPerLine / 8);
    for (int f = 0; f < n.f; f++) b.at(s, f) = (row[f >> 3] >> (7 - (f & 7))) & 1;
  }
  return b;
}

// A fresh temporary directory, removed with what it holds when the scope ends.
struct TempDir {
  TestTemp::Dir dir{"fastbits"};
  std::string path = dir.path();
};

void WritePBM(const std::string &path, const Bits &b) {
  FILE *f = fopen(path.c_str(), "wb");
  fprintf(f, "P4\n%d %d\n", b.w, b.h);
  std::vector<uint8_t> row((b.w + 7) / 8);
  for (int s = 0; s < b.h; s++) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < b.w; x++)
      if (b.at(s, x)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    fwrite(row.data(), 1, row.size(), f);
  }
  fclose(f);
}

// A raw PBM (P4) from a file; empty when there is none.
Bits ReadPBM(const std::string &path) {
  Bits b;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  int w = 0, h = 0;
  if (fscanf(f, "P4 %d %d", &w, &h) == 2 && fgetc(f) != EOF) {
    b = Bits(h, w);
    std::vector<uint8_t> row((w + 7) / 8);
    for (int s = 0; s < h; s++) {
      if (fread(row.data(), 1, row.size(), f) != row.size()) {
        b = Bits();
        break;
      }
      for (int x = 0; x < w; x++) b.at(s, x) = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  }
  fclose(f);
  return b;
}

// Runs a netpbm pipeline from in.pbm to out.pbm in the temporary directory.
Bits Netpbm(const Bits &in, const std::string &pipeline) {
  TempDir temp;
  const std::string &dir = temp.path;
  WritePBM(dir + "/in.pbm", in);
  unlink((dir + "/out.pbm").c_str());
  const std::string cmd = "cd " + dir + " && (" + pipeline + ") < in.pbm > out.pbm 2>/dev/null";
  if (std::system(cmd.c_str()) < -1) return Bits();
  return ReadPBM(dir + "/out.pbm");
}

// ------------------------------------------------------------------ pages
struct Page {
  S::SampleMap map;
  Imager::Context c;
};
Page MakePage(INT s, INT f) {
  Page p;
  p.map = S::NewSampleMap({{0, 0}, {s, f}}, 1);
  S::Clear(p.map);
  p.c = ImagerRasterOneBit::Create(p.map, {300, 300}, true, nullptr);
  return p;
}

template <class F>
void WithDevice(Page &p, F &&f) {
  ImagerRaster::DoWithDevice(p.c, S::kEverything, [&](Device d, ImagerDevice::DeviceClipper *) { f(d); });
}

void MaskBitmap(Page &p, S::SampleMap bitmap, T::Transformation m) {
  WithDevice(p, [&](Device d) { d->works->MaskBitmap(d, bitmap, m); });
}

BOOL Fixed(Page &p, S::SampleMap bitmap, T::Transformation m) {
  BOOL r = false;
  WithDevice(p, [&](Device d) { r = FB::FixedScale(d, bitmap, m, nullptr); });
  return r;
}

Bits PageOf(Page &p) { return BitsOf(p.map); }

// Equal pictures; otherwise the first difference and the count.
::testing::AssertionResult Same(const Bits &got, const Bits &want) {
  if (got.h != want.h || got.w != want.w)
    return ::testing::AssertionFailure() << got.h << "x" << got.w << " against " << want.h << "x" << want.w;
  long n = 0;
  int fs = -1, ff = -1;
  for (int s = 0; s < want.h; s++)
    for (int f = 0; f < want.w; f++)
      if (got.at(s, f) != want.at(s, f)) {
        if (n++ == 0) fs = s, ff = f;
      }
  if (n == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << n << " pixels differ, the first at " << fs << "," << ff << " (got "
                                       << int(got.at(fs, ff)) << "); black " << got.black() << " against "
                                       << want.black();
}

// Differing pixels that no pixel of the other colour in want touches (8
// neighbours): the edge-pixel tolerance.
struct Diff {
  long differ = 0, far = 0;
};
Diff Compare(const Bits &got, const Bits &want) {
  Diff d;
  for (int s = 0; s < want.h; s++)
    for (int f = 0; f < want.w; f++) {
      const uint8_t g = got.get(s, f), v = want.at(s, f);
      if (g == v) continue;
      d.differ++;
      bool touches = false;
      for (int i = -1; i <= 1 && !touches; i++)
        for (int j = -1; j <= 1 && !touches; j++) touches = want.get(s + i, f + j) == g;
      if (!touches) d.far++;
    }
  return d;
}

// ------------------------------------------------------------------ a pixel model of the 2:3 and 4:5 rule
// The byte x scaled to l < 16 bits by the sub-bit threshold rule, as a
// vector of output pixels from the left.
std::vector<int> ScaleByteModel(int x, int l) {
  std::vector<int> sub;
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < l; c++) sub.push_back((x >> k) & 1);  // last pixel first
  int ones = 0;
  for (int k = 0; k < 8; k++) ones += (x >> k) & 1;
  int t = ones > 4 ? 5 : 4;
  std::vector<int> outLsbFirst;
  for (size_t i = 0; i < sub.size(); i += 8) {
    int n = 0;
    for (int j = 0; j < 8; j++) n += sub[i + j];
    const int o = n >= t;
    outLsbFirst.push_back(o);
    t = o ? 5 : 4;
  }
  return std::vector<int>(outLsbFirst.rbegin(), outLsbFirst.rend());
}

// Lines of b from (s0, f0) in groups: each line's bytes scaled to l bits,
// groups of n lines to n + 1 with the middle line interleaved.
Bits CellModel(const Bits &b, int l, int n) {
  const int groups = (b.h + n - 1) / n, bytes = (b.w + 7) / 8;
  Bits out(groups * (n + 1), bytes * l);
  auto scaled = [&](int s) {
    std::vector<int> line;
    for (int k = 0; k < bytes; k++) {
      int x = 0;
      for (int j = 0; j < 8; j++) x = x * 2 + b.get(s, 8 * k + j);
      for (int v : ScaleByteModel(x, l)) line.push_back(v);
    }
    return line;
  };
  for (int g = 0; g < groups; g++) {
    std::vector<std::vector<int>> in;
    for (int i = 0; i < n; i++) in.push_back(scaled(g * n + i));
    int o = g * (n + 1);
    const int mid = n / 2;  // the interleaved line after input line mid - 1
    for (int i = 0; i < n; i++) {
      if (i == mid) {
        for (int f = 0; f < out.w; f++) out.at(o, f) = uint8_t(f % 2 == 0 ? in[mid][f] : in[mid - 1][f]);
        o++;
      }
      for (int f = 0; f < out.w; f++) out.at(o, f) = uint8_t(in[i][f]);
      o++;
    }
  }
  return out;
}

Bits Shifted(const Bits &b, int ds, int df, int h, int w) {
  Bits r(h, w);
  for (int s = 0; s < b.h; s++)
    for (int f = 0; f < b.w; f++)
      if (b.at(s, f) && s + ds >= 0 && s + ds < h && f + df >= 0 && f + df < w) r.at(s + ds, f + df) = 1;
  return r;
}

// ================================================================== tables and kernels
TEST(FastBitsTables, TheByteTablesFollowTheirRules) {
  const uint8_t *inv = FB::InvertTab();
  const uint8_t *count = FB::CountTab();
  for (int i = 0; i < 256; i++) {
    int r = 0, c = 0;
    for (int k = 0; k < 8; k++) {
      r |= ((i >> k) & 1) << (7 - k);
      c += (i >> k) & 1;
    }
    ASSERT_EQ(inv[i], r) << i;
    ASSERT_EQ(count[i], c) << i;
  }
  struct Case {
    int l, x;
    FB::Word want;
  } cases[] = {
      {12, 0x80, 0xC00}, {12, 0x01, 0x001}, {12, 0xAA, 0xDB6},  // 110 four times
      {10, 0x40, 0x180}, {10, 0x20, 0x040}, {8, 0x5A, 0x5A},     // 8 bits: the byte itself
      {16, 0x81, 0xC003}, {32, 0x80, 0xF0000000}, {0, 0xFF, 0},
      {20, 0x01, 0x7}, {20, 0x02, 0x1C},  // steps of 2.5 share output bit 2
      {24, 0xFF, 0xFFFFFF},
  };
  for (const Case &c : cases) EXPECT_EQ(FB::TransTab(c.l)[c.x], c.want) << c.l << " " << c.x;
  // Every table keeps within its width.
  for (int l = 0; l <= 32; l++)
    for (int x = 0; x < 256; x++)
      if (l < 32) {
        ASSERT_EQ(FB::TransTab(l)[x] >> l, 0u) << l;
      }
  // The threshold tables against the pixel model.
  for (int l = 1; l < 16; l++)
    for (int x = 0; x < 256; x++) {
      FB::Word w = 0;
      for (int v : ScaleByteModel(x, l)) w = w * 2 + FB::Word(v);
      ASSERT_EQ(FB::TransTab(l)[x], w) << l << " " << x;
    }
  const uint8_t *sc = FB::ScaleCase();
  const int want[][2] = {{15, 255}, {16, 0}, {17, 1}, {31, 1}, {32, 2}, {33, 3}, {64, 4},
                         {95, 5},   {96, 6}, {97, 7}, {128, 8}, {129, 255}};
  for (auto &w : want) EXPECT_EQ(sc[w[0]], w[1]) << w[0];
}

// Big-endian words of a bitmap line from bits given from the left.
void SetBit(FB::Word *line, int bit) {
  uint8_t *b = reinterpret_cast<uint8_t *>(line);
  b[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
}
bool GetBit(const FB::Word *line, int bit) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(line);
  return (b[bit >> 3] >> (7 - (bit & 7))) & 1;
}
std::vector<int> Ones(const FB::Word *line, int bits) {
  std::vector<int> r;
  for (int i = 0; i < bits; i++)
    if (GetBit(line, i)) r.push_back(i);
  return r;
}

TEST(FastBitsCells, TwoToThreeCellPatterns) {
  using V = std::vector<int>;
  struct Case {
    int line, position;
    V out[3];
  } cases[] = {
      {0, 0, {{0, 1}, {1}, {}}},
      {1, 0, {{}, {0}, {0, 1}}},
      {0, 7, {{11}, {11}, {}}},
      {1, 7, {{}, {}, {11}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << "," << c.position);
    FB::Word src[4] = {}, dst[9];
    SetBit(src + 2 * c.line, c.position);
    EXPECT_NE(FB::ResampleCell2to3(src, 8, dst, 12), 0u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(Ones(dst + 3 * k, 96), c.out[k]) << "line " << k;
  }
  FB::Word zero[4] = {}, dst[9];
  EXPECT_EQ(FB::ResampleCell2to3(zero, 8, dst, 12), 0u);
}

TEST(FastBitsCells, FourToFiveAndHalfTurnKernelsAgreeWithTheirModels) {
  const Bits b = Random(4, 128, 11);
  FB::Word src[16] = {}, dst[25];
  for (int s = 0; s < 4; s++)
    for (int f = 0; f < 128; f++)
      if (b.at(s, f)) SetBit(src + 4 * s, f);
  EXPECT_NE(FB::ResampleCell4to5(src, 16, dst, 20), 0u);
  const Bits want = CellModel(b, 10, 4);
  for (int s = 0; s < 5; s++)
    for (int f = 0; f < 160; f++) ASSERT_EQ(GetBit(dst + 5 * s, f), want.at(s, f) != 0) << s << "," << f;
  const Bits r = Random(32, 32, 12);
  FB::Word in[32] = {}, out[32];
  for (int s = 0; s < 32; s++)
    for (int f = 0; f < 32; f++)
      if (r.at(s, f)) SetBit(in + s, f);
  EXPECT_NE(FB::BlockRotate180(in, 4, out, 4), 0u);
  for (int s = 0; s < 32; s++)
    for (int f = 0; f < 32; f++) ASSERT_EQ(GetBit(out + s, f), r.at(31 - s, 31 - f) != 0);
}

// ================================================================== special scales on pages
TEST(FastBitsSpecial, QuarterTurnsAtScaleOneEqualPamflip) {
  // Odd sizes (one pixel, less than a block, whole blocks and more), a skewed
  // source (copied cells) and an aligned one (read in place), a page that
  // cuts the picture.
  const int sizes[][2] = {{70, 101}, {1, 1}, {31, 33}, {64, 97}};
  for (const auto &size : sizes) {
    const int H = size[0], W = size[1];
    const Bits g = Random(H, W, unsigned(2 + H * W));
    struct Case {
      const char *how;
      REAL a, b, c, d, e, f;
    } cases[] = {
        {"pamflip -cw", 0, 1, 0, -1, 0, REAL(H)},
        {"pamflip -ccw", 0, -1, REAL(W), 1, 0, 0},
        {"pamflip -r180", -1, 0, REAL(H), 0, -1, REAL(W)},
        {"cat", 1, 0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
      const Bits want = Netpbm(g, c.how);
      if (want.h == 0) GTEST_SKIP() << "no netpbm";
      for (int skew : {0, 5}) {
        SCOPED_TRACE(testing::Message() << H << "x" << W << " " << c.how << " skew " << skew);
        T::Transformation m = T::Create(c.a, c.b, c.c + 7, c.d, c.e, c.f + 9);
        Page p = MakePage(want.h + 7, want.w + 9);
        ASSERT_TRUE(Fixed(p, MapOf(g, {0, 0}, skew), m));
        EXPECT_TRUE(Same(PageOf(p), Shifted(want, 7, 9, want.h + 7, want.w + 9)));
        // Cut by the page: the part that shows.
        Page q = MakePage(want.h / 2 + 7, want.w / 2 + 9);
        ASSERT_TRUE(Fixed(q, MapOf(g, {0, 0}, skew), m));
        EXPECT_TRUE(Same(PageOf(q), Shifted(want, 7, 9, want.h / 2 + 7, want.w / 2 + 9)));
      }
    }
  }
}

TEST(FastBitsSpecial, AFractionalTranslationIsRoundedAndMirrorsAreDeclined) {
  const Bits g = Random(20, 30, 1);
  Page p = MakePage(60, 60);
  MaskBitmap(p, MapOf(g, {5, 10}), T::Translate(VEC{10.4f, 3.6f}));
  EXPECT_EQ(PageOf(p), Shifted(g, 15, 14, 60, 60));
  const REAL mirrors[][4] = {{1, 0, 0, -1}, {-1, 0, 0, 1}, {0, 1, 1, 0}, {0, -1, -1, 0},
                             {1.5f, 0, 0, -1.5f}, {1, 0.5f, 0, 1}};  // the last a shear
  for (auto &mm : mirrors) {
    Page q = MakePage(60, 60);
    EXPECT_FALSE(Fixed(q, MapOf(g, {0, 0}), T::Create(mm[0], mm[1], 30, mm[2], mm[3], 30)));
    EXPECT_EQ(PageOf(q).black(), 0);
  }
  // Nothing visible: masked (TRUE) without a bit.
  Page r = MakePage(60, 60);
  EXPECT_TRUE(Fixed(r, MapOf(g, {0, 0}), T::Translate(VEC{500, 500})));
  EXPECT_EQ(PageOf(r).black(), 0);
}

TEST(FastBitsSpecial, TwoToThreeUprightFollowsTheCellRule) {
  struct Case {
    int h, w, skew;
    SFVec at;
  } cases[] = {{64, 128, 0, {0, 0}}, {37, 150, 0, {4, 64}}, {20, 70, 3, {2, 8}}, {1, 64, 0, {0, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << " skew " << c.skew);
    const Bits g = Random(c.h, c.w, unsigned(c.h * 7 + c.w));
    T::Transformation m = T::Scale(1.5f);
    T::ApplyPostTranslate(m, VEC{3, 5});
    Page p = MakePage(3 * c.h / 2 + 20 + 3 * c.at.s / 2, 3 * c.w / 2 + 150 + 3 * c.at.f / 2);
    ASSERT_TRUE(Fixed(p, MapOf(g, c.at, c.skew), m));
    const Bits model = CellModel(g, 12, 2);
    const int s0 = (3 * c.at.s + 1) / 2, f0 = (3 * c.at.f + 1) / 2;
    EXPECT_TRUE(Same(PageOf(p), Shifted(model, s0 + 3, f0 + 5, p.map->box.max.s, p.map->box.max.f)));
  }
  // Within rounding of the registered 1.5 the entry matches; beyond it the
  // scale is declined when the general scaler is off.
  REF saved = ImagerSwitches::values[6];
  ImagerSwitches::values[6] = nullptr;
  const Bits g = Random(16, 64, 5);
  for (REAL d : {1e-7f, 1e-5f}) {
    Page p = MakePage(60, 120);
    EXPECT_EQ(Fixed(p, MapOf(g, {0, 0}), T::Scale(1.5f + d)), d < 1e-6f) << d;
  }
  Page q = MakePage(60, 120);
  EXPECT_FALSE(Fixed(q, MapOf(g, {0, 0}), T::Scale(1.37f)));
  ImagerSwitches::values[6] = saved;
}

// The rotated 2:3 and 4:5 cells resample the turned source: the same pixels
// as the upright scale of the pamflipped bitmap.  The page is the image, so
// the cells start at the bitmap's corner.
TEST(FastBitsSpecial, TurnedTwoToThreeAndFourToFiveEqualTheUprightScaleOfTheTurnedBitmap) {
  const int H = 128, W = 128;
  const Bits g = Random(H, W, 21);
  struct Case {
    REAL scale, rotation;
    const char *flip;
  } cases[] = {{1.5f, 90, "pamflip -ccw"}, {1.5f, -90, "pamflip -cw"}, {1.5f, 180, "pamflip -r180"},
               {1.25f, 0, "cat"},          {1.25f, 90, "pamflip -ccw"}, {1.25f, -90, "pamflip -cw"},
               {1.25f, 180, "pamflip -r180"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.rotation);
    const Bits turned = Netpbm(g, c.flip);
    if (turned.h == 0) GTEST_SKIP() << "no netpbm";
    T::Transformation s = T::Scale(c.scale);
    T::Transformation m = T::PostRotate(s, c.rotation);
    const INT n = INT(c.scale * H);
    T::ApplyPostTranslate(m, VEC{REAL(c.rotation == 90 || c.rotation == 180 ? n : 0),
                                 REAL(c.rotation == -90 || c.rotation == 180 ? n : 0)});
    Page p = MakePage(n, n);
    ASSERT_TRUE(Fixed(p, MapOf(g, {0, 0}), m));
    const Bits model = CellModel(turned, c.scale == 1.5f ? 12 : 10, c.scale == 1.5f ? 2 : 4);
    EXPECT_TRUE(Same(PageOf(p), Shifted(model, 0, 0, n, n)));
    // Elsewhere on a larger page the cells may start at another even line,
    // which moves only the byte boundaries: a sparse picture comes out the
    // same within the edge pixels, moved by the translation.
    const Bits sparse = Random(H, W, 22, 40);
    const Bits sparseModel = CellModel(Netpbm(sparse, c.flip), c.scale == 1.5f ? 12 : 10, c.scale == 1.5f ? 2 : 4);
    T::ApplyPostTranslate(m, VEC{7, 11});
    Page q = MakePage(n + 20, n + 20);
    ASSERT_TRUE(Fixed(q, MapOf(sparse, {0, 0}), m));
    const Bits got = PageOf(q);
    EXPECT_EQ(Compare(got, Shifted(sparseModel, 7, 11, n + 20, n + 20)).far, 0);
    EXPECT_LE(std::abs(got.black() - sparseModel.black()), sparseModel.black() / 4);
  }
}

// An adjust is called with the finished device-space bitmap before it is
// masked; clearing it leaves the page blank.
int adjustCalls = 0;
void ClearingAdjust(ImagerMaskBitmapAdjust::Adjust, S::SampleMap map, Device) {
  adjustCalls++;
  S::Clear(map);
}

TEST(FastBitsSpecial, TheAdjustSeesTheBitmapOfTheProceduresThatHonourIt) {
  const Bits g = Random(40, 64, 9);
  auto *adjust = ZM::New<ImagerMaskBitmapAdjust::AdjustRep>();
  adjust->proc = ZM::ProcOf<&ClearingAdjust>();
  struct Case {
    REAL scale, rotation;
    bool honoured;
  } cases[] = {{1, 0, true}, {1, 90, true}, {1.5f, 0, true}, {1.25f, 0, false}, {1.37f, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.rotation);
    Page p = MakePage(200, 200);
    WithDevice(p, [&](Device d) { ImagerMaskBitmapAdjust::SetMaskBitmapAdjust(d, adjust); });
    T::Transformation s = T::Scale(c.scale);
    T::Transformation m = T::PostRotate(s, c.rotation);
    T::ApplyPostTranslate(m, VEC{100, 100});
    adjustCalls = 0;
    ASSERT_TRUE(Fixed(p, MapOf(g, {0, 0}), m));
    EXPECT_EQ(adjustCalls > 0, c.honoured);
    EXPECT_EQ(PageOf(p).black() == 0, c.honoured);
  }
  // A value of another type is no adjust.
  Page q = MakePage(10, 10);
  WithDevice(q, [&](Device d) {
    ImagerMaskBitmapAdjust::SetMaskBitmapAdjust(d, ZM::New<INT>());
    EXPECT_EQ(ImagerMaskBitmapAdjust::GetMaskBitmapAdjust(d), nullptr);
  });
}

// Masking only inside the clipper's boxes; an error out of the device is
// counted and passed on.
std::vector<SFBox> seen;
void RaisingMaskBitmap(Device, S::SampleMap, SFVec, SFBox, S::BoxGenerator) { ZM::Raise(RuntimeError::UnnamedError); }

TEST(FastBitsSpecial, ATranslationMasksOnlyInsideTheClipBoxesAndErrorsAreCounted) {
  const Bits g = Random(50, 80, 4, 1);  // all ones
  Page p = MakePage(100, 100);
  WithDevice(p, [&](Device d) {
    ImagerManhattan::Polygon saved = d->clipper->clipMask;
    ImagerManhattan::Polygon two = ImagerManhattan::Union(ImagerManhattan::CreateFromBox({{0, 0}, {20, 100}}),
                                                          ImagerManhattan::CreateFromBox({{40, 50}, {100, 60}}));
    d->clipper->clipMask = two;
    EXPECT_TRUE(FB::FixedScale(d, MapOf(g, {0, 0}), T::Translate(VEC{10, 10}), nullptr));
    d->clipper->clipMask = saved;
  });
  Bits want(100, 100);
  for (int s = 10; s < 60; s++)
    for (int f = 10; f < 90; f++) want.at(s, f) = (s < 20) || (s >= 40 && f >= 50 && f < 60);
  EXPECT_EQ(PageOf(p), want);
  const INT before = FB::ErrorCount();
  WithDevice(p, [&](Device d) {
    ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
    *k = *d->klass;
    ImagerDevice::DeviceClass old = d->klass;
    k->MaskBitmap = ZM::ProcOf<&RaisingMaskBitmap>();
    d->klass = k;
    EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError,
                            [&] { FB::FixedScale(d, MapOf(g, {0, 0}), T::Scale(1.5f), nullptr); }));
    d->klass = old;
  });
  EXPECT_EQ(FB::ErrorCount(), before + 1);
}

// ================================================================== the general scaler
// The scaled bitmap GeneralMaskHelp hands to its inner procedure.
Bits Scaled(const Bits &g, SFVec size, bool *called = nullptr) {
  Bits r;
  if (called) *called = false;
  auto inner = [&](S::SampleMap scaled) {
    if (called) *called = true;
    S::SampleMap c = S::Copy(scaled, {INT(-scaled->box.min.s), INT(-scaled->box.min.f)});
    r = BitsOf(c);
  };
  EXPECT_TRUE(FB::GeneralMaskHelp(MapOf(g, {3, 5}), {10, 20}, size, FB::InnerProc(inner)));
  return r;
}

TEST(FastBitsGeneral, LineStepsByCase) {
  // Width 64 at scale 1: lines are copied, so every output line is a known
  // combination of source lines.
  const int W = 64;
  auto odd = [](const Bits &g, int a, int b, int f) { return f % 2 == 0 ? g.at(b, f) : g.at(a, f); };
  {  // 50 lines as 75: only 2 -> 3 steps
    const Bits g = Random(50, W, 31);
    const Bits r = Scaled(g, {75, W});
    ASSERT_EQ(r.h, 75);
    for (int k = 0; k < 25; k++)
      for (int f = 0; f < W; f++) {
        ASSERT_EQ(r.at(3 * k, f), g.at(2 * k, f));
        ASSERT_EQ(r.at(3 * k + 1, f), odd(g, 2 * k, 2 * k + 1, f)) << k;
        ASSERT_EQ(r.at(3 * k + 2, f), g.at(2 * k + 1, f));
      }
  }
  {  // doubling: every source line to exactly two output lines
    const Bits g = Random(40, W, 32);
    const Bits r = Scaled(g, {80, W});
    for (int s = 0; s < 80; s++)
      for (int f = 0; f < W; f++) ASSERT_EQ(r.at(s, f), g.at(s / 2, f)) << s;
  }
  {  // just under doubling: case 2, 1 -> 2 copies and 2 -> 3 merges
    const Bits g = Random(40, W, 33);
    const Bits r = Scaled(g, {79, W});
    ASSERT_EQ(r.h, 79);
    auto line = [&](int i) { return std::min(i, 39); };
    auto same = [&](int s, int src) {
      for (int f = 0; f < W; f++)
        if (r.at(s, f) != g.at(line(src), f)) return false;
      return true;
    };
    auto merged = [&](int s, int src) {
      for (int f = 0; f < W; f++)
        if (r.at(s, f) != odd(g, line(src), line(src + 1), f)) return false;
      return true;
    };
    int src = 0, s = 0, dups = 0, merges = 0;
    while (s < 79) {
      if (s + 1 < 79 && same(s, src) && same(s + 1, src)) {
        s += 2, src += 1, dups++;
      } else if (s + 2 < 79 && same(s, src) && merged(s + 1, src) && same(s + 2, src + 1)) {
        s += 3, src += 2, merges++;
      } else {
        ASSERT_TRUE(s == 78 && same(s, src)) << s;
        s++, src++;
      }
    }
    EXPECT_GT(dups, 0);
    EXPECT_GT(merges, 0);
    EXPECT_GE(src, 40);
  }
  {  // halving (srcS even): every output line the OR of two source lines
    const Bits g = Random(60, W, 34, 5);
    const Bits r = Scaled(g, {30, W});
    for (int s = 0; s < 30; s++)
      for (int f = 0; f < W; f++) ASSERT_EQ(r.at(s, f), g.at(2 * s, f) | g.at(2 * s + 1, f)) << s;
  }
  {  // 2/3: every two output lines take three source lines, the middle split
    const Bits g = Random(60, W, 35, 5);
    const Bits r = Scaled(g, {40, W});
    for (int k = 0; k < 20; k++)
      for (int f = 0; f < W; f++) {
        ASSERT_EQ(r.at(2 * k, f), g.at(3 * k, f) | (f % 2 == 1 ? g.at(3 * k + 1, f) : 0));
        ASSERT_EQ(r.at(2 * k + 1, f), g.at(3 * k + 2, f) | (f % 2 == 0 ? g.at(3 * k + 1, f) : 0));
      }
  }
  // Too small, and a blank bitmap (inner not called).
  EXPECT_FALSE(FB::GeneralMaskHelp(MapOf(Random(40, W, 1), {0, 0}), {0, 0}, {19, W},
                                   FB::InnerProc([](S::SampleMap) {})));
  bool called = true;
  Scaled(Bits(20, 40), {30, 50}, &called);
  EXPECT_FALSE(called);
}

TEST(FastBitsGeneral, LinesScaleWordByWordAndKeepTheirEdgeSample) {
  // Doubling a width that is no multiple of 32 whose lines end in a 1: the
  // copy repeats the last sample, so the last output samples stay 1.
  Bits g(2, 45);
  for (int f = 0; f < 45; f++) g.at(0, f) = g.at(1, f) = f >= 40;
  const Bits r = Scaled(g, {2, 90});
  for (int f = 0; f < 90; f++) EXPECT_EQ(r.at(0, f), f >= 80) << f;
  // ScaleOneLine: 1.5 is 48 bits a word, in 12-bit bytes; blank and solid
  // runs are emitted whole.
  FB::Word src[3] = {0, 0xFFFFFFFFu, 0}, dst[6] = {};
  SetBit(src, 0);
  SetBit(src + 2, 31);
  EXPECT_NE(FB::ScaleOneLine(src, dst, 3, Scaled::FromReal(1.5f)), 0u);
  std::vector<int> want = {0, 1};
  for (int i = 48; i < 96; i++) want.push_back(i);
  want.push_back(143);
  EXPECT_EQ(Ones(dst, 192), want);
  FB::Word blank[2] = {}, out[4] = {1, 1, 1, 1};
  EXPECT_EQ(FB::ScaleOneLine(blank, out, 2, Scaled::FromReal(2.0f)), 0u);
  EXPECT_EQ(Ones(out, 128), std::vector<int>{});
}

TEST(FastBitsGeneral, OrientationsAndLimits) {
  const Bits g = Random(100, 120, 41);
  // Declined: 0.49 on either axis and beyond 4; taken: a half turn and the
  // quarter turns, with the scaled bitmap's first corner at the rounded
  // image of the bitmap's first corner.
  struct Case {
    REAL a, b, d, e;
    bool taken;
  } cases[] = {{0.49f, 0, 0, 1.3f, false}, {1.3f, 0, 0, 0.49f, false}, {4.1f, 0, 0, 1, false},
               {0.7f, 0, 0, 1.3f, true},   {-0.7f, 0, 0, -1.3f, true}, {0, -1.3f, 0.7f, 0, true},
               {0, 1.3f, -0.7f, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.d << " " << c.e);
    Page p = MakePage(700, 700);
    T::Transformation m = T::Create(c.a, c.b, 350, c.d, c.e, 350);
    EXPECT_EQ(Fixed(p, MapOf(g, {0, 0}), m), c.taken);
    const Bits out = PageOf(p);
    if (!c.taken) {
      EXPECT_EQ(out.black(), 0);
      continue;
    }
    // Every black pixel lies in the image of the bitmap box, and every set
    // source pixel has a black pixel at or next to its image's centre.
    for (int s = 0; s < g.h; s++)
      for (int f = 0; f < g.w; f++) {
        if (!g.at(s, f)) continue;
        const VEC q = T::Transform(m, VEC{s + 0.5f, f + 0.5f});
        const int qs = int(std::floor(q.x)), qf = int(std::floor(q.y));
        bool near = false;
        for (int i = -1; i <= 1; i++)
          for (int j = -1; j <= 1; j++) near = near || out.get(qs + i, qf + j);
        ASSERT_TRUE(near) << s << "," << f;
      }
    const SFBox tb = FB::TransformBox(m, {{0, 0}, {g.h, g.w}}, 0);
    for (int s = 0; s < out.h; s++)
      for (int f = 0; f < out.w; f++)
        if (out.at(s, f)) {
          ASSERT_TRUE(SF::In({s, f}, tb)) << s << "," << f;
        }
  }
}

// A page of pbmtext lines scaled through the standard works matches
// pamscale's box filter thresholded at one half within the edge pixels, and
// no stroke of the source vanishes.
// A 1728 x 2200 page of pbmtext lines: strokes of one pixel (with some lines
// enlarged 2 and 3 times), or all lines enlarged twice (bold).
Bits TextPage(bool bold) {
  TempDir temp;
  const std::string &dir = temp.path;
  const std::string txt =
      "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";
  const std::string lines = "for i in $(seq 1 30); do echo \"$i " + txt + "\"; done | pbmtext -builtin bdf";
  std::string cmd = "cd " + dir + " && (";
  if (bold) {
    cmd += lines + " | pnmenlarge 2 > a.pbm && pnmcat -tb a.pbm a.pbm a.pbm | pnmpad -white -width 1728 -halign 0"
                   " | pamcut -height 2200 > page.pbm";
  } else {
    cmd += lines + " > a1.pbm && pnmcat -lr a1.pbm a1.pbm > a.pbm"
                   " && (for i in 1 2 3 4 5 6; do echo \"" + txt + "\"; done | pbmtext -builtin fixed | pnmenlarge 2 > b1.pbm)"
                   " && pnmcat -lr b1.pbm b1.pbm | pamcut -width 1728 > b.pbm"
                   " && (for i in 1 2 3; do echo \"Enlarged $i\"; done | pbmtext -builtin bdf | pnmenlarge 3 > c.pbm)"
                   " && pnmcat -tb -jleft -white a.pbm b.pbm a.pbm c.pbm a.pbm"
                   " | pnmpad -white -width 1728 -height 2200 -halign 0 -valign 0 > page.pbm";
  }
  cmd += ") 2>/dev/null";
  unlink((dir + "/page.pbm").c_str());
  if (std::system(cmd.c_str()) < -1) return Bits();
  return ReadPBM(dir + "/page.pbm");
}

TEST(FastBitsGeneral, TextPagesMatchPamscaleWithinTheEdgePixels) {
  struct Case {
    REAL x, y;     // x across lines (f), y down the page (s)
    long percent;  // of the reference's black pixels that may differ
  } cases[] = {{1.37f, 0.83f, 30}, {2.0f, 1.0f, 2}, {0.5f, 0.5f, 2}, {1.5f, 3.9f, 10}};
  // The bold page against pamscale's box filter thresholded at one half.
  // The byte tables threshold at one half where a run begins and at 5/8
  // after a 1, lines merge by OR and interleaving, and enlarged lines are
  // counted by floor: strokes come out somewhat bolder than the box
  // filter's where both axes are not plain multiples, within the edge
  // pixels everywhere.
  for (bool bold : {true, false}) {
    const Bits page = TextPage(bold);
    if (page.h != 2200 || page.w != 1728) GTEST_SKIP() << "no netpbm page";
    S::SampleMap bitmap = MapOf(page, {0, 0});
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.x << " x " << c.y << (bold ? " bold" : " thin"));
      Bits want;
      if (bold) {
        char pipe[200];
        snprintf(pipe, sizeof pipe,
                 "pamdepth 255 | pamscale -xscale %g -yscale %g -filter box | pamthreshold -simple -threshold 0.5 | pamtopnm",
                 double(c.x), double(c.y));
        want = Netpbm(page, pipe);
        ASSERT_GT(want.h, 0);
      }
      const INT h = INT(std::floor(2200 * c.y + 0.5f)), w = INT(std::floor(1728 * c.x + 0.5f));
      Page p = MakePage(h, w);
      MaskBitmap(p, bitmap, T::Scale2(VEC{c.y, c.x}));
      const Bits got = PageOf(p);
      if (bold) {
        const Diff d = Compare(got, want);
        EXPECT_EQ(d.far, 0) << d.differ << " differ";
        EXPECT_LE(d.differ, want.black() * c.percent / 100) << want.black() << " black";
      }
      // No source stroke vanishes: every set source pixel has a black pixel
      // at or next to the image of its centre.
      long lost = 0;
      for (int s = 0; s < page.h; s++)
        for (int f = 0; f < page.w; f++) {
          if (!page.at(s, f)) continue;
          const int qs = int((s + 0.5) * c.y), qf = int((f + 0.5) * c.x);
          bool near = false;
          for (int i = -1; i <= 1 && !near; i++)
            for (int j = -1; j <= 1 && !near; j++) near = got.get(qs + i, qf + j);
          lost += !near;
        }
      EXPECT_EQ(lost, 0);
    }
  }
}

}  // namespace
