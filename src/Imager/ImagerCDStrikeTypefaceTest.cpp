// The CD and strike kinds: files written from FreeType's one-bit renderings
// of a URW font at 10 and 12 points and 300 dpi give back those bitmaps
// exactly, as cached masks and drawn through Mask; hand-made files for the
// resolution, set and kern rules and for malformed files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "BitmapFontWriter.h"
#include "Imager.h"
#include "ImagerCDTypeface.h"
#include "ImagerFontTestSupport.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerStrikeTypeface.h"
#include "ImagerTypefaceTestSupport.h"

namespace {

using namespace fonttest;
namespace BW = BitmapFontWriter;
namespace T = ImagerTransformation;
using Pixels = std::set<std::pair<int, int>>;

const char *const kFont = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

std::vector<int> Printable() {
  std::vector<int> v;
  for (int c = 32; c < 127; c++) v.push_back(c);
  return v;
}

std::string Root() {
  static std::string root;
  if (root.empty()) root = MakeRoot();
  return root;
}
void Write(const std::string &rel, const std::vector<uint8_t> &b) {
  WriteBytes(Root() + rel, b);
}
Typeface Find(const std::string &name) { return FindUnder(Root(), name); }

ImagerMaskCache::Parameters Params() {
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  return params;
}

// A mask's (s, f) boxes as pixels through toPixel.
template <class F>
Pixels MaskPixels(ImagerMaskCache::CharMask m, F toPixel) {
  Pixels out;
  if (!m) return out;
  ImagerMaskCache::BoxesFromCharMask(
      m,
      [&](SFBox b) {
        for (INT s = b.min.s; s < b.max.s; s++)
          for (INT f = b.min.f; f < b.max.f; f++) out.insert(toPixel(s, f));
      },
      {0, 0}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
  return out;
}

constexpr int kPage = 300, kOrigin = 120;
// What Mask draws on a one-bit page in pixel units, character space scaled by k.
Pixels Drawn(Typeface t, ZChar c, REAL k) {
  return DrawnPixels(t, c, k, kPage, kOrigin);
}

// ---- strike ----

TEST(StrikeTypeface, KernedStrikesOfFreeTypeBitmapsGiveThemBack) {
  for (double points : {10.0, 12.0}) {
    const std::vector<BW::Glyph> glyphs = BW::Render(kFont, points, 300, Printable());
    if (glyphs.empty()) GTEST_SKIP() << "no URW fonts installed";
    const std::string name = "sans" + std::to_string(int(points));
    Write("test/ks/" + name + ".ks", BW::WriteKS(glyphs, 32, 126));
    Typeface t = Find("Test/KS/" + name);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->class_->flavor, A("KS"));
    // Character space is the strike's pixels; the device (s, f) = (-y, x).
    ImagerTypeface::Font device = ImagerTypeface::MakeFont(t, T::Create(0, -1, 0, 1, 0, 0));
    ImagerTypeface::Font shifted = ImagerTypeface::MakeFont(t, T::Create(0, -1, 3, 1, 0, 0));
    ImagerTypeface::Font scaled = ImagerTypeface::MakeFont(t, T::Create(0, -1.1f, 0, 1.1f, 0, 0));
    for (const BW::Glyph &g : glyphs) {
      SCOPED_TRACE(g.code);
      EXPECT_TRUE(t->class_->Contains(t, ZChar(g.code)));
      ImagerMaskCache::CharMask m = t->class_->MakeCharMask(Params(), device, ZChar(g.code));
      EXPECT_EQ(MaskPixels(m, [](INT s, INT f) { return std::pair{int(f), int(-s - 1)}; }), g.pixels);
      EXPECT_EQ(m == nullptr, g.pixels.empty());
      EXPECT_EQ(t->class_->MakeCharMask(Params(), shifted, ZChar(g.code)), nullptr);
      EXPECT_EQ(t->class_->MakeCharMask(Params(), scaled, ZChar(g.code)), nullptr);
      EXPECT_EQ(Drawn(t, ZChar(g.code), 1), g.pixels);
      EXPECT_EQ(t->class_->Escapement(t, ZChar(g.code)).x, REAL(g.advance));
      const Extents e = t->class_->BoundingBox(t, ZChar(g.code));
      EXPECT_EQ(e.leftExtent, REAL(-g.left));
      EXPECT_EQ(e.rightExtent, REAL(g.left + g.width));
    }
    EXPECT_EQ(t->class_->NextChar(t, nullChar), 32u);
    EXPECT_EQ(t->class_->NextChar(t, 126), nullChar);
  }
}

// A plain strike: codes 65..68, 'C' of zero width; the substitute 3 wide.
// One scan line of 16 bits over two lines (ascent 1, descent 1).
std::vector<uint8_t> PlainStrike() {
  const uint16_t w[] = {0x8000, 65, 68, 9,      // format, min, max, maxwidth
                        2 * 1 + 7 + 5,          // length
                        1, 1, 0, 1,             // ascent, descent, xoffset, raster
                        0xF0F0, 0x0F0F,         // the two lines
                        0, 2, 5, 5, 8, 11};     // x table: A 0-2, B 2-5, C empty, D 5-8, substitute 8-11
  std::vector<uint8_t> b;
  for (uint16_t v : w) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
  return b;
}

TEST(StrikeTypeface, PlainStrikeCases) {
  Write("test/strike/plain.strike", PlainStrike());
  Typeface t = Find("Test/Strike/Plain");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->class_->flavor, A("Strike"));
  EXPECT_EQ(t->class_->Escapement(t, 'B').x, 3.0f);
  EXPECT_FALSE(t->class_->Contains(t, 'C'));
  // Absent codes get the substitute's advance and bitmap.
  EXPECT_EQ(t->class_->Escapement(t, 'C').x, 3.0f);
  EXPECT_EQ(t->class_->Escapement(t, 200).x, 3.0f);
  EXPECT_EQ(Drawn(t, 200, 1), Drawn(t, 'C', 1));
  EXPECT_EQ(Drawn(t, 200, 1), (Pixels{{0, 0}, {1, 0}, {2, 0}}));  // bits 8..10 of the strike
  EXPECT_EQ(Drawn(t, 'A', 1), (Pixels{{0, 0}, {1, 0}}));
  EXPECT_EQ(Drawn(t, 'B', 1), (Pixels{{0, 0}, {1, 0}, {2, -1}}));
  EXPECT_EQ(t->class_->NextChar(t, nullChar), ZChar('A'));
  EXPECT_EQ(t->class_->NextChar(t, 'B'), ZChar('D'));
  EXPECT_EQ(t->class_->NextChar(t, 'D'), nullChar);
  EXPECT_EQ(t->class_->NextChar(t, 0x141), nullChar);
  const Extents e = t->class_->BoundingBox(t, 'D');
  EXPECT_EQ(e.rightExtent, 3.0f);
  EXPECT_EQ(e.ascent, 1.0f);
  EXPECT_EQ(e.descent, 1.0f);
  EXPECT_EQ(t->class_->FontBoundingBox(t).rightExtent, 9.0f);
  EXPECT_TRUE(t->class_->Amplified(t, 32));
}

