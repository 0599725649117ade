// The scaler's Type 1 side in a module world: the builder's outlines
// against FreeType's unscaled ones and the Imager's ExecuteChar's, hinted
// masks against FreeType's hinted one-bit rendering, Show of URW text on a
// one-bit page through the font registry, the normals, the encoding of
// glyph names.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestByteStream.h"
#include "Process.h"
#include "Atom.h"
#include "CGlyphar.h"
#include "CGlypharType1Typeface.h"
#include "CharCodeConvert.h"
#include "GQType1.h"
#include "IO.h"
#include "List.h"
#include "Imager.h"
#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "Type1Font.h"

namespace {

const char *const kFontDir = "/usr/share/fonts/type1/urw-base35/";

using TestByteStream::StreamOf;
std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

struct Loaded {
  REF data;
  GQ::Font *font;
};
Loaded Load(const std::string &name) {
  std::string bytes = ReadFile(std::string(kFontDir) + name + ".t1");
  if (bytes.empty()) return {nullptr, nullptr};
  Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(bytes));
  REF data = ImagerType1Typeface::DataFromType1Data(f);
  return {data, CGlypharType1Typeface::ScalerFont(data)};
}

std::vector<std::string> GlyphNames(REF data) {
  std::vector<std::string> names;
  auto *d = static_cast<ImagerType1Typeface::Type1TypefaceData>(data);
  d->font->charStringsForAll(d->font, [&](Atom::ATOM name, INT, Type1Font::CharString) {
    ROPE r = Atom::GetPName(name);
    std::string s;
    for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
    names.push_back(s);
  });
  return names;
}

struct Pt {
  long x, y;
  bool on;
};
using Contours = std::vector<std::vector<Pt>>;

// The builder's outline as contours of on- and off-curve points, the
// closing point dropped where it repeats the start.
Contours FromBuilder(const GQ::Type1Glyph &g) {
  Contours cs;
  int32_t p = 0;
  for (int32_t t = 0; t < g.nTypes; t++) {
    const uint8_t type = g.types[t];
    auto pt = [&](int32_t i, bool on) { return Pt{g.pts[2 * i], g.pts[2 * i + 1], on}; };
    if (type == GQ::kStart) {
      cs.push_back({pt(p, true)});
      p++;
    } else if (type == GQ::kLine) {
      cs.back().push_back(pt(p, true));
      p++;
    } else if (type == GQ::kCurve) {
      cs.back().push_back(pt(p, false));
      cs.back().push_back(pt(p + 1, false));
      cs.back().push_back(pt(p + 2, true));
      p += 3;
    }
  }
  for (auto &c : cs)
    if (c.size() > 1 && c.back().on && c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
  return cs;
}

Contours FromFreeType(FT_Outline *o) {
  Contours cs;
  int start = 0;
  for (int k = 0; k < o->n_contours; k++) {
    std::vector<Pt> c;
    for (int i = start; i <= o->contours[k]; i++)
      c.push_back(Pt{o->points[i].x, o->points[i].y, FT_CURVE_TAG(o->tags[i]) == FT_CURVE_TAG_ON});
    if (c.size() > 1 && c.back().on && c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
    cs.push_back(c);
    start = o->contours[k] + 1;
  }
  return cs;
}

bool SameOutline(const Contours &a, const Contours &b, std::string *why) {
  // FreeType drops one-point contours; so does the comparison.
  auto strip = [](const Contours &c) {
    Contours out;
    for (const auto &k : c)
      if (k.size() > 1) out.push_back(k);
    return out;
  };
  Contours x = strip(a), y = strip(b);
  if (x.size() != y.size()) {
    *why = "contours " + std::to_string(x.size()) + " vs " + std::to_string(y.size());
    return false;
  }
  for (size_t k = 0; k < x.size(); k++) {
    if (x[k].size() != y[k].size()) {
      *why = "contour " + std::to_string(k) + " points " + std::to_string(x[k].size()) + " vs " +
             std::to_string(y[k].size());
      return false;
    }
    for (size_t i = 0; i < x[k].size(); i++)
      if (std::labs(x[k][i].x - y[k][i].x) > 0 || std::labs(x[k][i].y - y[k][i].y) > 0 || x[k][i].on != y[k][i].on) {
        *why = "contour " + std::to_string(k) + " point " + std::to_string(i) + ": (" + std::to_string(x[k][i].x) +
               "," + std::to_string(x[k][i].y) + ") vs (" + std::to_string(y[k][i].x) + "," +
               std::to_string(y[k][i].y) + ")";
        return false;
      }
  }
  return true;
}

// Glyph name to WX from the character metrics of an AFM file.
std::map<std::string, int> AfmWidths(const std::string &path) {
  std::map<std::string, int> out;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return out;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    const char *w = strstr(line, "WX "), *n = strstr(line, " N ");
    if (strncmp(line, "C ", 2) != 0 || !w || !n) continue;
    char name[128];
    if (sscanf(n + 3, "%127s", name) == 1) out[name] = atoi(w + 3);
  }
  fclose(f);
  return out;
}

TEST(CGlypharType1, BuilderOutlinesEqualFreeTypesForEveryGlyph) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  const char *fonts[] = {"NimbusSans-Regular", "NimbusRoman-Italic", "NimbusMonoPS-Bold",
                         "C059-Roman",         "URWBookman-Light",   "StandardSymbolsPS"};
  for (const char *name : fonts) {
    SCOPED_TRACE(name);
    Loaded l = Load(name);
    if (!l.data) GTEST_SKIP() << "no URW fonts installed";
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, (std::string(kFontDir) + name + ".t1").c_str(), 0, &face), 0);
    const std::map<std::string, int> wx = AfmWidths(std::string(kFontDir) + name + ".afm");
    int checked = 0, bad = 0, widths = 0;
    for (const std::string &g : GlyphNames(l.data)) {
      uint32_t h = 0;
      ASSERT_EQ(GQ::GetType1Client()->charHandle(l.data, g.c_str(), &h), 0) << g;
      GQ::Type1Glyph built{};
      int32_t r = GQ::BuildType1Glyph(l.font, h, &built);
      ASSERT_EQ(r, 0) << g;
      if (auto it = wx.find(g); it != wx.end()) {
        EXPECT_EQ(built.metrics->escX, it->second) << g << ": advance against the AFM's WX";
        widths++;
      }
      if (built.composite) continue;  // FreeType merges the components
      FT_UInt gi = FT_Get_Name_Index(face, const_cast<char *>(g.c_str()));
      if (gi == 0 && g != ".notdef") continue;
      ASSERT_EQ(FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE), 0) << g;
      std::string why;
      if (!SameOutline(FromBuilder(built), FromFreeType(&face->glyph->outline), &why)) {
        if (bad++ < 5) ADD_FAILURE() << g << ": " << why;
      }
      EXPECT_EQ(built.metrics->escX, face->glyph->metrics.horiAdvance) << g;
      checked++;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(checked, 100);
    EXPECT_GT(widths, 100);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

