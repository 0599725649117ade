// The "psf" typeface kind: crafted fonts for the class procedures, the
// installed fonts through the registry against their metrics files, and
// glyph outlines filled by the scan converter against FreeType's unhinted
// monochrome rendering.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "CharCodeConvert.h"
#include "ImagerDevice.h"
#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "ImagerScanConverter.h"
#include "ImagerType1Typeface.h"

namespace {

using namespace fonttest;

const char *const fontDir = "/usr/share/fonts/type1/urw-base35";

std::string ReadAll(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// A font root whose psf files are links to the installed fonts: each under
// zenth/urw/<its name in lower case>.psf, and the standard names beside.
std::string UrwRoot() {
  static std::string root;
  if (!root.empty()) return root;
  root = MakeRoot();
  mkdir((root + "zenth").c_str(), 0700);
  mkdir((root + "zenth/urw").c_str(), 0700);
  mkdir((root + "zenth/ps").c_str(), 0700);
  DIR *d = opendir(fontDir);
  if (d == nullptr) return root;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() < 4 || n.substr(n.size() - 3) != ".t1") continue;
    std::string lower = n.substr(0, n.size() - 3);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    symlink((std::string(fontDir) + "/" + n).c_str(), (root + "zenth/urw/" + lower + ".psf").c_str());
  }
  closedir(d);
  const char *pairs[][2] = {{"helvetica", "NimbusSans-Regular"},  {"helvetica-bold", "NimbusSans-Bold"},
                            {"times-roman", "NimbusRoman-Regular"}, {"courier", "NimbusMonoPS-Regular"},
                            {"symbol", "StandardSymbolsPS"},        {"zapfdingbats", "D050000L"}};
  for (auto &p : pairs)
    symlink((std::string(fontDir) + "/" + p[1] + ".t1").c_str(), (root + "zenth/ps/" + p[0] + ".psf").c_str());
  return root;
}

std::vector<std::string> FontNames() {
  std::vector<std::string> names;
  DIR *d = opendir(fontDir);
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.substr(n.size() - 3) == ".t1") names.push_back(n.substr(0, n.size() - 3));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

struct AfmGlyph {
  std::string name;
  long wx;
  long box[4];
};
std::vector<AfmGlyph> ReadAfm(const std::string &path) {
  std::vector<AfmGlyph> out;
  std::string text = ReadAll(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("C ", 0) != 0) continue;
    AfmGlyph g{};
    size_t w = line.find("WX "), n = line.find("; N "), b = line.find("; B ");
    if (w == std::string::npos || n == std::string::npos || b == std::string::npos) continue;
    g.wx = atol(line.c_str() + w + 3);
    size_t end = line.find(' ', n + 4);
    g.name = line.substr(n + 4, end - n - 4);
    sscanf(line.c_str() + b + 4, "%ld %ld %ld %ld", &g.box[0], &g.box[1], &g.box[2], &g.box[3]);
    out.push_back(g);
  }
  return out;
}

ZChar Code(const std::string &name) { return CharCodeConvert::ZCharFromName(A(name.c_str())); }

