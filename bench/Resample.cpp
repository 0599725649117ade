// Resample of a 2000 x 2000 8-bit map onto a 2000 x 2000 destination against
// memcpy of the destination's bytes: the identity (goal: within 3x) and a
// quarter turn (goal: within 8x).  The action only looks at each line.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Atom.h"
#include "AtomPackage.h"
#include "BenchSupport.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "ZM_TestPackages.h"


// Atoms, the switch tables, and the modules whose starts define the switches
// (the pixel module the fast8 switch).
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage), ZM_TEST_PACKAGE(SymTabImpl),
                 ZM_TestPackage{"ImagerSampleImpl", nullptr, &ZM_run_ImagerSampleImpl},
                 ZM_TestPackage{"ImagerTransformationImpl", nullptr, &ZM_run_ImagerTransformationImpl},
                 ZM_TestPackage{"ImagerPixelImpl", nullptr, &ZM_run_ImagerPixelImpl});

namespace {

using namespace ImagerPixel;
namespace T = ImagerTransformation;

constexpr INT kSize = 2000;

PixelMap Source() {
  static PixelMap pm = [] {
    // Host storage: the benchmark runs outside the thread world, which the
    // counted pages of a map this large would need.
    const size_t bytes = size_t(kSize) * kSize;
    auto *w = static_cast<ImagerSample::Word *>(std::aligned_alloc(64, bytes));
    std::mt19937 rng(5);
    for (size_t i = 0; i < bytes; ++i) reinterpret_cast<unsigned char *>(w)[i] = rng() & 0xFF;
    SampleMap m = ImagerSample::ObtainUnsafeDescriptor({kSize, kSize}, 8, kSize * 8, {w, 0}, nullptr,
                                                       INT(bytes / 4), {0, 0}, {0, 0});
    return MakePixelMap(m);
  }();
  return pm;
}

void Memcpy(benchmark::State &st) {
  static std::vector<unsigned char> a(size_t(kSize) * kSize, 1), b(size_t(kSize) * kSize);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
}

void Run(benchmark::State &st, T::Transformation m) {
  PixelMap pm = Source();
  const SFBox bounds{{0, 0}, {kSize, kSize}};
  ImagerSample::Word sum = 0;
  auto look = [&](PixelBuffer px, SFVec) { sum += px->layers[0]->samples[px->length - 1]; };
  auto boxes = [&](BoxAction a) { a(bounds); };
  for (auto _ : st) {
    Resample(pm, m, false, boxes, bounds, look);
    benchmark::DoNotOptimize(sum);
  }
}

void Identity(benchmark::State &st) { Run(st, T::Scale(1)); }
void QuarterTurn(benchmark::State &st) {
  Run(st, T::Cat(T::Rotate(90), T::Translate({REAL(kSize), 0})));
}

}  // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(Identity)->Unit(benchmark::kMicrosecond);
BENCHMARK(QuarterTurn)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  rec.Ratio("Identity", "Memcpy", 3.0);
  rec.Ratio("QuarterTurn", "Memcpy", 8.0);
  benchmark::Shutdown();
  return 0;
}