// ---- hinted masks ----

using PixelSet = std::set<std::pair<long, long>>;  // (x, y) pixels, y up

PixelSet FreeTypeMask(FT_Face face, const std::string &g, int ppem) {
  PixelSet out;
  FT_Set_Pixel_Sizes(face, 0, ppem);
  FT_UInt gi = FT_Get_Name_Index(face, const_cast<char *>(g.c_str()));
  if (FT_Load_Glyph(face, gi, getenv("GQ_NOHINT") ? FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_MONO) != 0) return out;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) return out;
  const FT_Bitmap &b = face->glyph->bitmap;
  for (unsigned r = 0; r < b.rows; r++)
    for (unsigned c = 0; c < b.width; c++)
      if (b.buffer[r * b.pitch + c / 8] & (0x80 >> (c % 8)))
        out.insert({face->glyph->bitmap_left + long(c), face->glyph->bitmap_top - 1 - long(r)});
  return out;
}

// The font transformations of the masks: kPage is the one Show hands the kind on a one-bit
// page (s down the page, f along x: the axes exchanged and y mirrored); kTransposed maps
// character x to s and y to f (a mirror across the diagonal, no page's).
enum class Orientation { kTransposed, kPage };
const char *Suffix(Orientation o) { return o == Orientation::kPage ? "@page" : ""; }

