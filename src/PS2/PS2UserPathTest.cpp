// The raster class's user-path cache on a small gray page: one entry serves
// every translation, a rotation or the other fill rule makes another, a
// matrix operand is never cached, insideness reuses a painted mask, a mask
// too large for the cache is painted directly.

#include <gtest/gtest.h>

#include <string>

#include <gc/gc.h>

#include "ImagerPatternColor.h"
#include "PS2ColorTestPage.h"
#include "PS2Graphics.h"

namespace {

using PS2ColorTest::OnPage;
using PS2ColorTest::Page;

std::string Ps(const Page &p, const std::string &text) {
  std::string e = PS2ColorTest::Run(p.root, text);
  if (!e.empty()) {
    p.root->opCount = 0;
    return "E" + e;
  }
  return PS2ColorTest::Stack(p.root);
}

TEST(UserPathCache, EntriesByLinearPartRuleAndMatrix) {
  OnPage(
      1,
      [](const Page &p) {
        PS2Graphics::GraphicsMaskCache c = p.h->maskCache;
        PS2Graphics::FlushGCache(p.h);
        ASSERT_EQ("", Ps(p, "/star { ucache 0 0 20 20 setbbox 10 0 moveto 20 20 lineto 0 12 lineto 20 12 lineto "
                            "0 20 lineto closepath } cvlit def"));
        ASSERT_EQ("", Ps(p, "0 1 9 { gsave dup 10.4 mul exch 3.3 mul translate star ufill grestore } for"));
        EXPECT_EQ(1, c->stored) << "one mask for every translation";
        ASSERT_EQ("", Ps(p, "gsave 50 50 translate 30 rotate star ufill 7 0 translate star ufill grestore"));
        EXPECT_EQ(2, c->stored) << "a rotation stores a second entry, and hits it";
        ASSERT_EQ("", Ps(p, "star ueofill star ustroke"));
        EXPECT_EQ(4, c->stored) << "the fill rule and the stroke are keys";
        ASSERT_EQ("", Ps(p, "star [2 0 0 2 0 0] ustroke"));
        EXPECT_EQ(4, c->stored) << "a matrix operand is never cached";
        ASSERT_EQ("btrue bfalse", Ps(p, "gsave 40 40 translate 10 10 star inufill 30 30 star inufill grestore"));
        EXPECT_EQ(4, c->stored) << "inufill answered from the cached fill";
        ASSERT_EQ("", Ps(p, "{ 0 0 20 20 setbbox 0 0 moveto 20 0 lineto 20 20 lineto closepath } cvlit ufill"));
        EXPECT_EQ(4, c->stored) << "a path without ucache";
        // A mask of more than 22000 bitmap words and 5500 runs is not kept;
        // the path is painted directly.
        auto blacks = [&] {
          INT n = 0;
          for (INT y = 0; y < 400; y += 10)
            for (INT x = 0; x < 400; x += 10) n += p.At(0, x, y) == 255 ? 1 : 0;  // the layer holds black ink
          return n;
        };
        const INT before = blacks();
        ASSERT_EQ("", Ps(p, "0 setgray { ucache 0 0 4000 4000 setbbox 0 0 moveto 4000 0 lineto 2000 4000 lineto "
                            "closepath } cvlit ufill"));
        EXPECT_EQ(4, c->stored);
        EXPECT_GT(blacks(), before + 100) << before;
      },
      400, 400, 300);
}

}  // namespace

namespace {

// Hostile requests fail with their error before work in proportion to what
// they ask: no tile painted, and the collector sees no large allocation.
TEST(UserPathCache, HostileRequestsFailFirst) {
  OnPage(
      1,
      [](const Page &p) {
        ASSERT_EQ("", Ps(p, "/pd { << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                            "/YStep 10 /PaintProc { pop 0 0 5 5 rectfill } >> } def"));
        const ImagerPatternColor::Counters before = ImagerPatternColor::GetCounters();
        const size_t bytes = GC_get_total_bytes();
        struct Case {
          const char *what, *text, *error;
        };
        const Case cases[] = {
            {"XStep 1e-5", "pd dup /XStep 1e-5 put matrix makepattern setpattern 0 0 400 400 rectfill", "Elimitcheck"},
            {"BBox of 1e9", "pd dup /BBox [0 0 1e9 1e9] put matrix makepattern setpattern 0 0 400 400 rectfill",
             "Elimitcheck"},
            {"a self-nested Pattern space", "/A [/Pattern /DeviceGray] def A 1 A put A setcolorspace", "Elimitcheck"},
            {"seven numbers before lineto", "{ 0 0 9 9 setbbox 0 0 moveto 1 2 3 4 5 6 7 lineto } ufill", "Etypecheck"},
        };
        for (const Case &c : cases) EXPECT_EQ(c.error, Ps(p, c.text)) << c.what;
        const ImagerPatternColor::Counters after = ImagerPatternColor::GetCounters();
        EXPECT_EQ(before.tiles, after.tiles) << "no tile painted";
        EXPECT_LT(GC_get_total_bytes() - bytes, size_t(1) << 20) << "no large allocation";
      },
      400, 400, 300);
}

}  // namespace
