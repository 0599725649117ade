// Sample maps on a 600 dpi letter page (5100 x 6600 one-bit samples):
// Clear against memset of the same bytes (goal: at least half as fast), and
// TileBoxes with a 3-wide tile with and without the small-tile path (goal:
// at least 2x faster with it).
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Atom.h"
#include "AtomPackage.h"
#include "BenchSupport.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "Morva.h"
#include "RefTab.h"
#include "SymTab.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"


// Atoms, the system switch registry's tables, and the sample modules, which
// define the switches.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage), ZM_TEST_PACKAGE(SymTabImpl),
                 ZM_TestPackage{"ImagerSampleImpl", nullptr, &ZM_run_ImagerSampleImpl},
                 ZM_TestPackage{"ImagerSampleTileImpl", nullptr, &ZM_run_ImagerSampleTileImpl});

namespace {

using namespace ImagerSample;

constexpr INT kS = 6600, kF = 5100, kBpl = 5120;
constexpr size_t kWords = size_t(kBpl / 32) * kS;

Word *Storage() {
  static Word *w = static_cast<Word *>(std::aligned_alloc(64, kWords * 4));
  return w;
}
SampleMap Page() {
  return ObtainUnsafeDescriptor({kS, kF}, 1, kBpl, RasterOp::BitAddress{Storage(), 0}, nullptr,
                                INT(kWords), {0, 0}, {0, 0});
}

void Memset(benchmark::State &st) {
  for (auto _ : st) {
    std::memset(Storage(), 0, kWords * 4);
    benchmark::ClobberMemory();
  }
}
void ClearPage(benchmark::State &st) {
  SampleMap page = Page();
  for (auto _ : st) {
    Clear(page);
    benchmark::ClobberMemory();
  }
  ReleaseDescriptor(page);
}

void SetSmallTile(bool on) {
  ImagerSwitches::Set(20, Atom::MakeAtom(Rope::FromCString("usesmalltile")),
                      on ? Atom::MakeAtom(Rope::FromCString("true")) : nullptr);
}

// 2000 boxes of character size spread over the page, tiled with a 3 x 3 pattern.
void TileBoxes3(benchmark::State &st) {
  SampleMap page = Page();
  SampleMap tile = NewSampleMap({{0, 0}, {3, 3}}, 1, 32);
  for (INT i = 0; i < 3; ++i)
    for (INT j = 0; j < 3; ++j) Put(tile, {i, j}, (i + j) % 2, 0);
  std::mt19937 rng(1);
  SFBox boxes[2000];
  for (SFBox &b : boxes) {
    const INT s = INT(rng() % (kS - 40)), f = INT(rng() % (kF - 40));
    b = {{s, f}, {s + 10 + INT(rng() % 30), f + 10 + INT(rng() % 30)}};
  }
  SetSmallTile(st.range(0) != 0);
  for (auto _ : st) {
    TileBoxes(page, [&](BoxAction a) { for (const SFBox &b : boxes) a(b); }, tile, 1, 0);
    benchmark::ClobberMemory();
  }
  SetSmallTile(true);
  ReleaseDescriptor(page);
}

}  // namespace

BENCHMARK(Memset)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClearPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(TileBoxes3)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  rec.Ratio("ClearPage", "Memset", 2.0);
  rec.Ratio("TileBoxes3/1", "TileBoxes3/0", 0.5);
  benchmark::Shutdown();
  return 0;
}