// The kind's mask at ppem in the orientation, as (x, y) pixels with y up.
PixelSet OurMask(REF data, uint32_t code, double ppem, ImagerMaskCache::Parameters params,
                 Orientation o = Orientation::kTransposed) {
  namespace T = ImagerTransformation;
  PixelSet out;
  auto *tf = ZM::New<ImagerTypeface::TypefaceRep>();
  tf->data = data;
  auto *font = ZM::New<ImagerTypeface::FontRep>();
  font->typeface = tf;
  const bool page = o == Orientation::kPage;
  font->charToClient = page ? T::Cat(T::Scale(REAL(ppem)), T::Create(0, -1, 0, 1, 0, 0)) : T::Scale(REAL(ppem));
  ImagerMaskCache::CharMask m = CGlypharType1Typeface::MakeCharMask(params, font, code);
  if (!m) return out;
  // Device pixel (s, f) is (x, y) = (s, f) transposed, (f, -s - 1) on the page.
  ImagerMaskCache::BoxesFromCharMask(
      m,
      [&](SFBox b) {
        for (INT s = b.min.s; s < b.max.s; s++)
          for (INT f = b.min.f; f < b.max.f; f++) out.insert(page ? std::pair{long(f), long(-s - 1)} : std::pair{long(s), long(f)});
      },
      {0, 0}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
  return out;
}

// Diagnostics (GQ_DUMP=chars): both pixel sets over one grid; '#' both, 'F' FreeType only, 'o' ours only.
void DumpSideBySide(const std::string &g, int ppem, const PixelSet &ref, const PixelSet &ours) {
  long x0 = LONG_MAX, x1 = LONG_MIN, y0 = LONG_MAX, y1 = LONG_MIN;
  for (const PixelSet *s : {&ref, &ours})
    for (auto &p : *s) {
      x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
      y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
    }
  printf("%s at %d ppem, x %ld..%ld, y %ld..%ld\n", g.c_str(), ppem, x0, x1, y0, y1);
  for (long y = y1; y >= y0; y--) {
    std::string row;
    for (long x = x0; x <= x1; x++) {
      const bool a = ref.count({x, y}), b = ours.count({x, y});
      row += a && b ? '#' : a ? 'F' : b ? 'o' : '.';
    }
    printf("%4ld %s\n", y, row.c_str());
  }
}

// Per-glyph budget of differing pixels against FreeType: "font ppem glyph pixels" lines.
// GQ_WRITE_BUDGET=1 rewrites it from the current figures; changes may only lower them.
using Budget = std::map<std::string, long>;
std::string BudgetKey(const char *font, int ppem, const std::string &g) {
  return std::string(font) + " " + std::to_string(ppem) + " " + g;
}
Budget ReadBudget() {
  Budget b;
  FILE *f = fopen(CGLYPHAR_HINTED_BUDGET, "r");
  if (!f) return b;
  char font[64], glyph[64];
  int ppem;
  long n;
  while (fscanf(f, "%63s %d %63s %ld", font, &ppem, glyph, &n) == 4) b[BudgetKey(font, ppem, glyph)] = n;
  fclose(f);
  return b;
}

TEST(CGlypharType1, HintedMasksAreCloseToFreeTypesHintedOneBitRendering) {
  // The remaining differences are the hinting rules' own (measured per component: with
  // snapping and thickening off the masks differ from FreeType's unhinted ones in 0.7-1.9%).
  // FreeType's Type 1 hinter fits only the vertical direction, while the scaler also snaps
  // vertical stems to whole pixels (round half up, widths rounded apart from the edge); zones
  // align on their reference position only, so an overshoot keeps its unrounded distance; and
  // the dropout threshold thickens thin strokes (NimbusRoman at 42 and 50 ppem).
  // Both orientations are pinned: the page one is what Show on a one-bit page hands the kind
  // (ShowOnAOneBitPageDrawsTheKindsMasksAtTheirOrigins checks that), the transposed one came
  // first. The scaler rounds half up along its own rows and columns, so the two differ by a
  // pixel here and there.
  struct Bound {
    const char *font;
    int ppem;
    double share;
    Orientation orientation;
  };
  constexpr Orientation kT = Orientation::kTransposed, kP = Orientation::kPage;
  const Bound bounds[] = {{"NimbusSans-Regular", 42, 0.104, kT},  {"NimbusSans-Regular", 50, 0.097, kT},
                          {"NimbusSans-Regular", 83, 0.064, kT},  {"NimbusSans-Regular", 100, 0.048, kT},
                          {"NimbusRoman-Regular", 42, 0.193, kT}, {"NimbusRoman-Regular", 50, 0.130, kT},
                          {"NimbusRoman-Regular", 83, 0.073, kT}, {"NimbusRoman-Regular", 100, 0.095, kT},
                          {"NimbusSans-Regular", 42, 0.104, kP},  {"NimbusSans-Regular", 50, 0.098, kP},
                          {"NimbusSans-Regular", 83, 0.064, kP},  {"NimbusSans-Regular", 100, 0.052, kP},
                          {"NimbusRoman-Regular", 42, 0.194, kP}, {"NimbusRoman-Regular", 50, 0.132, kP},
                          {"NimbusRoman-Regular", 83, 0.074, kP}, {"NimbusRoman-Regular", 100, 0.098, kP}};
  const Budget budget = ReadBudget();
  const bool write = getenv("GQ_WRITE_BUDGET") != nullptr;
  if (!write) {
    ASSERT_FALSE(budget.empty()) << "no budget file " << CGLYPHAR_HINTED_BUDGET;
  }
  FILE *out = write ? fopen(CGLYPHAR_HINTED_BUDGET, "w") : nullptr;
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  for (const Bound &bound : bounds) {
    const char *name = bound.font;
    const int ppem = bound.ppem;  // 10 and 12 pt at 300 and 600 dpi
    const std::string keyFont = std::string(name) + Suffix(bound.orientation);
    SCOPED_TRACE(keyFont);
    Loaded l = Load(name);
    if (!l.data) GTEST_SKIP() << "no URW fonts installed";
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, (std::string(kFontDir) + name + ".t1").c_str(), 0, &face), 0);
    long black = 0, differ = 0, shifted[9] = {};
    for (char ch = '!'; ch <= '~'; ch++) {
      char gname[64];
      FT_Get_Glyph_Name(face, FT_Get_Char_Index(face, FT_ULong(ch)), gname, sizeof gname);
      const std::string g = gname;
      uint32_t h = 0;
      if (GQ::GetType1Client()->charHandle(l.data, g.c_str(), &h) != 0) continue;
      PixelSet ref = FreeTypeMask(face, g, ppem), ours = OurMask(l.data, h, ppem, params, bound.orientation);
      long d = 0;
      for (auto &p : ref) d += !ours.count(p);
      for (auto &p : ours) d += !ref.count(p);
      black += long(ref.size());
      differ += d;
      const std::string key = BudgetKey(keyFont.c_str(), ppem, g);
      if (out) fprintf(out, "%s %ld\n", key.c_str(), d);
      if (!write) {
        auto it = budget.find(key);
        EXPECT_TRUE(it != budget.end() && d <= it->second) << key << ": " << d << " pixels differ";
      }
      if (getenv("GQ_DUMP") && strchr(getenv("GQ_DUMP"), ch)) DumpSideBySide(g, ppem, ref, ours);
      if (getenv("GQ_SHIFTS")) {
        for (int dx = -1; dx <= 1; dx++)
          for (int dy = -1; dy <= 1; dy++) {
            long e = 0;
            for (auto &p : ref) e += !ours.count({p.first + dx, p.second + dy});
            for (auto &p : ours) e += !ref.count({p.first - dx, p.second - dy});
            shifted[(dx + 1) * 3 + dy + 1] += e;
          }
      }
    }
    const double share = double(differ) / double(black);
    if (getenv("GQ_SHIFTS"))
      for (int k = 0; k < 9; k++) printf("shift %d %d: %ld\n", k / 3 - 1, k % 3 - 1, shifted[k]);
    printf("%s %d ppem: %ld of %ld black pixels differ (%.2f%%)\n", keyFont.c_str(), ppem, differ, black, 100 * share);
    EXPECT_LT(share, bound.share) << ppem;
    FT_Done_Face(face);
  }
  if (out) fclose(out);
  FT_Done_FreeType(lib);
}

// Runs of black pixels along the row at height y of a mask.
std::vector<long> RunsAt(const PixelSet &m, long y) {
  std::vector<long> runs;
  long x0 = LONG_MAX, x1 = LONG_MIN;
  for (auto &p : m)
    if (p.second == y) x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
  long run = 0;
  for (long x = x0; x <= x1 + 1; x++) {
    if (m.count({x, y})) {
      run++;
    } else if (run) {
      runs.push_back(run);
      run = 0;
    }
  }
  return runs;
}

TEST(CGlypharType1, StemsOfHAndNAndMAreEqual) {
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  // Glyph, number of stems, height of the row to measure as a share of the mask's height.
  struct Case {
    const char *glyph;
    size_t stems;
    double at;
  };
  const Case cases[] = {{"H", 2, 0.25}, {"H", 2, 0.8}, {"n", 2, 0.3}, {"m", 3, 0.3}};
  for (const char *name : {"NimbusSans-Regular", "NimbusRoman-Regular"}) {
    Loaded l = Load(name);
    if (!l.data) GTEST_SKIP() << "no URW fonts installed";
    for (int ppem : {42, 50, 83, 100})
      for (const Case &c : cases)
        for (Orientation o : {Orientation::kTransposed, Orientation::kPage}) {
          SCOPED_TRACE(std::string(name) + Suffix(o) + " " + c.glyph + " " + std::to_string(ppem));
          uint32_t h = 0;
          ASSERT_EQ(GQ::GetType1Client()->charHandle(l.data, c.glyph, &h), 0);
          const PixelSet m = OurMask(l.data, h, ppem, params, o);
          ASSERT_FALSE(m.empty());
          long y0 = LONG_MAX, y1 = LONG_MIN;
          for (auto &p : m) y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
          const std::vector<long> runs = RunsAt(m, y0 + long(double(y1 - y0) * c.at));
          ASSERT_EQ(runs.size(), c.stems);
          for (long r : runs) EXPECT_EQ(r, runs[0]);
        }
  }
}