TEST(StrikeTypeface, KernEntryAndBrokenFiles) {
  // Kerned: one character 'A' with entry 0x0307 and box x -2.
  const uint16_t w[] = {0x9000, 65, 65, 0, 0xFFFE, 0xFFFF, 8, 2,  // box x -2, y -1, dx 8, dy 2
                        1 * 2 + 4 + 5 + 3,                           // length
                        1, 1, 0, 1, 0xC000, 0x0000, 0, 2, 2, 0x0307, 0xFFFF};
  std::vector<uint8_t> ks;
  for (uint16_t v : w) ks.push_back(uint8_t(v >> 8)), ks.push_back(uint8_t(v));
  Write("test/ks/kern.ks", ks);
  Typeface t = Find("Test/KS/Kern");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->class_->Escapement(t, 'A').x, 7.0f);
  // 3 pixels right of the box's left edge (-2): from x = 1.
  EXPECT_EQ(Drawn(t, 'A', 1), (Pixels{{1, 0}, {2, 0}}));
  EXPECT_EQ(t->class_->BoundingBox(t, 'A').leftExtent, -1.0f);
  EXPECT_EQ(t->class_->FontBoundingBox(t).leftExtent, 2.0f);
  EXPECT_EQ(t->class_->FontBoundingBox(t).rightExtent, 6.0f);
  // Broken headers raise the format error; a short file the end of stream.
  std::vector<uint8_t> good = PlainStrike();
  auto with = [&](size_t word, uint16_t v) {
    std::vector<uint8_t> b = good;
    b[2 * word] = uint8_t(v >> 8), b[2 * word + 1] = uint8_t(v);
    return b;
  };
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> bad = {
      {"format", with(0, 0xC000)}, {"range", with(2, 64)},     {"big", with(2, 256)},
      {"height", with(6, 0xFFFF)},      {"length", with(4, 3)},    {"low", with(0, 0x8001)}};
  for (const auto &[name, bytes] : bad) {
    Write(std::string("test/strike/") + name + ".strike", bytes);
    bool raised = false;
    ZM::Catch([&] { Find(std::string("Test/Strike/") + name); },
              [&](const ZM::Raised &r) {
                if (r.ArgsOf(ImagerStrikeTypeface::FormatError)) {
                  raised = true;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    EXPECT_TRUE(raised) << name;
  }
  Write("test/strike/short.strike", std::vector<uint8_t>(good.begin(), good.end() - 3));
  bool ended = false;
  ZM::Catch([&] { Find("Test/Strike/Short"); },
            [&](const ZM::Raised &r) {
              if (r.ArgsOf(IO::EndOfStream)) {
                ended = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  EXPECT_TRUE(ended);
}

// ---- CD ----

// 10 and 12 points at 300 dpi in one file, 10 points at 600 dpi beside.
struct CDFixture {
  std::vector<BW::Glyph> g10, g12, g10fine;
  bool ok = false;
  CDFixture() {
    g10 = BW::Render(kFont, 10, 300, Printable());
    g12 = BW::Render(kFont, 12, 300, Printable());
    g10fine = BW::Render(kFont, 10, 600, Printable());
    if (g10.empty()) return;
    ok = true;
    Write("test/cd/sans.cd", BW::WriteCD({{"NimbusSans", 2, 353, 3000, 3000, 0, g10},
                                          {"NIMBUSSANS", 2, 423, 3000, 3000, 0, g12},
                                          {"NimbusSans", 2, 353, 6000, 6000, 0, g10fine}}));
  }
};
const CDFixture &Fixture() {
  static CDFixture f;
  return f;
}

TEST(CDTypeface, GroupsOfFreeTypeBitmapsGiveThemBackAtTheirTransformations) {
  const CDFixture &fx = Fixture();
  if (!fx.ok) GTEST_SKIP() << "no URW fonts installed";
  Typeface t = Find("Test/CD/Sans");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->class_->flavor, A("CD"));
  struct Size {
    const std::vector<BW::Glyph> *glyphs;
    REAL k;  // pixels per character-space unit of the group
  } sizes[] = {{&fx.g10, 353 * 300.0f / 2540}, {&fx.g12, 423 * 300.0f / 2540}, {&fx.g10fine, 353 * 600.0f / 2540}};
  for (const Size &size : sizes) {
    SCOPED_TRACE(size.k);
    ImagerTypeface::Font font = ImagerTypeface::MakeFont(t, T::Scale(size.k));
    for (const BW::Glyph &g : *size.glyphs) {
      SCOPED_TRACE(g.code);
      ImagerMaskCache::CharMask m = t->class_->MakeCharMask(Params(), font, ZChar(g.code));
      EXPECT_EQ(MaskPixels(m, [](INT s, INT f) { return std::pair{int(s), int(f)}; }), g.pixels);
      EXPECT_EQ(Drawn(t, ZChar(g.code), size.k), g.pixels);
    }
  }
  // Between the sizes no group fits: no cached mask, and Mask draws the finest.
  ImagerTypeface::Font between = ImagerTypeface::MakeFont(t, T::Scale(45));
  EXPECT_EQ(t->class_->MakeCharMask(Params(), between, 'A'), nullptr);
  // Escapements from the finest group (600 dpi), boxes covering all three.
  const BW::Glyph &a = *std::find_if(fx.g10fine.begin(), fx.g10fine.end(), [](auto &g) { return g.code == 'A'; });
  EXPECT_NEAR(t->class_->Escapement(t, 'A').x, std::floor(a.xWidth / 65536.0) / (353 * 600.0 / 2540), 1e-6);
  for (const Size &size : sizes)
    for (const BW::Glyph &g : *size.glyphs) {
      const Extents e = t->class_->BoundingBox(t, ZChar(g.code));
      if (g.pixels.empty()) continue;
      EXPECT_LE(-e.leftExtent * size.k, g.left + 1e-3) << g.code;
      EXPECT_GE(e.ascent * size.k, g.bottom + g.rows - 1e-3) << g.code;
    }
  // Not contained: the missing box, (0.5, 0), correction none.
  EXPECT_FALSE(t->class_->Contains(t, 0x141));
  EXPECT_EQ(t->class_->Escapement(t, 0x141).x, 0.5f);
  EXPECT_EQ(t->class_->BoundingBox(t, 0x141).rightExtent, 0.45f);
  EXPECT_EQ(t->class_->Correction(t, 0x141), ImagerTypeface::CorrectionType::none);
  EXPECT_TRUE(t->class_->Amplified(t, 32));
  EXPECT_EQ(t->class_->NextChar(t, 126), nullChar);
  EXPECT_EQ(t->class_->NextChar(t, 0xFEFF), nullChar);
  // The pixel transformations are listed for pixel-array users.
  List::LIST uses = static_cast<List::LIST>(Atom::GetPropFromList(t->propList, A("pixelArrayTransformationUses")));
  EXPECT_EQ(List::Length(uses), 3);
}

// Hand-made groups: one character each, 1 x 1 pixel, width 4.5 pixels.
BW::Glyph Dot(int code) {
  BW::Glyph g;
  g.code = code, g.width = 1, g.rows = 1, g.advance = 4, g.xWidth = 0x48000;
  g.pixels.insert({0, 0});
  return g;
}

TEST(CDTypeface, ResolutionSetAndFamilyRules) {
  Write("test/cd/rules.cd", BW::WriteCD({{"Dots", 2, 254, 3000, 3000, 0, {Dot('A')}},
                                         {"Dots", 2, 254, 1234, 20, 0, {Dot('B')}},
                                         {"Dots041", 2, 254, 3000, 3000, 0, {Dot('C')}}}));
  Typeface t = Find("Test/CD/Rules");
  ASSERT_TRUE(t);
  // 254 micas at 300 dpi: a pixel is 1/30 of character space; the width loses its fraction.
  EXPECT_NEAR(t->class_->Escapement(t, 'A').x, 4.0f / 30, 1e-6);
  ImagerTypeface::Font f30 = ImagerTypeface::MakeFont(t, T::Scale(30));
  EXPECT_NE(t->class_->MakeCharMask(Params(), f30, 'A'), nullptr);
  // x 1234 is taken as 3000; y 20 makes set 2.
  EXPECT_TRUE(t->class_->Contains(t, 0x242));
  EXPECT_FALSE(t->class_->Contains(t, 'B'));
  EXPECT_NEAR(t->class_->Escapement(t, 0x242).x, 4.0f / 30, 1e-6);
  EXPECT_NE(t->class_->MakeCharMask(Params(), f30, 0x242), nullptr);
  // The octal digits 041 give set 33.
  EXPECT_TRUE(t->class_->Contains(t, 0x2143));
  EXPECT_EQ(t->class_->NextChar(t, 'A'), 0x242u);
  EXPECT_EQ(t->class_->NextChar(t, 0x242), 0x2143u);
  EXPECT_EQ(t->class_->NextChar(t, 0x2143), nullChar);
}

TEST(CDTypeface, MalformedFilesAreMalformedFonts) {
  std::vector<uint8_t> good = BW::WriteCD({{"Dots", 2, 254, 3000, 3000, 0, {Dot('A')}}});
  // The index: a name entry (12 words) at 0, the character index entry (11 words) at 24, the end at 46.
  auto with = [&](size_t at, std::vector<uint8_t> v) {
    std::vector<uint8_t> b = good;
    for (size_t i = 0; i < v.size(); i++) b[at + i] = v[i];
    return b;
  };
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> bad = {
      {"type", with(24, {0x50, 0x0B})},
      {"zero", with(24, {0x30, 0x00})},
      {"length", with(24, {0x30, 0x0C})},
      {"order", with(28, {0x42, 0x41})},  // bc B, ec A
      {"segment", with(34, {0x7F, 0x00, 0x00, 0x00})},
      {"name", with(26, {7})},
      {"noentry", with(24, {0x00, 0x00})},
      {"raster", with(good.size() - 4, {0x04, 0x02})},  // 1 word per column, 2 columns: not the character's
      {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
  };
  for (const auto &[name, bytes] : bad) {
    Write(std::string("test/cd/") + name + ".cd", bytes);
    Caught c = CatchImagerError([&] {
      Typeface t = Find(std::string("Test/CD/") + name);
      ImagerTypeface::Font f30 = ImagerTypeface::MakeFont(t, T::Scale(30));
      t->class_->MakeCharMask(Params(), f30, 'A');
    });
    EXPECT_EQ(c.code, 43) << name;
    EXPECT_NE(c.explanation.find("Font file "), std::string::npos) << name << ": " << c.explanation;
    EXPECT_NE(c.explanation.find(" is malformed."), std::string::npos) << name;
  }
}

}  // namespace
