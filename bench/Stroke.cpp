// Stroking: outline plus fill of a 10^4-segment polyline 3 px wide (our
// stroker, scan converter and RasterOp into a one-bit page) against cairo's
// non-antialiased stroke of the same polyline into an A1 surface.
// Goal: ours no slower than cairo.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "AtomPackage.h"
#include "BenchSupport.h"
#include "ImagerScanConverter.h"
#include "ImagerStroke.h"
#include "RasterOp.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"
#if HAVE_CAIRO
#include <cairo.h>
#endif

// The stroker defines its switch (an atom) when it starts.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage));

namespace {

constexpr int kPage = 1024;
// One bit per pixel makes 32 words a line, 32768 in all. The page is not cleared between passes;
// each pass sets the same bits again.
std::vector<RasterOp::Word> page(size_t(kPage) * kPage / 32);

// The points are made once from a fixed seed, so both strokers get the same polyline and its
// making stays outside the timed loops.
std::vector<VEC> &Polyline() {
  static std::vector<VEC> pts = [] {
    std::vector<VEC> v;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> step(-6, 6);
    VEC p{512, 512};
    // The inclusive bound gives 10001 points, hence 10000 segments.
    for (int i = 0; i <= 10000; i++) {
      v.push_back(p);
      // Clamping to 10..1014 leaves room for half the line width, 1.5 pixels, so the stroke does
      // not reach the page's edge.
      p.x = std::clamp(p.x + step(rng) + 2 * std::sin(i * 0.01f), 10.0f, 1014.0f);
      p.y = std::clamp(p.y + step(rng) + 2 * std::cos(i * 0.013f), 10.0f, 1014.0f);
    }
    return v;
  }();
  return pts;
}

void Ours(benchmark::State &st) {
  const auto &pts = Polyline();
  ImagerPen::Pen pen = ImagerPen::MakeEllipse(3, 3, 0);
  const SFBox clip{{0, 0}, {kPage, kPage}};
  const RasterOp::Word ones = 0xFFFFFFFF;
  for (auto _ : st) {
    ImagerScanConverter::DevicePath dp = ImagerScanConverter::Create();
    ImagerScanConverter::SetBounds(dp, clip);
    // The first callback feeds the polyline in as one MoveTo and then LineTos; the later ones
    // receive the outline and append it to dp. Conics need a receiver too, because a round pen can
    // leave curved edges though the input has none.
    ImagerStroke::PathFromStroke(
        [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          m(pts[0]);
          for (size_t i = 1; i < pts.size(); i++) l(pts[i]);
        },
        false, pen, 2, 2, nullptr, [&](VEC p) { ImagerScanConverter::MoveTo(dp, p); },
        [&](VEC p) { ImagerScanConverter::LineTo(dp, p); },
        [&](VEC a, VEC b, REAL r) { ImagerScanConverter::ConicTo(dp, a, b, r); },
        {0, 0, kPage, kPage}, nullptr, 0);
    // False selects the nonzero winding rule: under even-odd, places where the stroke's outline
    // overlaps itself could become holes. The clip equals the page, and the word index is not
    // checked here. A box starting at s = 2, f = 70 begins at word 2 x 32 + 2 = 66, bit 6.
    ImagerScanConverter::ConvertToBoxes(dp, false, clip, [&](SFBox b) {
      RasterOp::Tile0({page.data() + size_t(b.min.s) * (kPage / 32) + b.min.f / 32, CARD(b.min.f % 32)},
                      &ones, kPage, 0, 1, CARD(b.max.s - b.min.s), CARD(b.max.f - b.min.f));
    });
    ImagerScanConverter::Destroy(dp);
    benchmark::ClobberMemory();
  }
}

#if HAVE_CAIRO
void Cairo(benchmark::State &st) {
  const auto &pts = Polyline();
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A1, kPage, kPage);
  cairo_t *cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : st) {
    // VEC holds (s, f), line first, while cairo takes the horizontal coordinate first, hence y
    // before x. cairo_stroke clears the current path, so each pass starts from an empty one.
    cairo_move_to(cr, pts[0].y, pts[0].x);
    for (size_t i = 1; i < pts.size(); i++) cairo_line_to(cr, pts[i].y, pts[i].x);
    cairo_stroke(cr);
    // Flushing inside the loop charges any pending drawing to the pass that caused it.
    cairo_surface_flush(s);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
#endif

}  // namespace

BENCHMARK(Ours)->Unit(benchmark::kMicrosecond);
#if HAVE_CAIRO
BENCHMARK(Cairo)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
#if HAVE_CAIRO
  rec.Ratio("Ours", "Cairo", 1.0);
#else
  std::printf("cairo is not installed: no peer measured\n");
#endif
  benchmark::Shutdown();
  return 0;
}