TEST(CGlypharType1, OneFontAndSizePreparesTheCoreOnce) {
  Loaded l = Load("NimbusSans-Regular");
  if (!l.data) GTEST_SKIP() << "no URW fonts installed";
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  uint32_t a = 0, b = 0;
  ASSERT_EQ(GQ::GetType1Client()->charHandle(l.data, "a", &a), 0);
  ASSERT_EQ(GQ::GetType1Client()->charHandle(l.data, "b", &b), 0);
  OurMask(l.data, a, 40, params);
  const INT before = CGlypharType1Typeface::Initialisations();
  EXPECT_FALSE(OurMask(l.data, b, 40, params).empty());
  EXPECT_FALSE(OurMask(l.data, a, 40, params).empty());
  EXPECT_EQ(CGlypharType1Typeface::Initialisations(), before);
  // A singular transformation draws nothing and raises nothing.
  const INT failures = CGlypharType1Typeface::Failures();
  EXPECT_TRUE(OurMask(l.data, a, 0, params).empty());
  EXPECT_EQ(CGlypharType1Typeface::Failures(), failures + 1);
  EXPECT_FALSE(OurMask(l.data, a, 40, params).empty());
  // With disableGlyphar in the parameters' properties the scaler is not asked.
  params->propList = List::PutAssoc(Atom::MakeAtom(Rope::FromCString("disableGlyphar")),
                                    Atom::MakeAtom(Rope::FromCString("TRUE")), nullptr);
  EXPECT_TRUE(OurMask(l.data, a, 40, params).empty());
}

// ---- normals ----

std::vector<int> Normals(const std::vector<uint8_t> &types, const std::vector<int16_t> &pts) {
  std::vector<uint8_t> out(pts.size() + 4);
  GQ::NormalsInput in{int32_t(types.size()), int32_t(pts.size() / 2), pts.data(), types.data(), out.data(), 0, 1, 0};
  EXPECT_EQ(GQ::ComputeNormals(&in, 1000), 0);
  return std::vector<int>(out.begin(), out.begin() + in.outBytes);
}

TEST(CGlypharNormals, SquaresOfBothDirectionsPointOutward) {
  using T = std::vector<uint8_t>;
  const T t = {GQ::kStart, GQ::kLine, GQ::kLine, GQ::kLine, GQ::kLine, GQ::kEnd};
  std::vector<int16_t> ccw = {0, 0, 100, 0, 100, 100, 0, 100, 0, 0};
  std::vector<int16_t> cw = {0, 0, 0, 100, 100, 100, 100, 0, 0, 0};
  std::vector<int> a = Normals(t, ccw), b = Normals(t, cw);
  ASSERT_EQ(a.size(), 9u);  // five points, four corners
  ASSERT_EQ(b.size(), 9u);
  // The bottom edge's normal is the same whichever way round it is drawn.
  auto bottom = [](const std::vector<int> &n, bool forward) { return forward ? n[0] : n[7] & 0x7F; };
  EXPECT_EQ(bottom(a, true), bottom(b, false));
  std::set<int> da, db;
  for (int v : a) da.insert(v & 0x7F);
  for (int v : b) db.insert(v & 0x7F);
  EXPECT_EQ(da, db);
  EXPECT_EQ(da.size(), 4u);
}

TEST(CGlypharNormals, AHoleGetsTheOppositeDirections) {
  // An outer square and an inner one drawn the same way round.
  const std::vector<uint8_t> t = {GQ::kStart, GQ::kLine, GQ::kLine, GQ::kLine, GQ::kLine,
                                  GQ::kStart, GQ::kLine, GQ::kLine, GQ::kLine, GQ::kLine, GQ::kEnd};
  std::vector<int16_t> p = {0,  0,  300, 0,  300, 300, 0,   300, 0,   0,
                            100, 100, 200, 100, 200, 200, 100, 200, 100, 100};
  std::vector<int> n = Normals(t, p);
  ASSERT_EQ(n.size(), 18u);
  // Bottom edge of the outer square and of the hole: opposite directions.
  EXPECT_EQ(((n[0] & 0x7F) + 60) % 120, n[9] & 0x7F);
}

TEST(CGlypharNormals, BisectorsAndTheWrapAt360) {
  EXPECT_EQ(GQ::BisectNormal(118, 2), 0);
  EXPECT_EQ(GQ::BisectNormal(10, 20), 15);
  // atan2 just below 180 degrees: 359.9 after the half turn, direction 0.
  EXPECT_EQ(GQ::NormalizeDirection(1e-4, -1.0, 0, 7), 0);
  EXPECT_EQ(GQ::NormalizeDirection(0, 0, 90, 7), 7);
}

TEST(CGlypharType1, UnknownGlyphNamesGetCodesNoKnownNameHas) {
  EXPECT_EQ(GQ::Type1ToVELTEncode("A", true), 0x41u);
  EXPECT_EQ(GQ::Type1ToVELTEncode(".notdef", false), 0xF0CAu);
  EXPECT_EQ(GQ::Type1ToVELTEncode("LL", false), 0xFE00u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 20; i++) {
    uint32_t c = GQ::Type1ToVELTEncode(("unknown" + std::to_string(i)).c_str(), false);
    EXPECT_TRUE(seen.insert(c).second);
    for (uint32_t known : {0xFE00u, 0xFE01u, 0xFE05u, 0xFE0Cu}) EXPECT_NE(c, known);
  }
}

}  // namespace

// Masks of the letters at one size.
std::vector<PixelSet> MasksAt(REF data, int ppem, ImagerMaskCache::Parameters params) {
  std::vector<PixelSet> out;
  for (const char *p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *p; p++) {
    uint32_t h = 0;
    const char name[2] = {*p, 0};
    EXPECT_EQ(GQ::GetType1Client()->charHandle(data, name, &h), 0);
    out.push_back(OurMask(data, h, ppem, params));
  }
  return out;
}

