// The GF kind: cmr10 at 600 dpi made by METAFONT (tests/fixtures/gf) drawn
// character by character against gftype's pixel listing; widths against the
// listing's char_loc widths; hand-made files for the format's cases and
// its errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerFontTestSupport.h"
#include "ImagerFont.h"
#include "ImagerGFTypeface.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerTypefaceTestSupport.h"

namespace {

using namespace fonttest;
namespace T = ImagerTransformation;
using Pixels = std::set<std::pair<int, int>>;  // METAFONT (m, n): the unit square from (m, n)

const std::string kFixtures = RASTELLE_FIXTURES;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Listing {
  std::map<int, Pixels> chars;
  std::map<int, long> widths;  // char_loc w
  long designSize = 0, hppp = 0;
};

// gftype -i: a character's image starts below a line whose '.' has its lower
// left corner at (m, n) (the top of the image) and ends above one whose '.'
// has its upper left corner at (m, n') (the bottom).
Listing ReadListing(const std::string &path) {
  Listing l;
  std::istringstream in(ReadAll(path));
  std::string line;
  int current = -1, row = 0, m0 = 0, top = 0;
  while (std::getline(in, line)) {
    int loc, c, m, n;
    long a, b;
    char buf[32];
    if (sscanf(line.c_str(), "%d: beginning of char %d", &loc, &c) == 2) {
      current = c;
      row = -1;
      l.chars[c];
    } else if (current >= 0 && sscanf(line.c_str(), ".<--This pixel's lower left corner is at (%d,%d)", &m, &n) == 2) {
      m0 = m, top = n, row = 0;
    } else if (current >= 0 && line.rfind(".<--This pixel's upper left", 0) == 0) {
      current = -1;
    } else if (current >= 0 && row >= 0) {
      for (size_t i = 0; i < line.size(); i++)
        if (line[i] == '*') l.chars[current].insert({m0 + int(i), top - 1 - row});
      row++;
    } else if (sscanf(line.c_str(), "Character %d: dx %ld (%*d), width %ld", &c, &a, &b) == 3) {
      l.widths[c] = b;
    } else if (sscanf(line.c_str(), "design size = %ld", &a) == 1) {
      l.designSize = a;
    } else if (sscanf(line.c_str(), "hppp = %ld %31s", &a, buf) == 2) {
      l.hppp = a;
    }
  }
  return l;
}

// gftype -m: each character's commands with the row numbers, white runs in
// parentheses: "(initially n=52) paint (1)1(19)1", "20524: newrow 1 (n=51) paint 3(15)3",
// "7487: skip1 10 (n=36) paint (6)6".
std::map<int, Pixels> ReadCommands(const std::string &path) {
  std::map<int, Pixels> out;
  std::istringstream in(ReadAll(path));
  std::string line;
  int current = -1, minM = 0, m = 0, n = 0;
  while (std::getline(in, line)) {
    int loc, c, a, b, d, e, k;
    if (sscanf(line.c_str(), "%d: beginning of char %d: %d<=m<=%d %d<=n<=%d", &loc, &c, &a, &b, &d, &e) == 6) {
      current = c, minM = a, m = a, n = e;
      out[c];
      continue;
    }
    if (current < 0) continue;
    if (line.find("eoc") != std::string::npos) {
      current = -1;
      continue;
    }
    size_t at = line.find("(n=");
    if (line.find("newrow") != std::string::npos && sscanf(line.c_str(), "%d: newrow %d (n=%d)", &loc, &k, &n) == 3) {
      m = minM + k;
    } else if (line.find("skip") != std::string::npos && at != std::string::npos) {
      n = atoi(line.c_str() + at + 3);
      m = minM;
    }
    size_t p = line.find("paint");
    if (p == std::string::npos) continue;
    const char *q = line.c_str() + p + 5;
    while (*q) {
      if (*q == '(') {
        m += int(strtol(q + 1, const_cast<char **>(&q), 10));
        if (*q == ')') q++;
      } else if (*q >= '0' && *q <= '9') {
        const int len = int(strtol(q, const_cast<char **>(&q), 10));
        for (int i = 0; i < len; i++) out[current].insert({m + i, n});
        m += len;
      } else {
        q++;
      }
    }
  }
  return out;
}

std::string Root() {
  static std::string root;
  if (root.empty()) {
    root = MakeRoot();
    std::string bytes = ReadAll(kFixtures + "/gf/cmr10.600gf");
    WriteFile(root + "test/gf/cmr10.gf", "");
    std::ofstream(root + "test/gf/cmr10.gf", std::ios::binary) << bytes;
  }
  return root;
}

void WriteGF(const std::string &name, const std::vector<uint8_t> &b) {
  WriteBytes(Root() + "test/gf/" + name + ".gf", b);
}

Typeface FindGF(const std::string &name) { return FindUnder(Root(), "Test/GF/" + name); }

constexpr int kPage = 400, kOrigin = 150;

// The pixels Mask draws, at the font's design size in pixels.
Pixels Draw(Typeface t, ZChar c, REAL scale) {
  return DrawnPixels(t, c, scale, kPage, kOrigin);
}

TEST(GFTypeface, EveryCharacterOfCmr10IsDrawnAsGFtypeListsIt) {
  const Listing l = ReadListing(kFixtures + "/gf/cmr10.600gf.gftype");
  const std::map<int, Pixels> commands = ReadCommands(kFixtures + "/gf/cmr10.600gf.gftype-m");
  ASSERT_EQ(l.chars.size(), 128u);
  ASSERT_EQ(commands.size(), 128u);
  ASSERT_GT(l.designSize, 0);
  Typeface t = FindGF("cmr10");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->class_->flavor, A("GF"));
  EXPECT_EQ(t->class_->MakeCharMask, nullptr);
  const REAL scale = REAL((double(l.designSize) / 1048576.0) * (double(l.hppp) / 65536.0));
  std::vector<ZChar> codes;
  ImagerTypefacePrivate::EachChar(t, [&](ZChar c) { codes.push_back(c); });
  ASSERT_EQ(codes.size(), 128u);
  for (const auto &[c, want] : l.chars) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(t->class_->Contains(t, ZChar(c)));
    const Pixels got = Draw(t, ZChar(c), scale);
    // gftype's two listings agree except for two characters (20 and 32),
    // whose pixel images it prints with rows shifted into the next; the
    // command listing is the file's contents.
    EXPECT_EQ(got, commands.at(c));
    if (c == 20 || c == 32) {
      EXPECT_NE(want, commands.at(c));
    } else {
      EXPECT_EQ(got, want);
    }
    // The escapement is the width as a fraction of the design size.
    const VEC e = t->class_->Escapement(t, ZChar(c));
    EXPECT_EQ(e.x, REAL(double(l.widths.at(c)) / 1048576.0));
    EXPECT_EQ(e.y, 0.0f);
    // The box covers every pixel drawn.
    const Extents b = t->class_->BoundingBox(t, ZChar(c));
    for (auto [m, n] : got) {
      EXPECT_LE(-b.leftExtent * scale, m + 1e-3);
      EXPECT_GE(b.rightExtent * scale, m + 1 - 1e-3);
      EXPECT_LE(-b.descent * scale, n + 1e-3);
      EXPECT_GE(b.ascent * scale, n + 1 - 1e-3);
    }
  }
  const Extents fb = t->class_->FontBoundingBox(t);
  EXPECT_NEAR(fb.ascent * scale, 62, 1e-3);  // max n 61
  EXPECT_NEAR(fb.leftExtent * scale, 4, 1e-3);
  EXPECT_FALSE(t->class_->Contains(t, 128));
  EXPECT_EQ(t->class_->NextChar(t, 127), nullChar);
}