TEST(Type1Typeface, MetricsOfTheInstalledFontsEqualTheirMetricsFiles) {
  std::vector<std::string> names = FontNames();
  if (names.empty()) GTEST_SKIP() << "no Type 1 fonts installed";
  SetFontRoot(UrwRoot());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    Font f = ImagerFont::Find(R("Zenth/URW/" + name), 0);
    EXPECT_EQ(A("Type1Font"), ImagerTypeface::TypefaceFromFont(f)->class_->flavor);
    std::vector<AfmGlyph> afm = ReadAfm(std::string(fontDir) + "/" + name + ".afm");
    ASSERT_FALSE(afm.empty());
    std::set<ZChar> want;
    int bad = 0;
    for (const AfmGlyph &g : afm) {
      ZChar c = Code(g.name);
      want.insert(c);
      EXPECT_TRUE(ImagerFont::Contains(f, c)) << g.name;
      VEC e = ImagerFont::Escapement(f, c);
      Extents x = ImagerFont::BoundingBox(f, c);
      // A glyph that draws nothing has zero extents (the metrics file puts
      // an empty box at some point).
      bool empty = g.box[0] == g.box[2] && g.box[1] == g.box[3];
      bool ok = std::lround(e.x * 1000) == g.wx && e.y == 0 && (empty || (-x.leftExtent * 1000 <= g.box[0] + 0.5 &&
                -x.descent * 1000 <= g.box[1] + 0.5 && x.rightExtent * 1000 >= g.box[2] - 0.5 &&
                x.ascent * 1000 >= g.box[3] - 0.5));
      if (!ok && bad++ < 5)
        ADD_FAILURE() << g.name << ": WX " << g.wx << " vs " << e.x * 1000 << ", B " << g.box[0] << " "
                      << g.box[1] << " " << g.box[2] << " " << g.box[3] << " vs " << -x.leftExtent * 1000 << " "
                      << -x.descent * 1000 << " " << x.rightExtent * 1000 << " " << x.ascent * 1000;
    }
    // NextChar: one code per glyph of the metrics file, and .notdef's.
    if (name.rfind("D050000L", 0) == 0 || name.rfind("StandardSymbols", 0) == 0) continue;
    std::set<ZChar> got;
    INT n = 0;
    for (ZChar c = ImagerFont::NextChar(f, nullChar); c != nullChar; c = ImagerFont::NextChar(f, c)) {
      got.insert(c);
      if (++n > 100000) break;
    }
    want.insert(Code(".notdef"));
    for (ZChar c : want)
      if (!got.count(c)) ADD_FAILURE() << "not enumerated: " << c << " " << S(Atom::GetPName(CharCodeConvert::NameFromZChar(c)));
    for (ZChar c : got)
      if (!want.count(c)) ADD_FAILURE() << "enumerated: " << c << " " << S(Atom::GetPName(CharCodeConvert::NameFromZChar(c)));
    EXPECT_EQ(static_cast<INT>(got.size()), n);
  }
  // The standard names lead to the same programs.
  Font h = ImagerFont::Find(R("Zenth/PS/Helvetica"), 0);
  EXPECT_EQ(std::lround(ImagerFont::Escapement(h, 'A').x * 1000), 667);
  // The font box through the font matrix.
  Extents fb = ImagerFont::FontBoundingBox(h);
  EXPECT_GT(fb.rightExtent, 0.5f);
  EXPECT_GT(fb.ascent, 0.5f);
}

// A cleartext font (lenIV -1) with the given unencrypted charstrings.
Typeface CraftedTypeface(const std::vector<std::pair<std::string, std::string>> &glyphs,
                         const char *matrix = "[0.001 0 0 0.001 0 0]") {
  std::string s = "%!FontType1-1.0: Crafted\n/FontName /Crafted def /FontType 1 def\n/FontMatrix " +
                  std::string(matrix) +
                  " def /FontBBox {-100 -200 900 800} def /Encoding StandardEncoding def\n"
                  "dup /Private 8 dict dup begin /lenIV -1 def /Subrs 0 array\n/CharStrings " +
                  std::to_string(glyphs.size()) + " dict dup begin\n";
  for (auto &[name, bytes] : glyphs)
    s += "/" + name + " " + std::to_string(bytes.size()) + " RD " + bytes + " ND\n";
  s += "end\n";
  std::string root = MakeRoot();
  WriteFile(root + "crafted/one.psf", s);
  SetFontRoot(root);
  ImagerTypeface::FlushTypefaceCaches();
  return ImagerTypeface::FindTypeface(R("Crafted/One"), 0, nullptr);
}

// Charstring bytes: small numbers and one-byte commands.
std::string N(int v) { return std::string(1, static_cast<char>(v + 139)); }
std::string Big(int v) { return std::string(1, static_cast<char>((v - 108) / 256 + 247)) + static_cast<char>((v - 108) % 256); }
const std::string hsbw(1, 13), endchar(1, 14), rmoveto(1, 21), rlineto(1, 5), closepath(1, 9);