TEST(CGlypharType1, EightThreadsGetTheMasksOneThreadGets) {
  Loaded l = Load("NimbusSans-Regular");
  if (!l.data) GTEST_SKIP() << "no URW fonts installed";
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  constexpr int kThreads = 8;
  // Each thread takes its own sizes, so that the one cached context changes hands and sizes.
  std::vector<PixelSet> alone[kThreads];
  for (int t = 0; t < kThreads; t++) alone[t] = MasksAt(l.data, 20 + 7 * t, params);
  std::vector<PixelSet> got[kThreads][3];
  PROCESS ps[kThreads];
  for (int t = 0; t < kThreads; t++)
    ps[t] = ZM::Fork([&, t] {
      for (int round = 0; round < 3; round++) got[t][round] = MasksAt(l.data, 20 + 7 * t, params);
    });
  for (int t = 0; t < kThreads; t++) ZM_Join(ps[t]);
  for (int t = 0; t < kThreads; t++)
    for (int round = 0; round < 3; round++) EXPECT_TRUE(got[t][round] == alone[t]) << t << " " << round;
}

TEST(CGlypharType1, TenThousandMasksGiveBackTheirMemory) {
  Loaded l = Load("NimbusSans-Regular");
  if (!l.data) GTEST_SKIP() << "no URW fonts installed";
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  std::vector<uint32_t> handles;
  for (const std::string &g : GlyphNames(l.data)) {
    uint32_t h = 0;
    if (GQ::GetType1Client()->charHandle(l.data, g.c_str(), &h) == 0) handles.push_back(h);
  }
  ASSERT_GT(handles.size(), 100u);
  OurMask(l.data, handles[0], 30, params);  // the font's scaler data and the context are made once
  const CGlyphar::Stats before = CGlyphar::GetStats();
  int made = 0;
  for (int i = 0; i < 10000; i++)
    made += !OurMask(l.data, handles[size_t(i) % handles.size()], 10 + (i / 700) % 60, params).empty();
  const CGlyphar::Stats after = CGlyphar::GetStats();
  EXPECT_GT(made, 9000);
  EXPECT_GT(after.numReq, before.numReq);
  EXPECT_EQ(after.bytesReq - after.bytesFre, before.bytesReq - before.bytesFre);
  EXPECT_EQ(after.badFre, before.badFre);
}

// ---- crafted charstrings (assembled with t1asm) ----

Loaded LoadCrafted() {
  const std::string bytes = ReadFile(CGLYPHAR_CRAFTED_FONT);
  if (bytes.empty()) return {nullptr, nullptr};
  Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(bytes));
  REF data = ImagerType1Typeface::DataFromType1Data(f);
  return {data, CGlypharType1Typeface::ScalerFont(data)};
}

struct Stem {
  int p;
  unsigned w;
  bool operator==(const Stem &o) const { return p == o.p && w == o.w; }
};
std::ostream &operator<<(std::ostream &o, const Stem &s) {
  char buf[32];
  snprintf(buf, sizeof buf, "(%d, 0x%04X)", s.p, s.w);
  return o << buf;
}
const Stem kSep{-32768, 0x8000};

struct Built {
  GQ::Type1Glyph g{};
  std::vector<Stem> h, v;
  std::vector<uint8_t> types;
  Contours outline;  // copied: the builder's cache holds one glyph
};
Built Build(const Loaded &l, const char *name) {
  Built b;
  uint32_t code = 0;
  EXPECT_EQ(GQ::GetType1Client()->charHandle(l.data, name, &code), 0) << name;
  EXPECT_EQ(GQ::BuildType1Glyph(l.font, code, &b.g), 0) << name;
  for (int32_t i = 0; i < b.g.nH; i++) b.h.push_back({b.g.hPos[i], b.g.hW[i]});
  for (int32_t i = 0; i < b.g.nV; i++) b.v.push_back({b.g.vPos[i], b.g.vW[i]});
  b.types.assign(b.g.types, b.g.types + b.g.nTypes);
  b.outline = FromBuilder(b.g);
  return b;
}

// Both Type 1 kinds close the font file they take over, whether they read the
// font or refuse it: each typeface found kept a descriptor open, so finding
// fonts again and again (after flushes, in a server's life) ran out of them.
int OpenDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) n++;
    closedir(d);
  }
  return n;
}

TEST(CGlypharType1, BothType1KindsCloseTheFilesTheyRead) {
  const std::string good =
      "%!FontType1-1.0: Closed\n/FontName /Closed def /FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] def "
      "/FontBBox {0 0 500 500} def /Encoding StandardEncoding def\ndup /Private 8 dict dup begin /lenIV -1 def "
      "/Subrs 0 array\n/CharStrings 1 dict dup begin\n/A 4 RD \x8b\xf7\x7f\x0d ND\nend\n";
  const std::string root = fonttest::MakeRoot("closed");
  struct Kind {
    const char *ext, *good, *bad;
  };
  const Kind kinds[] = {{"psf", "closed/good1", "closed/bad1"}, {"psf-gq", "closed/good2", "closed/bad2"}};
  for (const Kind &k : kinds) {
    fonttest::WriteFile(root + k.good + "." + k.ext, good);
    fonttest::WriteFile(root + k.bad + "." + k.ext, "%!\n/FontName (x) def\n");
  }
  fonttest::SetFontRoot(root);
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.ext);
    const int before = OpenDescriptors();
    for (int i = 0; i < 40; i++) {
      ImagerTypeface::FlushTypefaceCaches();
      ImagerTypeface::Typeface t = ImagerTypeface::FindTypeface(fonttest::R(k.good), 0, nullptr);
      ASSERT_NE(t, nullptr);
      EXPECT_TRUE(t->class_->Contains(t, 'A'));
      EXPECT_TRUE(ZM::Catches(Type1Font::Error, [&] { ImagerTypeface::FindTypeface(fonttest::R(k.bad), 0, nullptr); }));
    }
    EXPECT_LT(OpenDescriptors() - before, 10);
  }
}