// Show through a mask cache: GF characters are captured from what Mask
// draws; the text prints as the characters drawn one by one at their
// escapements (whole pixels at the design size here), the second time from the cache.
TEST(GFTypeface, ShowCapturesWhatMaskDraws) {
  const Listing l = ReadListing(kFixtures + "/gf/cmr10.600gf.gftype");
  Typeface t = FindGF("cmr10");
  ASSERT_TRUE(t);
  const REAL scale = REAL((double(l.designSize) / 1048576.0) * (double(l.hppp) / 65536.0));
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
  const char text[] = "Hig";
  for (int round = 0; round < 2; round++) {
    ImagerSample::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {kPage, kPage}}, 1);
    ImagerSample::Clear(page);
    Imager::Context ctx = ImagerRasterOneBit::Create(page, {72, 72}, true, cache);
    Imager::SetFont(ctx, ImagerTypeface::MakeFont(t, T::Scale(scale)));
    Imager::SetXY(ctx, {REAL(kOrigin) - 100, REAL(kOrigin)});
    Imager::Show(ctx, Imager::ZStringProc([&](Imager::CharAction a) {
                   for (const char *q = text; *q; q++) a(ZChar(*q));
                 }));
    Pixels got, want;
    for (INT s = 0; s < kPage; s++)
      for (INT f = 0; f < kPage; f++)
        if (ImagerSample::Get(page, {s, f})) got.insert({f - kOrigin + 100, kPage - 1 - s - kOrigin});
    double x = 0;
    for (const char *q = text; *q; q++) {
      const int dx = int(std::lround(x));
      for (auto [m, n] : l.chars.at(*q)) want.insert({m + dx, n});
      x += t->class_->Escapement(t, ZChar(*q)).x * scale;
    }
    EXPECT_EQ(got, want) << round;
  }
}

