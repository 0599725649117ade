// The raster context's fast path for integer rectangles: 10 x 10
// MaskRectangleI under an easy transformation on a one-bit page (goal: at
// least 10^6 per second), against filling the same device boxes directly
// with ImagerSample.Fill (the work the device does, without the context).
#include <cstdlib>
#include <random>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchSupport.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "SysCallsPackage.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerDevice.h"
#include "ImagerRaster.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerSwitches.h"
#include "ImagerTransformation.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"

namespace {

constexpr INT kS = 3300, kF = 2550;
constexpr int kN = 1024;

ImagerSample::SampleMap page = nullptr;  // static storage: scanned by the collector
Imager::Context context = nullptr;
SFVec places[kN];

void SetUp() {
  if (page != nullptr) return;
  // Storage of our own: large collected maps need the finalization process,
  // which this host-thread program does not have.
  constexpr INT kBpl = 2560;
  constexpr size_t kWords = size_t(kBpl / 32) * kS;
  static RasterOp::Word *storage = static_cast<RasterOp::Word *>(std::aligned_alloc(64, kWords * 4));
  page = ImagerSample::ObtainUnsafeDescriptor({kS, kF}, 1, kBpl, RasterOp::BitAddress{storage, 0}, nullptr,
                                              INT(kWords), {0, 0}, {0, 0});
  ImagerSample::Clear(page);
  context = ImagerRasterOneBit::Create(page, VEC{300, 300}, true, nullptr);
  std::mt19937 rng(7);
  for (SFVec &p : places) p = {INT(rng() % (kF - 10)), INT(rng() % (kS - 10))};
}

void Direct(benchmark::State &st) {
  SetUp();
  int i = 0;
  for (auto _ : st) {
    const SFVec p = places[i++ & (kN - 1)];
    // The device box of client (x, y) under scan mode 13: s = kS - y - 10.
    ImagerSample::Fill(page, {{kS - p.f - 10, p.s}, {kS - p.f, p.s + 10}}, 1, 0);
    benchmark::ClobberMemory();
  }
  st.counters["rects/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void MaskRectangleI(benchmark::State &st) {
  SetUp();
  int i = 0;
  for (auto _ : st) {
    const SFVec p = places[i++ & (kN - 1)];
    // The entry point less its abort poll (which needs a kernel thread).
    context->klass->MaskRectangleI(context, p.s, p.f, 10, 10);
    benchmark::ClobberMemory();
  }
  st.counters["rects/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Direct);
BENCHMARK(MaskRectangleI);

int main(int argc, char **argv) {
  ZM_StartCollector();
  // The packages the Imager needs, each installed, committed and run in turn.
  struct Step {
    void (*install)();
    void (*run)();
  };
  const Step steps[] = {
      {&ZM_install_RopePackage, &ZM_run_RopePackage},
      {&ZM_install_AtomPackage, &ZM_run_AtomPackage},
      {&ZM_install_MorvaPreBasicsOther, &ZM_run_MorvaPreBasicsOther},
      {&ZM_install_BasicTimePackage, &ZM_run_BasicTimePackage},
      {&ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl},
      {&ZM_install_SysCallsPackage, &ZM_run_SysCallsPackage},
      {&ZM_install_RefTabImpl, &ZM_run_RefTabImpl},
      {&ZM_install_SymTabImpl, &ZM_run_SymTabImpl},
      {&ZM_install_CardTabImpl, &ZM_run_CardTabImpl},
      {&ZM_install_IOPackage, &ZM_run_IOPackage},
      {&ZM_install_PXIOImpl, &ZM_run_PXIOImpl},
      {&ZM_install_ImagerPackage, &ZM_run_ImagerPackage},
  };
  ZM_BeginInstallation();
  for (const Step &s : steps) {
    s.install();
    ZM_CommitInstallation();
    s.run();
  }
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  const double t = rec.Time("MaskRectangleI");  // ns per rectangle
  if (t > 0)
    std::printf("MaskRectangleI: %.0f per second (goal >= 1000000) %s\n", 1e9 / t,
                1e9 / t >= 1e6 ? "ok" : "SLOWER");
  rec.Ratio("MaskRectangleI", "Direct", 10.0);
  benchmark::Shutdown();
  return 0;
}