// A font matrix may stretch a glyph past the 32767 pixels a runs mask holds:
// the scaler's masks and the general capture then keep a raster or no mask,
// where choosing runs raised the bounds fault out of the show.
TEST(CGlypharType1, MasksWiderThanRunsHoldAreNoError) {
  // 0 500 hsbw, a 500 x 500 square, lenIV -1; y stretched 2001 times.
  const std::string square = "\x8b\xf8\x88\x0d\x8b\x8b\x15\xf8\x88\x8b\x05\x8b\xf8\x88\x05\xfc\x88\x8b\x05\x09\x0e";
  const std::string font =
      "%!FontType1-1.0: Tall\n/FontName /Tall def /FontType 1 def\n/FontMatrix [0.001 0 0 2.001 0 0] def "
      "/FontBBox {0 0 500 1000} def /Encoding StandardEncoding def\ndup /Private 8 dict dup begin /lenIV -1 def "
      "/Subrs 0 array\n/CharStrings 1 dict dup begin\n/A " + std::to_string(square.size()) + " RD " + square +
      " ND\nend\n";
  const std::string root = fonttest::MakeRoot("tall");
  fonttest::WriteFile(root + "tall/one.psf-gq", font);
  fonttest::WriteFile(root + "tall/two.psf", font);
  fonttest::SetFontRoot(root);
  auto *params = ZM::New<ImagerMaskCache::ParametersRep>();
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  namespace T = ImagerTransformation;
  for (const char *name : {"tall/one", "tall/two"}) {
    ImagerTypeface::FlushTypefaceCaches();
    ImagerTypeface::Typeface t = ImagerTypeface::FindTypeface(fonttest::R(name), 0, nullptr);
    ASSERT_NE(t, nullptr) << name;
    for (T::Transformation m : {T::Scale(40), T::Create(0, -40, 0, 40, 0, 0)}) {
      ImagerTypeface::Font f = ImagerTypeface::MakeFont(t, m);
      std::string raised;
      ZM::Catch(
          [&] {
            if (t->class_->MakeCharMask) t->class_->MakeCharMask(params, f, 'A');
            ImagerTypeface::GeneralCaptureCharMask(params, f, 'A');
          },
          [&](const ZM::Raised &r) {
            if (r.IsUnwind()) return ZM::Reject();
            raised = r.signal != nullptr && r.signal->name != nullptr ? r.signal->name : "?";
            return ZM::UnwindWith(1);
          });
      EXPECT_EQ(raised, "") << name;
    }
  }
}

TEST(CGlypharType1, CraftedCharstrings) {
  Loaded l = LoadCrafted();
  if (!l.data) GTEST_SKIP() << "no crafted font (t1asm not installed)";
  {
    SCOPED_TRACE("hstem with a negative width");
    Built b = Build(l, "hneg");
    // 10 -21 lies in the lower half and is anchored at its lower edge; 290 -21 stays.
    EXPECT_EQ(b.h, (std::vector<Stem>{{-11, 0x0015}, {290, 0x8015}}));
  }
  {
    SCOPED_TRACE("div");
    Built b = Build(l, "divs");
    ASSERT_GE(b.g.nPts, 1);
    EXPECT_EQ(b.g.pts[0], 3);   // 10 3 div
    EXPECT_EQ(b.g.pts[1], -3);  // -7 2 div
  }
  {
    SCOPED_TRACE("flex");
    Built b = Build(l, "flex");
    EXPECT_EQ(std::count(b.types.begin(), b.types.end(), GQ::kCurve), 2);
    // The two curves: (100,0) (125,0) (150,10) (175,10), then (200,10) (225,0) (250,0).
    const int16_t want[] = {0, 0, 100, 0, 125, 0, 150, 10, 175, 10, 200, 10, 225, 0, 250, 0, 250, 100};
    ASSERT_GE(b.g.nPts, 9);
    for (int i = 0; i < 18; i++) EXPECT_EQ(b.g.pts[i], want[i]) << i;
  }
  {
    SCOPED_TRACE("seac");
    Built b = Build(l, "accented");
    EXPECT_TRUE(b.g.composite);
    EXPECT_EQ(b.g.desc->composite, 1);
    EXPECT_EQ(b.g.desc->components, 2);
  }
  {
    SCOPED_TRACE("hint replacements");
    Built b = Build(l, "replace");
    // The replacement right after another gives up the first one's stems (300 30);
    // 200 40 lies in the upper half of the glyph and is anchored at its upper edge.
    EXPECT_EQ(b.g.desc->hintGroups, 3);
    EXPECT_EQ(b.h, (std::vector<Stem>{{0, 0x0032}, kSep, {240, 0x8028}, kSep, {100, 0x0014}}));
    EXPECT_EQ(std::count(b.types.begin(), b.types.end(), GQ::kGroup), 2);
  }
  {
    SCOPED_TRACE("dot sections");
    Built b = Build(l, "dot");
    EXPECT_EQ(b.g.desc->hintGroups, 2);
    EXPECT_EQ(std::count(b.types.begin(), b.types.end(), GQ::kGroup), 1);
    // The body keeps the edges on its outline; the dot takes the stems over its extent.
    EXPECT_EQ(b.h, (std::vector<Stem>{{0, 0x0000}, kSep, {450, 0x8032}}));
    EXPECT_EQ(b.v, (std::vector<Stem>{{200, 0x8064}, {200, 0x0000}, kSep, {260, 0x803C}}));
    // Opened before the dot's move instead of after it: the same groups, stems and
    // outline (the body keeps its closing line).
    Built late = Build(l, "dotlate");
    EXPECT_EQ(late.g.desc->hintGroups, 2);
    EXPECT_EQ(late.h, b.h);
    EXPECT_EQ(late.v, b.v);
    std::string why;
    EXPECT_TRUE(SameOutline(late.outline, b.outline, &why)) << why;
    std::vector<uint8_t> drawn = b.types, lateDrawn = late.types;
    EXPECT_EQ(std::count(lateDrawn.begin(), lateDrawn.end(), GQ::kLine),
              std::count(drawn.begin(), drawn.end(), GQ::kLine));
  }
}

// ---- the builder against the Imager's own charstring interpreter ----

struct RealPt {
  double x, y;
  bool on;
};
using RealContours = std::vector<std::vector<RealPt>>;

// Closing points repeating the start are dropped (a closing line is drawn by the
// builder and left to closepath by ExecuteChar); one-point contours are dropped.
template <typename P>
std::vector<std::vector<P>> WithoutClosings(std::vector<std::vector<P>> cs) {
  std::vector<std::vector<P>> out;
  for (auto &c : cs) {
    while (c.size() > 1 && c.back().on && std::lround(c.back().x) == std::lround(c.front().x) &&
           std::lround(c.back().y) == std::lround(c.front().y))
      c.pop_back();
    if (c.size() > 1) out.push_back(c);
  }
  return out;
}

