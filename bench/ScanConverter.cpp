// Filling paths: our scan converter (device path, boxes, boxes filled into a
// one-bit page with RasterOp) against ghostscript filling the same paths.
// gs fills each path n times in one PostScript page at 72 dpi (n chosen per
// path so that the fills take it about 0.25 s); its time for the same page
// without fills is subtracted.  Ours and gs's runs interleave (random order,
// fifteen repetitions each) and each side's time is its least, in wall time and
// in CPU time (gs's: its process's user and system time).  Goal: ours no
// slower than gs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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

// One gs process filling the path `fills` times in one PostScript page: the
// script, and the command that runs it.
struct GsRun {
  std::string file, cmd;
};

GsRun WriteGs(const TestTemp::Dir &tmp, const Path &path, long fills, const char *name) {
  GsRun r;
  r.file = tmp / name;
  {
    std::ofstream ps(r.file);
    ps.precision(9);
    ps << "%!PS\n0 0 .setfilladjust2\n/p { newpath\n";
    for (const auto &c : path.contours) {
      for (size_t i = 0; i < c.size(); i++)
        ps << c[i].y << " " << (kPage - c[i].x) << (i == 0 ? " moveto\n" : " lineto\n");
      ps << "closepath\n";
    }
    ps << "} bind def\n" << fills << " { p " << (path.odd ? "eofill" : "fill") << " } repeat showpage\n";
  }
  r.cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(kPage) +
          " -dDEVICEHEIGHTPOINTS=" + std::to_string(kPage) + " -dFIXEDMEDIA -sOutputFile=/dev/null " + r.file;
  return r;
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Wall seconds of one run (its CPU seconds, user and system, in *cpu); -1
// when gs fails.
double TimeGs(const GsRun &r, double *cpu = nullptr) {
  const double c0 = ChildrenCpu();
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(r.cmd.c_str()) != 0) return -1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (cpu != nullptr) *cpu = ChildrenCpu() - c0;
  return wall;
}

// gs's side of one path: a run of `fills` fills and a run of none (its
// start-up, page set-up and the reading of the path's procedure), timed as
// benchmarks of their own so that their repetitions interleave with ours.
struct GsSide {
  std::unique_ptr<TestTemp::Dir> tmp;
  long fills = 0;
  GsRun full, empty;
};
// The least CPU seconds of each gs run.
std::map<const GsRun *, double> gsCpu;

// The least wall seconds of three runs; -1 when gs fails.
double LeastOfThree(const GsRun &r) {
  double best = 1e30;
  for (int k = 0; k < 3; k++) {
    const double t = TimeGs(r);
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}

// Chooses the number of fills that takes gs about 0.25 s beyond its empty
// run, so that start-up noise is small against it; 0 when gs does not run.
// Each measurement is the least of three runs: one slow run on a loaded
// machine would make the fills few.
GsSide Calibrate(const Path &path) {
  GsSide g;
  g.tmp = std::make_unique<TestTemp::Dir>("scanconverterbench");
  g.empty = WriteGs(*g.tmp, path, 0, "empty.ps");
  const double empty = LeastOfThree(g.empty);
  if (empty < 0) return g;
  long n = 1;
  double t = 0;
  for (;;) {
    const double full = LeastOfThree(WriteGs(*g.tmp, path, n, "full.ps"));
    if (full < 0) return g;
    t = full - empty;
    if (t >= 0.1 || n >= 100000000) break;
    n *= t <= 0.01 ? 10 : long(std::ceil(0.15 / t));
  }
  g.fills = std::max(1L, long(double(n) * 0.25 / std::max(t, 1e-3)));
  g.full = WriteGs(*g.tmp, path, g.fills, "full.ps");
  return g;
}

void Gs(benchmark::State &st, const GsRun *r) {
  for (auto _ : st) {
    double cpu = 0;
    const double t = TimeGs(*r, &cpu);
    if (t < 0) {
      st.SkipWithError("gs failed");
      return;
    }
    st.SetIterationTime(t);
    auto it = gsCpu.find(r);
    if (it == gsCpu.end() || cpu < it->second) gsCpu[r] = cpu;
  }
}

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  std::vector<GsSide> gs;
  for (const Path &p : Paths()) gs.push_back(Calibrate(p));
  for (size_t i = 0; i < Paths().size(); i++) {
    const Path &p = Paths()[i];
    benchmark::RegisterBenchmark((std::string("Ours/") + p.name).c_str(), &Ours, &p)
        ->Unit(benchmark::kMicrosecond);
    if (gs[i].fills == 0) continue;
    benchmark::RegisterBenchmark((std::string("Gs/") + p.name + "/full").c_str(), &Gs, &gs[i].full)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Gs/") + p.name + "/empty").c_str(), &Gs, &gs[i].empty)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Ours and gs's runs alternate in random order, seven times each, and
  // every time is the least of its repetitions: the ratios compare the runs
  // least disturbed by other work on the machine.  Options given on the
  // command line come after these.
  std::vector<char *> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=15", shuffle[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, shuffle});
  int nargs = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&nargs, args.data());
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  for (size_t i = 0; i < Paths().size(); i++) {
    const Path &p = Paths()[i];
    const double ours = rec.Time(std::string("Ours/") + p.name);  // microseconds
    if (ours < 0) continue;
    const double full = rec.Time(std::string("Gs/") + p.name + "/full/iterations:1/manual_time");  // ms
    const double empty = rec.Time(std::string("Gs/") + p.name + "/empty/iterations:1/manual_time");
    if (gs[i].fills == 0 || full < 0 || empty < 0) {
      std::printf("%-24s ours %9.2f us; gs did not run\n", p.name, ours);
      continue;
    }
    const double g = (full - empty) * 1000 / double(gs[i].fills);
    const double oursCpu = rec.CpuTime(std::string("Ours/") + p.name);
    const double gCpu = (gsCpu[&gs[i].full] - gsCpu[&gs[i].empty]) * 1e6 / double(gs[i].fills);
    if (g <= 0 || gCpu <= 0) {
      std::printf("%-24s ours %9.2f us; gs's %ld fills are below its start-up noise\n", p.name, ours,
                  gs[i].fills);
      continue;
    }
    std::printf("%-20s ours %9.2f us  gs %9.2f us  ratio %5.2f  cpu: ours %9.2f us  gs %9.2f us  ratio %5.2f  "
                "(%ld fills; goal <= 1.00) %s\n",
                p.name, ours, g, ours / g, oursCpu, gCpu, oursCpu / gCpu, gs[i].fills, ours <= g ? "ok" : "SLOWER");
  }
  benchmark::Shutdown();
  return 0;
}