// A small GF file: characters given as (code, boc bytes and raster ops,
// width); the postamble; trailing 223s.
struct GFChar {
  int code;
  std::vector<uint8_t> bytes;  // from its boc to its eoc
  int32_t width;
};
void Put32(std::vector<uint8_t> &b, int32_t v) {
  for (int k = 3; k >= 0; k--) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
}
std::vector<uint8_t> MakeGF(const std::vector<GFChar> &chars, int fill = 4) {
  std::vector<uint8_t> b = {247, 131, 3, 'a', 'b', 'c'};
  std::vector<int32_t> loc;
  for (const GFChar &c : chars) {
    loc.push_back(int32_t(b.size()));
    b.insert(b.end(), c.bytes.begin(), c.bytes.end());
  }
  const int32_t post = int32_t(b.size());
  b.push_back(248);
  Put32(b, -1);
  Put32(b, 10 << 20);  // 10 pt
  Put32(b, 0);
  Put32(b, 65536);     // one pixel per point: 10 pixels to the design size
  Put32(b, 65536);
  Put32(b, 0), Put32(b, 9), Put32(b, -2), Put32(b, 9);
  b.push_back(244);
  for (size_t i = 0; i < chars.size(); i++) {
    b.push_back(246), b.push_back(uint8_t(chars[i].code)), b.push_back(5);
    Put32(b, chars[i].width), Put32(b, loc[i]);
  }
  b.push_back(249);
  Put32(b, post);
  b.push_back(131);
  for (int i = 0; i < fill; i++) b.push_back(223);
  return b;
}

TEST(GFTypeface, FormatCases) {
  // 'A': boc1 del_m 3 max_m 10 del_n 1 max_n 5: min_m 7, min_n 4.  Row 5:
  // paint_0 (white run empty), paint 2 black, paint 1 white, paint 1 black;
  // new_row_1: row 4 from column 8, black 2.
  const std::vector<uint8_t> a = {68, 'A', 3, 10, 1, 5, 0, 2, 1, 1, 75, 2, 69};
  // 254 and 255, and a special before the boc of 255.
  const std::vector<uint8_t> b = {68, 254, 0, 0, 0, 0, 1, 69};
  const std::vector<uint8_t> c = {239, 3, 'x', 'y', 'z', 243, 0, 0, 0, 1, 68, 255, 0, 0, 0, 0, 0, 1, 69};
  WriteGF("cases", MakeGF({{'A', a, 1 << 19}, {254, b, 0}, {255, c, 1 << 20}}));
  WriteGF("nofill", MakeGF({{'A', a, 1 << 19}}, 0));
  for (const char *name : {"cases", "nofill"}) {
    Typeface t = FindGF(name);
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->class_->Escapement(t, 'A').x, 0.5f) << name;
    EXPECT_EQ(Draw(t, 'A', 10), (Pixels{{7, 5}, {8, 5}, {10, 5}, {8, 4}, {9, 4}})) << name;
    const Extents e = t->class_->BoundingBox(t, 'A');
    EXPECT_FLOAT_EQ(e.leftExtent, -0.7f);
    EXPECT_FLOAT_EQ(e.rightExtent, 1.1f);
    EXPECT_FLOAT_EQ(e.descent, -0.4f);
    EXPECT_FLOAT_EQ(e.ascent, 0.6f);
  }
  Typeface t = FindGF("cases");
  EXPECT_EQ(t->class_->NextChar(t, nullChar), ZChar('A'));
  EXPECT_EQ(t->class_->NextChar(t, 'A'), 254u);
  EXPECT_EQ(t->class_->NextChar(t, 254), 255u);
  EXPECT_EQ(t->class_->NextChar(t, 255), nullChar);
  EXPECT_EQ(t->class_->NextChar(t, 300), nullChar);
  EXPECT_EQ(Draw(t, 255, 10), (Pixels{{0, 0}}));
  // A character never located.
  EXPECT_FALSE(t->class_->Contains(t, 'B'));
  EXPECT_EQ(t->class_->Escapement(t, 'B').x, 0.0f);
  const Extents none = t->class_->BoundingBox(t, 'B');
  EXPECT_EQ(none.ascent, 0.0f);
  EXPECT_EQ(none.rightExtent, 0.0f);
  EXPECT_TRUE(Draw(t, 'B', 10).empty());
  const Extents fb = t->class_->FontBoundingBox(t);
  EXPECT_FLOAT_EQ(fb.ascent, 1.0f);
  EXPECT_FLOAT_EQ(fb.descent, 0.2f);
}