TEST(Type1Typeface, ClassProceduresOverACraftedFont) {
  std::string box = N(0) + N(0) + rmoveto + N(100) + N(0) + rlineto + N(0) + N(100) + rlineto + closepath;
  Typeface t = CraftedTypeface({{"space", N(0) + Big(250) + hsbw + endchar},
                                {"A", N(50) + Big(500) + hsbw + box + endchar},
                                {".notdef", N(0) + Big(300) + hsbw + endchar}});
  TypefaceClass k = t->class_;
  EXPECT_EQ(A("Type1Font"), k->flavor);
  // Escapement through the font matrix: hsbw 50 500 gives (0.5, 0).
  VEC e = k->Escapement(t, 'A');
  EXPECT_FLOAT_EQ(0.5f, e.x);
  EXPECT_EQ(0.0f, e.y);
  Extents a = k->BoundingBox(t, 'A');  // x 50..150, y 0..100, times 0.001
  EXPECT_FLOAT_EQ(-0.05f, a.leftExtent);
  EXPECT_FLOAT_EQ(0.15f, a.rightExtent);
  EXPECT_FLOAT_EQ(0.0f, a.descent);
  EXPECT_FLOAT_EQ(0.1f, a.ascent);
  // A space draws nothing: zero extents, its own escapement.
  Extents sp = k->BoundingBox(t, ' ');
  EXPECT_EQ(0.0f, sp.leftExtent + sp.rightExtent + sp.descent + sp.ascent);
  EXPECT_FLOAT_EQ(0.25f, k->Escapement(t, ' ').x);
  EXPECT_TRUE(k->Amplified(t, ' '));
  EXPECT_FALSE(k->Amplified(t, 'A'));
  EXPECT_EQ(CorrectionType::space, k->Correction(t, ' '));
  EXPECT_EQ(CorrectionType::mask, k->Correction(t, 'A'));
  // A missing glyph has the metrics of .notdef and is not contained.
  EXPECT_FALSE(k->Contains(t, 'B'));
  EXPECT_FLOAT_EQ(0.3f, k->Escapement(t, 'B').x);
  EXPECT_TRUE(k->Contains(t, 'A'));
  EXPECT_FALSE(k->Contains(t, 'A' + 0xFF00));
  // Enumeration: space, A, then .notdef's code.
  EXPECT_EQ(32u, k->NextChar(t, nullChar));
  EXPECT_EQ(65u, k->NextChar(t, 32));
  EXPECT_EQ(Code(".notdef"), k->NextChar(t, 65));
  EXPECT_EQ(nullChar, k->NextChar(t, Code(".notdef")));
  // Kerns and ligatures: none.
  EXPECT_EQ(nullChar, k->Ligature(t, 'f', 'i'));
  EXPECT_EQ(nullChar, k->NextKern(t, 'A', nullChar));
  EXPECT_EQ(0.0f, k->Kern(t, 'A', 'V').x);
  // The font box: [-100 -200 900 800] times 0.001.
  Extents fb = k->FontBoundingBox(t);
  EXPECT_FLOAT_EQ(0.1f, fb.leftExtent);
  EXPECT_FLOAT_EQ(0.9f, fb.rightExtent);
  EXPECT_FLOAT_EQ(0.2f, fb.descent);
  EXPECT_FLOAT_EQ(0.8f, fb.ascent);
  // No maker registered: NIL, so masks are made the general way.
  EXPECT_EQ(nullptr, k->MakeCharMask(nullptr, nullptr, 'A'));
  // The cached data is the same record on a second ask.
  EXPECT_EQ(ImagerType1Typeface::GetCharData(t->data, 'A'), ImagerType1Typeface::GetCharData(t->data, 'A'));
  EXPECT_EQ(A("A"), ImagerType1Typeface::GetCharData(t->data, 'A')->name);
  // Each class made is a record of its own.
  EXPECT_NE(ImagerType1Typeface::MakeType1TypefaceClass(A("X")), ImagerType1Typeface::MakeType1TypefaceClass(A("X")));
}

TEST(Type1Typeface, OnlySpaceAndNoNotdef) {
  Typeface t = CraftedTypeface({{"space", N(0) + Big(250) + hsbw + endchar}});
  EXPECT_EQ(32u, t->class_->NextChar(t, nullChar));
  EXPECT_EQ(nullChar, t->class_->NextChar(t, 32));
  // Without .notdef a missing code has no data: zero metrics.
  EXPECT_EQ(nullptr, ImagerType1Typeface::GetCharData(t->data, 'A'));
  EXPECT_EQ(0.0f, t->class_->Escapement(t, 'A').x);
}

