// The FD kind: a description over a Type 1 typeface and a CD typeface of the
// same font draws the CD bitmaps at their size and the Type 1 outlines
// elsewhere; variant selection in its two passes; the number encodings;
// descriptions that refer to themselves; malformed files.

#include <gtest/gtest.h>

#include "FloatingPointCommon.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "BitmapFontWriter.h"
#include "FDWriter.h"
#include "Imager.h"
#include "ImagerFDTypeface.h"
#include "ImagerFontTestSupport.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerTypefaceTestSupport.h"

namespace {

using namespace fonttest;
namespace BW = BitmapFontWriter;
namespace T = ImagerTransformation;
using Pixels = std::set<std::pair<int, int>>;

const char *const kFont = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const REAL kCD = 353 * 300.0f / 2540;  // pixels per em of the CD group (10 pt at 300 dpi)

std::string Root() {
  static std::string root;
  if (root.empty()) root = MakeRoot();
  return root;
}
void Write(const std::string &rel, const std::vector<uint8_t> &b) {
  WriteBytes(Root() + rel, b);
}
Typeface Find(const std::string &name) { return FindUnder(Root(), name); }

constexpr int kPage = 300, kOrigin = 120;
Pixels Drawn(Typeface t, ZChar c, REAL k) {
  return DrawnPixels(t, c, k, kPage, kOrigin);
}

FDWriter::Matrix ScaleM(float s) { return {s, 0, 0, 0, s, 0}; }
FDWriter::Matrix Rot90(float s) { return {0, -s, 0, s, 0, 0}; }

// Codes 32..126 with the Type 1 typeface's metrics; variants: 0 the Type 1
// cell, 1 (turned a quarter) a kerned strike and 2 the CD cell, both made of
// the same FreeType bitmaps.
struct Fixture {
  bool ok = false;
  std::vector<BW::Glyph> cd;
  Fixture() {
    cd = BW::Render(kFont, 10, 300, [] {
      std::vector<int> v;
      for (int c = 32; c < 127; c++) v.push_back(c);
      return v;
    }());
    if (cd.empty()) return;
    // Typefaces are cached by name for the process: named apart from the CD
    // tests' Test/CD/Sans.
    Write("test/cd/fdsans.cd", BW::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, cd}}));
    Write("test/ks/sans.ks", BW::WriteKS(cd, 32, 126));
    WriteFile(Root() + "test/psf/x", "");
    symlink(kFont, (Root() + "test/psf/sans.psf").c_str());
    Typeface psf = Find("Test/PSF/Sans"), cdt = Find("Test/CD/FDSans"), ks = Find("Test/KS/Sans");
    if (!psf || !cdt || !ks) return;
    FDWriter::Font f;
    f.extents[0] = 0.1f, f.extents[1] = 1.2f, f.extents[2] = 0.25f, f.extents[3] = 0.95f;
    f.variants = {ScaleM(1), Rot90(kCD), ScaleM(kCD)};
    f.cells = {{CARD(psf->created), "Test/PSF/Sans", "Type1Font"},
               {CARD(cdt->created), "Test/CD/FDSans", "CD"},
               {CARD(ks->created), "Test/KS/Sans", "KS"}};
    // The strike's character space is its pixels.
    f.cellT = {std::nullopt, ScaleM(1 / kCD)};
    FDWriter::InfoRun info;
    for (int c = 32; c < 127; c++) {
      const VEC e = psf->class_->Escapement(psf, ZChar(c));
      const Extents b = psf->class_->BoundingBox(psf, ZChar(c));
      const int i = c - 32;
      f.tables[0].push_back(b.leftExtent), f.tables[1].push_back(b.rightExtent);
      f.tables[2].push_back(b.descent), f.tables[3].push_back(b.ascent), f.tables[4].push_back(e.x);
      info.entries.push_back({i, i, i, i, i, 95});
    }
    f.tables[4].push_back(0.0f);  // index 95: y escapements
    info.flags = 0;
    FDWriter::InfoRun strike = info;
    strike.cellT = 1;
    f.infoRuns = {info, strike};
    f.groups[0] = {{32, 126, {{0, 0}, {2, 1}, {1, 0}}}};
    Write("test/fd/sans.fd", FDWriter::Write(f));
    // One that names itself.
    FDWriter::Font self = f;
    self.cells = {{0, "Test/FD/Self", "FD"}};
    self.groups[0] = {{32, 126, {{0, 0}, {0, 0}, {0, 0}}}};
    self.cellT = {std::nullopt};
    self.infoRuns = {info};
    Write("test/fd/self.fd", FDWriter::Write(self));
    // Codes 0x41-0x43 and 0x141, and set 255.
    FDWriter::Font sparse = f;
    sparse.variants = {ScaleM(1), ScaleM(kCD)};
    sparse.groups.clear();
    sparse.groups[0] = {{0x41, 0x43, {{0, 0}, {1, 0}}}};
    sparse.groups[1] = {{0x41, 0x41, {{0, 0}, {1, 0}}}};
    Write("test/fd/sparse.fd", FDWriter::Write(sparse));
    sparse.groups[255] = {{0x00, 0x02, {{0, 0}, {1, 0}}}};
    Write("test/fd/top.fd", FDWriter::Write(sparse));
    ok = true;
  }
};
const Fixture &Fix() {
  static Fixture f;
  return f;
}