std::string GFError(const std::function<void()> &body) {
  std::string text;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerGFTypeface::ErrorArgs *e = r.ArgsOf(ImagerGFTypeface::Error)) {
                text = S(ImagerGFTypeface::Message(*e));
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return text;
}

TEST(GFTypeface, BrokenFilesRaiseTheKindsError) {
  const std::vector<uint8_t> a = {68, 'A', 3, 10, 1, 5, 0, 2, 1, 1, 75, 2, 69};
  std::vector<uint8_t> good = MakeGF({{'A', a, 1 << 19}});
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
    ZChar draw;  // a character to draw, or nullChar: creation fails
  };
  std::vector<Case> cases;
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  cases.push_back({"pre", with(0, 1), "First byte is 1, not start of preamble.", nullChar});
  cases.push_back({"id", with(1, 130), "Identification byte is 130, should be 131.", nullChar});
  cases.push_back({"strange", with(good.size() - 5, 7), "Strange byte (7) at end of file.", nullChar});
  cases.push_back({"post", with(good.size() - 9, 6), "", nullChar});
  // A character whose raster meets the postamble, one with an undefined
  // opcode, and one whose boc is not a boc.
  std::vector<uint8_t> intoPost = {68, 'A', 3, 10, 1, 5, 0, 2};
  cases.push_back({"intopost", MakeGF({{'A', intoPost, 0}}), "Postamble command within a character at pos. 14.", 'A'});
  std::vector<uint8_t> undefined = {68, 'A', 3, 10, 1, 5, 251, 69};
  cases.push_back({"undefined", MakeGF({{'A', undefined, 0}}), "Undefined Opcode 251 at pos. 12.", 'A'});
  std::vector<uint8_t> notBoc = {69};
  cases.push_back({"notboc", MakeGF({{'A', notBoc, 0}}), "Byte 6 is not BOC (69)", 'A'});
  std::vector<uint8_t> longSpecial = {241, 0xFF, 0xFF, 0xFF, 68, 'A', 0, 0, 0, 0, 69};
  cases.push_back({"special", MakeGF({{'A', longSpecial, 0}}),
                   "File not long enough to hold stated length of a SPECIAL text; length=16777215", 'A'});
  // A boc after the postamble's end, whose raster runs to the end of the file.
  {
    std::vector<uint8_t> b = MakeGF({{'A', a, 0}}, 4);
    const size_t pointer = b.size() - 9;
    std::vector<uint8_t> tail(b.begin() + long(pointer), b.end());
    b.resize(pointer);
    const size_t boc = b.size();
    for (int v : {68, 65, 0, 0, 0, 0}) b.push_back(uint8_t(v));
    for (uint8_t t : tail) b.push_back(t);  // (insert draws a false -Wstringop-overflow from GCC 12)
    // Point 'A' at the new boc: the char_loc0's p is the 4 bytes before post_post.
    const size_t p = pointer - 5;
    for (int k = 0; k < 4; k++) b[p + size_t(k)] = uint8_t(uint32_t(boc) >> (8 * (3 - k)));
    cases.push_back({"pastend", b, "Character 65 runs past the end of the file at pos.", 'A'});
  }
  for (const Case &c : cases) {
    WriteGF(c.name, c.bytes);
    const std::string msg = GFError([&] {
      Typeface t = FindGF(c.name);
      if (c.draw != nullChar) Draw(t, c.draw, 10);
    });
    if (*c.message)
      EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.name << ": " << msg;
    else
      EXPECT_FALSE(msg.empty()) << c.name;
  }
  // Every truncated copy of cmr10 is refused, none hangs.
  const std::string cmr = ReadAll(kFixtures + "/gf/cmr10.600gf");
  const size_t last = cmr.find_last_not_of(char(223));  // the identification byte
  ASSERT_EQ(uint8_t(cmr[last]), 131);
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(100), cmr.size() / 2, last - 2, last}) {
    WriteGF("cut", std::vector<uint8_t>(cmr.begin(), cmr.begin() + long(n)));
    EXPECT_FALSE(GFError([&] { FindGF("cut"); }).empty()) << n;
  }
}

}  // namespace