TEST(Type1Typeface, ABrokenCharstringIsTheReadersErrorAndNotCached) {
  Typeface t = CraftedTypeface({{"A", N(0) + Big(250) + hsbw + std::string(1, 2)}});
  for (int k = 0; k < 2; k++) {
    bool raised = ZM::Catches(Type1Font::Error, [&] { t->class_->Escapement(t, 'A'); });
    EXPECT_TRUE(raised);
  }
}

// ---- glyphs filled by the scan converter against FreeType ----

struct Bitmap {
  INT rows, cols;
  std::vector<uint8_t> px;
  Bitmap(INT r, INT c) : rows(r), cols(c), px(static_cast<size_t>(r * c), 0) {}
  uint8_t &At(INT r, INT c) { return px[static_cast<size_t>(r * cols + c)]; }
  uint8_t Get(INT r, INT c) const {
    return r < 0 || c < 0 || r >= rows || c >= cols ? 0 : px[static_cast<size_t>(r * cols + c)];
  }
};

// Printable ASCII of two fonts at 12 pt/300 dpi and 10 pt/600 dpi, filled by
// the scan converter, against FreeType's unhinted mono rendering.  With
// exactCurves the test flattens every curve into 64 lines itself, so that
// only the outline and the filling rule are compared; otherwise the scan
// converter flattens the curves itself, by parabolas cut into lines at the
// characters' tolerance of 0.05 (its default of 0.5 moves edges by up to
// about a tenth of a pixel: 2.4% and 3.2% differ at 300 dpi).
void CompareWithFreeType(bool exactCurves, double bound300, double bound600) {
  FT_Library lib;
  ASSERT_EQ(0, FT_Init_FreeType(&lib));
  SetFontRoot(UrwRoot());
  struct Size {
    int points, dpi;
  } sizes[] = {{12, 300}, {10, 600}};
  for (const char *name : {"NimbusSans-Regular", "NimbusRoman-Regular"}) {
    std::string path = std::string(fontDir) + "/" + name + ".t1";
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
      FT_Done_FreeType(lib);
      GTEST_SKIP() << "no Type 1 fonts installed";
    }
    Typeface t = ImagerTypeface::FindTypeface(R(std::string("Zenth/URW/") + name), 0, nullptr);
    for (const Size &sz : sizes) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(sz.points) + "pt " + std::to_string(sz.dpi) + "dpi");
      ASSERT_EQ(0, FT_Set_Char_Size(face, 0, sz.points * 64, static_cast<FT_UInt>(sz.dpi), static_cast<FT_UInt>(sz.dpi)));
      REAL ppem = static_cast<REAL>(sz.points) * static_cast<REAL>(sz.dpi) / 72.0f;
      long black = 0, differ = 0, lonely = 0;
      for (int ch = 32; ch <= 126; ch++) {
        // The glyph the typeface shows for the code (its character-code names).
        ImagerType1Typeface::CharData cd = ImagerType1Typeface::GetCharData(t->data, static_cast<ZChar>(ch));
        ASSERT_NE(nullptr, cd);
        std::string gname = S(Atom::GetPName(cd->name));
        FT_UInt gi = FT_Get_Name_Index(face, gname.c_str());
        ASSERT_EQ(0, FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO));
        if (getenv("T1NODROPOUT") != nullptr) face->glyph->outline.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
        ASSERT_EQ(0, FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO));
        FT_Bitmap &b = face->glyph->bitmap;
        // A frame around the glyph; origin at (s0, f0).
        const INT pad = 4;
        INT rows = static_cast<INT>(b.rows) + 2 * pad, cols = static_cast<INT>(b.width) + 2 * pad;
        INT s0 = pad + face->glyph->bitmap_top, f0 = pad - face->glyph->bitmap_left;
        Bitmap theirs(rows, cols), ours(rows, cols);
        for (INT r = 0; r < static_cast<INT>(b.rows); r++)
          for (INT c = 0; c < static_cast<INT>(b.width); c++)
            theirs.At(r + pad, c + pad) = (b.buffer[r * b.pitch + (c >> 3)] >> (7 - (c & 7))) & 1;
        // Ours: the character-space outline through (x, y) -> (s0 - y, f0 + x) in pixels.
        ImagerTransformation::Transformation m =
            ImagerTransformation::Create(0, -ppem, static_cast<REAL>(s0), ppem, 0, static_cast<REAL>(f0));
        SFBox clip{{0, 0}, {rows, cols}};
        auto pathProc = [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln, ImagerPath::CurveToProc cu,
                            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          if (!exactCurves) {
            ImagerType1TypefacePrivate::CharOutline(t->data, static_cast<ZChar>(ch), mv, ln, cu);
            return;
          }
          VEC cur{0, 0};
          ImagerType1TypefacePrivate::CharOutline(
              t->data, static_cast<ZChar>(ch),
              [&](VEC v) {
                cur = v;
                mv(v);
              },
              [&](VEC v) {
                cur = v;
                ln(v);
              },
              [&](VEC a, VEC b, VEC c) {
                for (int k = 1; k <= 64; k++) {
                  const REAL u = static_cast<REAL>(k) / 64.0f, w = 1.0f - u;
                  const REAL c0 = w * w * w, c1 = 3 * w * w * u, c2 = 3 * w * u * u, c3 = u * u * u;
                  ln(VEC{c0 * cur.x + c1 * a.x + c2 * b.x + c3 * c.x, c0 * cur.y + c1 * a.y + c2 * b.y + c3 * c.y});
                }
                cur = c;
              });
        };
        // The tolerance the kind's Mask fills characters with.
        ImagerScanConverter::DevicePath p = ImagerScanConverter::Create();
        ImagerScanConverter::SetTolerance(p, ImagerDevice::kCharacterTolerance);
        ImagerScanConverter::SetPath(p, pathProc, m, clip);
        ImagerScanConverter::ConvertToBoxes(p, false, clip, [&](SFBox bx) {
          for (INT s = bx.min.s; s < bx.max.s; s++)
            for (INT f = bx.min.f; f < bx.max.f; f++) ours.At(s, f) = 1;
        });
        ImagerScanConverter::Destroy(p);
        if (getenv("T1DUMP") != nullptr && gname == getenv("T1DUMP")) {
          for (INT r = 0; r < rows; r++) {
            std::string line;
            for (INT c = 0; c < cols; c++) line += theirs.Get(r, c) ? (ours.Get(r, c) ? '#' : 'T') : (ours.Get(r, c) ? 'O' : '.');
            printf("%s\n", line.c_str());
          }
        }
        long lonelyHere = 0;
        for (INT r = 0; r < rows; r++)
          for (INT c = 0; c < cols; c++) {
            black += theirs.Get(r, c);
            if (ours.Get(r, c) == theirs.Get(r, c)) continue;
            differ++;
            bool touches = false;
            for (INT dr = -1; dr <= 1; dr++)
              for (INT dc = -1; dc <= 1; dc++)
                if (theirs.Get(r + dr, c + dc) != theirs.Get(r, c)) touches = true;
            if (!touches) lonelyHere++;
          }
        if (lonelyHere > 2) ADD_FAILURE() << gname << ": " << lonelyHere << " pixels away from any edge";
        lonely += lonelyHere;
      }
      // FreeType sets a few pixels where a diagonal stem meets another
      // (no dropout rule: it makes no difference here).
      EXPECT_LE(lonely, 2);
      // Edge pixels only; the part of them falls with the size.
      EXPECT_LE(static_cast<double>(differ), (sz.dpi == 300 ? bound300 : bound600) * static_cast<double>(black))
          << differ << " of " << black;
      printf("%s %dpt/%ddpi%s: %ld of %ld black pixels differ\n", name, sz.points, sz.dpi,
             exactCurves ? " (exact curves)" : "", differ, black);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

TEST(Type1Typeface, OutlinesWithExactCurvesMatchFreeTypesUnhintedMonoRendering) {
  CompareWithFreeType(true, 0.02, 0.02);
}

// The scan converter's own curves at the characters' tolerance.
TEST(Type1Typeface, FilledOutlinesMatchFreeTypesUnhintedMonoRendering) {
  CompareWithFreeType(false, 0.02, 0.02);
}

}  // namespace