TEST(FDTypeface, TheCDVariantAtItsSizeTheType1OneElsewhere) {
  const Fixture &fx = Fix();
  if (!fx.ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface fd = Find("Test/FD/Sans"), psf = Find("Test/PSF/Sans"), cd = Find("Test/CD/FDSans");
  ASSERT_TRUE(fd);
  EXPECT_EQ(fd->class_->flavor, A("FD"));
  for (ZChar c : {ZChar('A'), ZChar('g'), ZChar('%')}) {
    SCOPED_TRACE(c);
    const BW::Glyph &g = *std::find_if(fx.cd.begin(), fx.cd.end(), [&](auto &x) { return x.code == int(c); });
    EXPECT_EQ(Drawn(fd, c, kCD), g.pixels);
    const Pixels t1 = Drawn(fd, c, 50);
    EXPECT_EQ(t1, Drawn(psf, c, 50));
    EXPECT_FALSE(t1.empty());
    // The cached mask at the CD size is the CD typeface's.
    auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
    static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
    ImagerMaskCache::CharMask m = fd->class_->MakeCharMask(params, ImagerTypeface::MakeFont(fd, T::Scale(kCD)), c);
    ImagerMaskCache::CharMask want = cd->class_->MakeCharMask(params, ImagerTypeface::MakeFont(cd, T::Scale(kCD)), c);
    ASSERT_TRUE(m);
    ASSERT_TRUE(want);
    EXPECT_EQ(m->box.min.s, want->box.min.s);
    EXPECT_EQ(m->box.max.f, want->box.max.f);
    // Turned a quarter (x' = -y, y' = x, the device of an upright page), the
    // strike's mask.
    ImagerMaskCache::CharMask q = fd->class_->MakeCharMask(
        params, ImagerTypeface::MakeFont(fd, T::Create(0, -kCD, 0, kCD, 0, 0)), c);
    Pixels strikePixels;
    if (q)
      ImagerMaskCache::BoxesFromCharMask(
          q,
          [&](SFBox b) {
            for (INT s = b.min.s; s < b.max.s; s++)
              for (INT f = b.min.f; f < b.max.f; f++) strikePixels.insert({int(f), int(-s - 1)});
          },
          {0, 0}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
    EXPECT_EQ(strikePixels, g.pixels);
    // Metrics are the description's own (from variant 0's char info).
    EXPECT_EQ(fd->class_->Escapement(fd, c).x, psf->class_->Escapement(psf, c).x);
    EXPECT_EQ(fd->class_->BoundingBox(fd, c).ascent, psf->class_->BoundingBox(psf, c).ascent);
  }
  EXPECT_EQ(fd->class_->FontBoundingBox(fd).rightExtent, 1.2f);
  // Uncovered, no 0xF0CA: the missing metrics.
  EXPECT_EQ(fd->class_->Escapement(fd, 300).x, 0.5f);
  EXPECT_EQ(fd->class_->BoundingBox(fd, 300).rightExtent, 0.45f);
}

TEST(FDTypeface, VariantSelectionInTwoPasses) {
  if (!Fix().ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface fd = Find("Test/FD/Sans");
  ASSERT_TRUE(fd);
  // Unturned at the CD size: variant 2 in pass 0, though variant 1 comes first.
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, T::Scale(kCD)), 2);
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, T::Scale(kCD * 1.01f)), 2);
  // A quarter turn matches variant 1 in pass 0.
  T::Transformation q = T::Create(0, -kCD, 0, kCD, 0, 0);
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, q), 1);
  // With unturned variants only, the quarter turn is taken in pass 1.
  Typeface sparse = Find("Test/FD/Sparse");
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(sparse, q), 1);
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(sparse, T::Scale(kCD)), 1);
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, T::Scale(1)), 0);
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, T::Scale(7)), 0);  // nothing fits
  EXPECT_EQ(ImagerFDTypeface::VariantIndex(fd, T::Scale(kCD)), 2);  // from the table
}

