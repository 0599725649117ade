// Filling paths: our scan converter (device path, boxes, boxes filled into a
// one-bit page with RasterOp) against ghostscript filling the same paths.
// gs fills each path 1000 times in one PostScript page at 72 dpi; its time
// for an empty page is subtracted.  Goal: ours no slower than gs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ImagerScanConverter.h"
#include "RasterOp.h"
#include "TestTempDir.h"

namespace {

constexpr int kPage = 1024;  // pixels square
constexpr CARD kBpl = kPage;  // bits per line
std::vector<RasterOp::Word> page(size_t(kPage) * kPage / 32);

struct Path {
  const char *name;
  std::vector<std::vector<VEC>> contours;  // (s, f)
  bool odd;
};

std::vector<Path> &Paths() {
  static std::vector<Path> paths = [] {
    std::vector<Path> v;
    Path star{"Star10k", {{}}, false};
    for (int i = 0; i < 10000; i++) {
      double a = 2 * M_PI * i / 10000, r = i % 2 ? 150 : 300;
      star.contours[0].push_back({REAL(512 + r * std::sin(a)), REAL(512 + r * std::cos(a))});
    }
    v.push_back(star);
    Path circle{"Circle10k", {{}}, false};
    for (int i = 0; i < 10000; i++) {
      double a = 2 * M_PI * i / 10000;
      circle.contours[0].push_back({REAL(512 + 400 * std::sin(a)), REAL(512 + 400 * std::cos(a))});
    }
    v.push_back(circle);
    v.push_back({"Rectangle", {{{10.2f, 3.7f}, {20.6f, 3.7f}, {20.6f, 9.4f}, {10.2f, 9.4f}}}, false});
    v.push_back({"OverlappingSquares",
                 {{{10, 10}, {30, 10}, {30, 30}, {10, 30}}, {{15, 15}, {35, 15}, {35, 35}, {15, 35}}},
                 true});
    return v;
  }();
  return paths;
}

void Ours(benchmark::State &st, const Path *path) {
  const SFBox clip{{0, 0}, {kPage, kPage}};
  const RasterOp::Word ones = 0xFFFFFFFF;
  for (auto _ : st) {
    ImagerScanConverter::DevicePath p = ImagerScanConverter::Create();
    ImagerScanConverter::SetBounds(p, clip);
    for (const auto &c : path->contours) {
      ImagerScanConverter::MoveTo(p, c[0]);
      for (size_t i = 1; i < c.size(); i++) ImagerScanConverter::LineTo(p, c[i]);
    }
    ImagerScanConverter::ConvertToBoxes(p, path->odd, clip, [&](SFBox b) {
      RasterOp::Tile0({page.data() + size_t(b.min.s) * (kBpl / 32) + b.min.f / 32, CARD(b.min.f % 32)},
                      &ones, kBpl, 0, 1, CARD(b.max.s - b.min.s), CARD(b.max.f - b.min.f));
    });
    ImagerScanConverter::Destroy(p);
    benchmark::ClobberMemory();
  }
}

// Seconds per fill by gs, its start-up and page set-up subtracted; -1 when gs fails.
double Ghostscript(const Path &path) {
  const TestTemp::Dir tmp("scanconverterbench");
  auto run = [&](int fills) {
    const std::string file = tmp / "fills.ps";
    {
      std::ofstream ps(file);
      ps.precision(9);
      ps << "%!PS\n0 0 .setfilladjust2\n/p { newpath\n";
      for (const auto &c : path.contours) {
        for (size_t i = 0; i < c.size(); i++)
          ps << c[i].y << " " << (kPage - c[i].x) << (i == 0 ? " moveto\n" : " lineto\n");
        ps << "closepath\n";
      }
      ps << "} bind def\n" << fills << " { p " << (path.odd ? "eofill" : "fill") << " } repeat showpage\n";
    }
    const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -dDEVICEWIDTHPOINTS=" +
                            std::to_string(kPage) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(kPage) +
                            " -dFIXEDMEDIA -sOutputFile=/dev/null " + file;
    double best = 1e30;
    for (int k = 0; k < 5; k++) {
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(cmd.c_str()) != 0) return -1.0;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  };
  const double full = run(1000), empty = run(0);
  if (full < 0 || empty < 0) return -1;
  return std::max(0.0, (full - empty) / 1000);
}

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  for (const Path &p : Paths())
    benchmark::RegisterBenchmark((std::string("Ours/") + p.name).c_str(), &Ours, &p)
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  for (const Path &p : Paths()) {
    const double ours = rec.Time(std::string("Ours/") + p.name);  // microseconds
    const double gs = Ghostscript(p) * 1e6;
    if (ours < 0) continue;
    if (gs < 0) {
      std::printf("%-24s ours %9.2f us; gs did not run\n", p.name, ours);
      continue;
    }
    if (gs == 0 || gs < 0.05) {
      std::printf("%-24s ours %9.2f us; gs's 1000 fills are below its start-up noise\n", p.name, ours);
      continue;
    }
    std::printf("%-24s ours %9.2f us  gs %9.2f us  ratio %6.2f (goal <= 1.00) %s\n", p.name, ours, gs,
                ours / gs, ours <= gs ? "ok" : "SLOWER");
  }
  benchmark::Shutdown();
  return 0;
}
