// Fast one-bit bitmaps: a 1728 x 2200 page of text-like strokes masked at 2:3
// onto a 2592 x 3300 one-bit page by the special scale, against the standard
// works' general (point-sampling) route, its axis-aligned route and the
// general fast scaler (goals:
// 2:3 at most 5 ms, and at least 10 times faster than the general route).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchWorld.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "ImagerFastBits1.h"
#include "ImagerPackage.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSwitches.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerFastBits1Impl));

namespace {

namespace S = ImagerSample;
namespace T = ImagerTransformation;
using ImagerDevice::Device;

constexpr INT kBS = 2200, kBF = 1728, kPS = 3300, kPF = 2592;

S::Word *HostWords(size_t n) {
  void *p = std::aligned_alloc(64, (n * 4 + 63) / 64 * 64);
  std::memset(p, 0, n * 4);
  return static_cast<S::Word *>(p);
}

S::SampleMap HostMap(INT s, INT f) {
  const INT words = (f + 31) / 32 * s;
  return S::ObtainUnsafeDescriptor({s, f}, 1, (f + 31) / 32 * 32, {HostWords(size_t(words)), 0}, nullptr, words,
                                   {0, 0}, {0, 0});
}

S::SampleMap bitmap = nullptr;
Imager::Context page = nullptr;
S::SampleMap pageMap = nullptr;

// Text-like strokes: short runs of 2 to 4 pixels on most lines of each
// 24-line band of "characters".
void Setup() {
  if (bitmap != nullptr) return;
  bitmap = HostMap(kBS, kBF);
  std::mt19937 rng(5);
  for (INT s = 0; s < kBS; s++) {
    if (s % 32 >= 24) continue;
    for (INT f = 0; f < kBF - 8; f += 9)
      if (rng() % 3 == 0) S::Fill(bitmap, {{s, f}, {s + 1, f + 2 + INT(rng() % 3)}}, 1);
  }
  pageMap = HostMap(kPS, kPF);
  page = ImagerRasterOneBit::Create(pageMap, {300, 300}, true, nullptr);
}

void Mask(T::Transformation m) {
  ImagerRaster::DoWithDevice(page, S::kEverything,
                             [&](Device d, ImagerDevice::DeviceClipper *) { d->works->MaskBitmap(d, bitmap, m); });
}

Atom::ATOM FixedScaleKey() { return Atom::MakeAtom(Rope::FromCString("FixedScale")); }

void TwoToThree(benchmark::State &st) {
  Setup();
  T::Transformation m = T::Scale(1.5f);
  for (auto _ : st) Mask(m);
}

void GeneralFastScaler(benchmark::State &st) {
  Setup();
  T::Transformation m = T::Scale2(VEC{1.37f, 1.43f});
  for (auto _ : st) Mask(m);
}

// The standard works without the fast module, the character route off: at
// 1.5 turned by a thousandth of a degree (no longer axis-aligned) the general
// point-sampling route, at 1.5 the boxes of the axis-aligned route.
void Standard(benchmark::State &st, T::Transformation m) {
  Setup();
  ImagerFastBits::AddSpecialScale(FixedScaleKey(), nullptr, nullptr);
  REF saved = ImagerSwitches::values[12];
  REAL *v = ZM::New<REAL>();
  *v = 3.0f;
  ImagerSwitches::values[12] = v;
  for (auto _ : st) Mask(m);
  ImagerSwitches::values[12] = saved;
  ImagerFastBits::AddSpecialScale(FixedScaleKey(), &ImagerFastBits1::FixedScale, nullptr);
}

void StandardGeneralRoute(benchmark::State &st) { Standard(st, T::PostRotate(T::Scale(1.5f), 0.001f)); }
void StandardAxisRoute(benchmark::State &st) { Standard(st, T::Scale(1.5f)); }

}  // namespace

BENCHMARK(TwoToThree)->Unit(benchmark::kMillisecond);
BENCHMARK(GeneralFastScaler)->Unit(benchmark::kMillisecond);
BENCHMARK(StandardGeneralRoute)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StandardAxisRoute)->Unit(benchmark::kMillisecond);

// Scratch maps of this size live in counted pages, which need the thread
// world: the benchmarks run inside one (Bench::RunInWorld).
namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("TwoToThree", "StandardGeneralRoute/iterations:3", 0.1);
  const double ms = rec.Time("TwoToThree");
  if (ms >= 0) std::printf("2:3 of the 1728 x 2200 bitmap: %.2f ms (goal <= 5 ms) %s\n", ms, ms <= 5 ? "ok" : "SLOWER");
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report); }