// A variant whose numbers overflow when matched against a size fits none:
// matching raised the floating-point error out of the kind's Mask.
TEST(FDTypeface, AnOverflowingVariantFitsNoSize) {
  if (!Fix().ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface sparse = Find("Test/FD/Sparse");
  ASSERT_TRUE(sparse);
  FDWriter::Font f;
  f.variants = {ScaleM(1), FDWriter::Matrix{3e38f, 3e38f, 0, 3e38f, 3e38f, 0}};
  f.cells = {{CARD(sparse->created), "Test/FD/Sparse", "FD"}};
  f.cellT = {std::nullopt};
  FDWriter::InfoRun info;
  info.entries = {{0, 0, 0, 0, 0, 0}};
  f.tables[0] = f.tables[1] = f.tables[2] = f.tables[3] = f.tables[4] = {0.5f};
  f.infoRuns = {info};
  f.groups[0] = {{0x41, 0x41, {{0, 0}, {0, 0}}}};
  Write("test/fd/overflow.fd", FDWriter::Write(f));
  Typeface fd = Find("Test/FD/Overflow");
  ASSERT_TRUE(fd);
  INT index = -1;
  const bool raised = ZM::Catches(FloatingPointCommon::Error, [&] { index = ImagerFDTypeface::VariantIndex(fd, T::Scale(7)); });
  EXPECT_FALSE(raised);
  EXPECT_EQ(index, 0);
  // One whose product factors only inexactly fits none either (the signal
  // of the inexact factor came out of the kind's Mask uncaught).
  f.variants = {ScaleM(1), FDWriter::Matrix{7, 7, 0, 7, 7e10f, 0}};
  Write("test/fd/skew.fd", FDWriter::Write(f));
  Typeface skew = Find("Test/FD/Skew");
  ASSERT_TRUE(skew);
  index = -1;
  const bool signalled = ZM::Catches(T::InexactFactor, [&] { index = ImagerFDTypeface::VariantIndex(skew, T::Scale(7)); });
  EXPECT_FALSE(signalled);
  EXPECT_EQ(index, 0);
}

TEST(FDTypeface, NumberEncodings) {
  auto reader = [](std::vector<uint8_t> b) {
    auto *data = ZM::NewUntraced<uint8_t>(b.size() + 1);
    std::copy(b.begin(), b.end(), data);
    return ImagerFontFile::Reader{{data, int64_t(b.size())}};
  };
  struct {
    std::vector<uint8_t> bytes;
    INT count;
  } counts[] = {{{0x81, 0x00}, 128}, {{0x81, 0x82, 0x03}, 16643}, {{0x05}, 5}, {{0x87, 0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX}};
  for (auto &c : counts) {
    ImagerFontFile::Reader r = reader(c.bytes);
    EXPECT_EQ(ImagerFDTypefacePrivate::GetCount(r), c.count);
    EXPECT_EQ(r.pos, int64_t(c.bytes.size()));
  }
  const INT ints[] = {0, -1, 1, -2};
  for (uint8_t n = 0; n < 4; n++) {
    ImagerFontFile::Reader r = reader({n});
    EXPECT_EQ(ImagerFDTypefacePrivate::GetInteger(r), ints[n]);
  }
  ImagerFontFile::Reader real = reader({6, 1});
  EXPECT_EQ(ImagerFDTypefacePrivate::GetREAL(real), 1.5f);
  // 2^31 and a number cut off are malformed.
  for (std::vector<uint8_t> b : {std::vector<uint8_t>{0x88, 0x80, 0x80, 0x80, 0x00}, std::vector<uint8_t>{0x81}}) {
    ImagerFontFile::Reader r = reader(b);
    bool raised = false;
    ZM::Catch([&] { ImagerFDTypefacePrivate::GetCount(r); },
              [&](const ZM::Raised &x) {
                if (x.ArgsOf(ImagerFDTypeface::Malformed)) {
                  raised = true;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    EXPECT_TRUE(raised);
  }
}

TEST(FDTypeface, NextCharEndsAtMinusOne) {
  if (!Fix().ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface t = Find("Test/FD/Sparse");
  ASSERT_TRUE(t);
  std::vector<ZChar> codes;
  for (ZChar c = t->class_->NextChar(t, nullChar); c != nullChar; c = t->class_->NextChar(t, c)) codes.push_back(c);
  EXPECT_EQ(codes, (std::vector<ZChar>{0x41, 0x42, 0x43, 0x141}));
  Typeface top = Find("Test/FD/Top");
  EXPECT_EQ(top->class_->NextChar(top, 0x141), 0xFF00u);
  EXPECT_EQ(top->class_->NextChar(top, 0xFF02), nullChar);
  EXPECT_EQ(top->class_->NextChar(top, 0xFFFF), nullChar);
  EXPECT_TRUE(top->class_->Contains(top, 0xFF01));
  EXPECT_FALSE(top->class_->Contains(top, 0x10041));
}

TEST(FDTypeface, SelfReferenceAndMalformedFiles) {
  if (!Fix().ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface self = Find("Test/FD/Self");
  ASSERT_TRUE(self);
  Caught drawn = CatchImagerError([&] { Drawn(self, 'A', 50); });
  EXPECT_EQ(drawn.code, 43) << drawn.explanation;
  Caught masked = CatchImagerError([&] {
    auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
    static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
    self->class_->MakeCharMask(params, ImagerTypeface::MakeFont(self, T::Scale(50)), 'A');
  });
  EXPECT_EQ(masked.code, 43) << masked.explanation;
  // A wrong magic number, a table that claims 2^30 elements, a cut file.
  std::vector<uint8_t> good = FDWriter::Write(FDWriter::Font{});
  std::vector<uint8_t> magic = good;
  magic[3] = 0x04;
  FDWriter::Out huge;
  huge.Card32(0x19FD6A03);
  for (int i = 0; i < 4; i++) huge.Real(0);
  huge.Count(uint64_t(1) << 30);
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *index;
  } cases[] = {{"magic", magic, "(byte index = 0)"},
               {"huge", huge.b, "(byte index = "},
               {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 9), "(byte index = 9)"}};
  for (auto &c : cases) {
    Write(std::string("test/fd/") + c.name + ".fd", c.bytes);
    Caught e = CatchImagerError([&] { Find(std::string("Test/FD/") + c.name); });
    EXPECT_EQ(e.code, 43) << c.name;
    EXPECT_EQ(e.explanation.rfind("Font file ", 0), 0u) << e.explanation;
    EXPECT_NE(e.explanation.find(std::string("is malformed ") + c.index), std::string::npos) << e.explanation;
  }
}

}  // namespace
