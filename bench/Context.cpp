// The cost of dispatch: Imager.SetXYRel through the entry point and the
// context's class against calling the state procedure directly (goal: within
// 1.5 times).
#include "AtomPackage.h"
#include "BenchSupport.h"
#include "Imager.h"
#include "ImagerState.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"


ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage));

namespace {

Imager::Context context = nullptr;  // static storage: scanned by the collector

Imager::Context TheContext() {
  if (context == nullptr) {
    Imager::ClassRep k{};
    ImagerState::FillClass(&k);
    context = ZM::New<Imager::ContextRep>();
    context->klass = Imager::CreateClass(&k, nullptr);
    context->state = ImagerState::CreateState();
  }
  return context;
}

void Direct(benchmark::State &st) {
  Imager::Context c = TheContext();
  for (auto _ : st) {
    ImagerState::StateSetXYRel(c, VEC{1.0f, 0.5f});
    benchmark::ClobberMemory();
  }
}
void Dispatched(benchmark::State &st) {
  Imager::Context c = TheContext();
  for (auto _ : st) {
    Imager::SetXYRel(c, VEC{1.0f, 0.5f});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Direct);
BENCHMARK(Dispatched);

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  rec.Ratio("Dispatched", "Direct", 1.5);
  benchmark::Shutdown();
  return 0;
}