// ExecuteChar's outline at the origin (flex as two curves, seac with both parts) and its advance.
RealContours FromExecuteChar(REF data, const std::string &g, REAL *advance, bool *ok) {
  RealContours cs;
  auto add = [&](VEC p, bool on) {
    if (cs.empty()) cs.emplace_back();
    cs.back().push_back({p.x, p.y, on});
  };
  std::function<void(VEC)> moveTo = [&](VEC p) { cs.push_back({{p.x, p.y, true}}); };
  std::function<void(VEC)> lineTo = [&](VEC p) { add(p, true); };
  std::function<void(VEC, VEC, VEC)> curveTo = [&](VEC a, VEC b, VEC c) {
    add(a, false), add(b, false), add(c, true);
  };
  Type1Font::CharCallbacks cb{};
  cb.moveTo = moveTo;
  cb.lineTo = lineTo;
  cb.curveTo = curveTo;
  auto *d = static_cast<ImagerType1Typeface::Type1TypefaceData>(data);
  Type1Font::CharResult r{};
  const ZM::Outcome<void> o = ZM::Catch(
      [&] { r = Type1Font::ExecuteChar(d->font, Atom::MakeAtom(Rope::FromCString(g.c_str())), 0, cb, VEC{0, 0}); },
      [&](const ZM::Raised &e) { return e.Is(Type1Font::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  *ok = !o.Unwound();
  *advance = r.width.x;
  return WithoutClosings(cs);
}

// The builder's outline; a composite as its components' outlines at their offsets.
Contours FromBuilderWithComponents(GQ::Font *font, uint32_t h, int16_t *advance, bool *ok) {
  GQ::Type1Glyph g{};
  *ok = false;
  if (GQ::BuildType1Glyph(font, h, &g) != 0) return {};
  *advance = g.metrics->escX;
  *ok = true;
  if (!g.composite) return WithoutClosings(FromBuilder(g));
  const GQ::Component comp[2] = {g.comp[0], g.comp[1]};  // the next build replaces the cache
  Contours out;
  for (const GQ::Component &c : comp) {
    GQ::Type1Glyph part{};
    if (GQ::BuildType1Glyph(font, c.code, &part) != 0) return {};
    for (auto k : FromBuilder(part)) {
      for (Pt &p : k) p.x += std::lround(c.xOffset), p.y += std::lround(c.yOffset);
      out.push_back(k);
    }
  }
  *ok = true;
  return WithoutClosings(out);
}

// Points equal within tolerance units (ExecuteChar's div gives fractions, the builder's
// truncates), segments alike.
bool SameAsExecuteChar(const Contours &a, const RealContours &b, double tolerance, std::string *why) {
  if (a.size() != b.size()) {
    *why = "contours " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (size_t k = 0; k < a.size(); k++) {
    if (a[k].size() != b[k].size()) {
      *why = "contour " + std::to_string(k) + " points " + std::to_string(a[k].size()) + " vs " +
             std::to_string(b[k].size());
      return false;
    }
    for (size_t i = 0; i < a[k].size(); i++)
      if (std::fabs(a[k][i].x - b[k][i].x) > tolerance || std::fabs(a[k][i].y - b[k][i].y) > tolerance ||
          a[k][i].on != b[k][i].on) {
        char buf[160];
        snprintf(buf, sizeof buf, "contour %zu point %zu: (%ld,%ld) vs (%g,%g)", k, i, a[k][i].x, a[k][i].y,
                 b[k][i].x, b[k][i].y);
        *why = buf;
        return false;
      }
  }
  return true;
}

std::vector<std::string> AllUrwType1Fonts() {
  std::vector<std::string> out;
  if (DIR *d = opendir(kFontDir)) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".t1") == 0) out.push_back(n.substr(0, n.size() - 3));
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CGlypharType1, BuilderOutlinesEqualExecuteCharsForEveryGlyph) {
  std::vector<std::string> fonts = AllUrwType1Fonts();
  fonts.push_back("Crafted");
  int fontsChecked = 0;
  for (const std::string &name : fonts) {
    SCOPED_TRACE(name);
    // Loaded here, on the stack: the collector does not see into std containers.
    const Loaded l = name == "Crafted" ? LoadCrafted() : Load(name);
    if (!l.data) continue;
    int checked = 0, bad = 0, composites = 0;
    for (const std::string &g : GlyphNames(l.data)) {
      uint32_t h = 0;
      ASSERT_EQ(GQ::GetType1Client()->charHandle(l.data, g.c_str(), &h), 0) << g;
      int16_t builtAdvance = 0;
      bool builtOk = false, executedOk = false;
      const Contours built = FromBuilderWithComponents(l.font, h, &builtAdvance, &builtOk);
      REAL execAdvance = 0;
      const RealContours executed = FromExecuteChar(l.data, g, &execAdvance, &executedOk);
      ASSERT_TRUE(builtOk) << g << ": the builder failed";
      ASSERT_TRUE(executedOk) << g << ": ExecuteChar raised Type1Font.Error";
      std::string why;
      // The URW fonts use no div: their outlines must be equal to the unit.
      const double tolerance = name == "Crafted" && g == "divs" ? 1 : 0;
      if (!SameAsExecuteChar(built, executed, tolerance, &why)) {
        if (bad++ < 5) ADD_FAILURE() << g << ": " << why;
      }
      EXPECT_EQ(builtAdvance, std::lround(execAdvance)) << g;
      GQ::Type1Glyph top{};
      GQ::BuildType1Glyph(l.font, h, &top);
      composites += top.composite;
      checked++;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(checked, name == "Crafted" ? 5 : 100);
    // The URW fonts have no seac composites; the crafted font has one.
    if (name == "Crafted") {
      EXPECT_EQ(composites, 1);
    }
    fontsChecked++;
  }
  if (fontsChecked == 0) GTEST_SKIP() << "no URW fonts installed";
}

// ---- Show through the font registry ----

// A font root whose psf files link to the installed URW fonts, under zenth/urw/<name in lower case>.psf.
std::string UrwFontRoot() {
  static std::string root;
  if (!root.empty()) return root;
  root = fonttest::MakeRoot();
  mkdir((root + "zenth").c_str(), 0700);
  mkdir((root + "zenth/urw").c_str(), 0700);
  for (std::string n : AllUrwType1Fonts()) {
    const std::string file = std::string(kFontDir) + n + ".t1";
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    if (symlink(file.c_str(), (root + "zenth/urw/" + n + ".psf").c_str()) != 0) ADD_FAILURE() << "symlink " << n;
  }
  return root;
}

TEST(CGlypharType1, ShowOnAOneBitPageDrawsTheKindsMasksAtTheirOrigins) {
  namespace S = ImagerSample;
  namespace MC = ImagerMaskCache;
  namespace T = ImagerTransformation;
  if (AllUrwType1Fonts().empty()) GTEST_SKIP() << "no URW fonts installed";
  fonttest::SetFontRoot(UrwFontRoot());
  // Printable characters of the fonts (the character codes have no 0x27, 0x2D or 0x60).
  const std::string text = "Hamburgefonstiv HOn 0123456789 (fig.) & Qu,ils \"jazz\" @{m} [W%V]";
  // 10 and 12 pt at 300 and 600 dpi, in pixels.
  const double sizes[][2] = {{10, 300}, {12, 300}, {10, 600}, {12, 600}};
  for (const char *name : {"nimbussans-regular", "nimbusroman-regular"}) {
    for (const auto &size : sizes) {
      const REAL px = REAL(size[0] / 72 * size[1]);
      SCOPED_TRACE(std::string(name) + " " + std::to_string(px) + " px");
      const INT sSize = INT(2 * px), fSize = INT(0.8 * px * REAL(text.size()));
      S::SampleMap page = S::NewSampleMap({{0, 0}, {sSize, fSize}}, 1);
      S::Clear(page);
      MC::MaskCache cache = MC::Create(MC::DefaultParameters());
      Imager::Context c = ImagerRasterOneBit::Create(page, {REAL(size[1]), REAL(size[1])}, true, cache);
      ImagerFont::Font font = ImagerFont::Scale(ImagerFont::Find(fonttest::R(std::string("Zenth/URW/") + name), 0), px);
      Imager::SetFont(c, font);
      // Client units are pixels, y up from the page's foot; the start lies between pixel centres.
      const VEC start{REAL(0.3 * px) + 0.37f, REAL(0.6 * px) + 0.71f};
      Imager::SetXY(c, start);
      auto string = [&](Imager::CharAction a) {
        for (char ch : text) a(ImagerTypeface::ZChar(ch));
      };
      Imager::Show(c, Imager::ZStringProc(string));

      // The same characters from the kind, at the device font made here: the font's
      // transformation followed by the page's (s down from the top, f to the right).
      ImagerTypeface::Font deviceFont = ImagerRaster::GetFontAtom(c);
      const T::Transformation clientToDevice = c->state->clientToDevice;
      const T::Transformation linear = T::TranslateTo(clientToDevice, VEC{0, 0});
      const T::Transformation want = T::Cat(T::Scale(px), T::Create(0, -1, 0, 1, 0, 0));
      ASSERT_TRUE(T::CloseEnough(linear, T::Create(0, -1, 0, 1, 0, 0), 1e-6f));
      ASSERT_TRUE(T::CloseEnough(deviceFont->charToClient, want, 1e-4f));
      ImagerTypeface::Font made = ImagerTypeface::MakeFont(deviceFont->typeface, want);
      const MC::Parameters params = MC::GetParameters(cache);
      S::SampleMap expected = S::NewSampleMap({{0, 0}, {sSize, fSize}}, 1);
      S::Clear(expected);
      const VEC d = T::Transform(clientToDevice, start);
      int64_t cs = Scaled::FromReal(d.x), cf = Scaled::FromReal(d.y);
      int drawn = 0;
      for (char ch : text) {
        const ImagerTypeface::ZChar code = ImagerTypeface::ZChar(ch);
        MC::CharMask m = CGlypharType1Typeface::MakeCharMask(params, made, code);
        // The kind leaves the escapement to the capture: the font's, on the device, in 16.16.
        const VEC e = T::TransformVec(linear, ImagerFont::Escapement(font, code));
        const MC::CharMask captured = MC::Fetch(cache, deviceFont, code);
        ASSERT_NE(captured, nullptr) << ch;
        EXPECT_LE(std::llabs(captured->escapementX - Scaled::FromReal(e.x)), 1) << ch;
        EXPECT_LE(std::llabs(captured->escapementY - Scaled::FromReal(e.y)), 1) << ch;
        if (m == nullptr) {
          ASSERT_EQ(ch, ' ') << "no mask from the kind";
          ASSERT_TRUE(SF::Empty(captured->box));
          m = captured;
        }
        {
          // The masks the hinted-mask test measures in the page orientation are these.
          PixelSet shown;
          MC::BoxesFromCharMask(
              m,
              [&](SFBox b) {
                for (INT s = b.min.s; s < b.max.s; s++)
                  for (INT f = b.min.f; f < b.max.f; f++) shown.insert({long(f), long(-s - 1)});
              },
              {0, 0}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
          EXPECT_TRUE(shown == OurMask(deviceFont->typeface->data, code, px, params, Orientation::kPage)) << ch;
        }
        // The origin rounds half up from 16.16.
        const SFVec origin{INT((cs + 0x8000) >> 16), INT((cf + 0x8000) >> 16)};
        MC::BoxesFromCharMask(
            m, [&](SFBox b) { S::Fill(expected, b, 1); }, origin, {{0, 0}, {sSize, fSize}});
        drawn += !SF::Empty(m->box);
        cs += captured->escapementX, cf += captured->escapementY;
      }
      EXPECT_GT(drawn, 40);
      long black = 0, differ = 0;
      for (INT s = 0; s < sSize; s++)
        for (INT f = 0; f < fSize; f++) {
          black += S::Get(page, {s, f}) != 0;
          differ += S::Get(page, {s, f}) != S::Get(expected, {s, f});
        }
      EXPECT_GT(black, long(px * px));
      EXPECT_EQ(differ, 0) << "of " << black << " black pixels";
    }
  }
}
