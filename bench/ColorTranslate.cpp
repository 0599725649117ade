// Colour translation of a 1000 x 1000 RGB image into three 8-bit device
// samples: the 8-bit cache and the trilinear table against the Fallback's
// per-pixel route (goal: each at least 10 times faster).  Four images:
//   /0 smooth gradients over the whole RGB cube (runs of two to eight equal
//      pixels, 98 048 colours: more than the 32 768 ways of either
//      accelerator's table, so every image misses about 98 000 times and
//      computes or interpolates those colours again);
//   /1 the same with +-2 of noise on every pixel (98 962 colours, runs
//      broken up; 98 738 misses and 37 596 second-way hits in the 8-bit cache);
//   /2 the smooth image read as CIELAB samples, whose conversion to RGB
//      costs the Fallback far more per pixel;
//   /3 the smooth image posterized to 32 levels a sample (flat areas, 1536
//      colours, as in charts and artwork): the tables hold them all, so a
//      repeated image computes nothing.
// The counter exact/image is the 8-bit cache's exact computations in the
// last image.
// And the start-up self test on its own (goal: under 20 ms).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>


#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchWorld.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "ImagerColor.h"
#include "ImagerColorCacheTranslate8.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerColorTrilinearTranslate.h"
#include "ImagerDeviceColor.h"
#include "ImagerPackage.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerSelfTest.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerColorTrilinearTranslateImpl));

namespace {

namespace TW = ImagerColorTranslateWorks;
constexpr INT kSize = 1000;

// Static storage: scanned by the collector.
ImagerPixelArray::PixelArray images[3] = {nullptr, nullptr, nullptr};  // smooth, noisy, posterized
ImagerColor::ColorOperator ops[2] = {nullptr, nullptr};  // RGB, CIELAB
ImagerColorPrivate::ColorTransform transform = nullptr;

void ToRGB(ImagerColorPrivate::ColorTransformRep *t, ImagerColor::ColorPoint in, ImagerColor::ColorPoint out) {
  auto control = static_cast<ImagerDeviceColor::DeviceColorControl>(t->data);
  ImagerDeviceColor::RGBFromRGB(control, (*in)[0], (*in)[1], (*in)[2], 255, out);
}

ImagerPixelArray::PixelArray MakeImage(BOOL noisy, BOOL posterized = false) {
  SFBox box{{0, 0}, {kSize, kSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(3, box, [](INT) -> CARD { return 255; });
  CARD x = 1;
  for (INT s = 0; s < kSize; s++)
    for (INT f = 0; f < kSize; f++) {
      x = x * 1103515245u + 12345u;
      const INT noise = noisy ? INT((x >> 16) % 5) - 2 : 0;
      const INT v[3] = {f * 255 / (kSize - 1), s * 255 / (kSize - 1), (f + s) * 255 / (2 * kSize - 2)};
      for (INT i = 0; i < 3; i++) {
        INT w = v[i] + noise;
        if (posterized) w = w / 8 * 8 + 4;
        ImagerSample::Put(map->layers[i], SFVec{s, f}, CARD(w < 0 ? 0 : w > 255 ? 255 : w));
      }
    }
  return ImagerPixelArray::FromPixelMap(map, box, 6, false);  // mutable: scratch results
}

void SetUp() {
  if (images[0] != nullptr) return;
  images[0] = MakeImage(false);
  images[1] = MakeImage(true);
  images[2] = MakeImage(false, true);
  ops[0] = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  ops[1] = ImagerColor::NewColorOperatorCIELAB(255, 0, 128, 127, nullptr, nullptr);
  ImagerDevice::DeviceClass klass = ZM::New<ImagerDevice::DeviceClassRep>();
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(klass, 1, 1, 0, Vector2::VEC{72, 72}, 1, nullptr, nullptr, nullptr);
  transform = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  transform->domain = ImagerColor::kRGB;
  transform->rangeMax = ImagerColorPrivate::MakeColorPoint(3, 255);
  transform->proc = &ToRGB;
  transform->data = ImagerDeviceColor::GetDeviceColorControlOfParm(parm);
}

TW::Accelerator Find(const char *name) {
  for (TW::AcceleratorList l = TW::GetAccelerators(); l != nullptr; l = l->rest) {
    ROPE n = static_cast<ROPE>(l->first->name);
    if (Rope::Equal(n, Rope::FromCString(name), true)) return l->first;
  }
  return nullptr;
}

void Through(benchmark::State &st, const char *name) {
  SetUp();
  TW::Accelerator a = Find(name);
  if (a == nullptr) {
    st.SkipWithError("accelerator not registered");
    return;
  }
  for (auto _ : st) {
    const INT which = INT(st.range(0));
    ImagerPixel::PixelMap result =
        a->translate(a, ops[which == 2 ? 1 : 0], transform, images[which == 1 ? 1 : which == 3 ? 2 : 0]);
    if (result == nullptr) {
      st.SkipWithError("declined");
      return;
    }
    for (INT i = 0; i < result->samplesPerPixel; i++) ImagerSample::ReleaseScratchMap(result->layers[i]);
  }
  st.counters["pixels/s"] =
      benchmark::Counter(double(st.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
  // Colours the 8-bit cache computed exactly in the last image (misses: the
  // image's colours that its 32 768 slots no longer held).
  if (std::string(name) == "CacheTranslate8")
    for (INT slot = 0; slot < 8; slot++)
      if (ImagerColorCacheTranslate8::Cache c = ImagerColorCacheTranslate8::PooledCache(slot))
        if (c->transform == transform && c->colorOperator == ops[st.range(0) == 2 ? 1 : 0])
          st.counters["exact/image"] = c->computed;
}

void Fallback(benchmark::State &st) { Through(st, "Fallback"); }
void CacheTranslate8(benchmark::State &st) { Through(st, "CacheTranslate8"); }
void TrilinearTable(benchmark::State &st) { Through(st, "TrilinearTable"); }

void SelfTest(benchmark::State &st) {
  for (auto _ : st) ImagerSelfTest::Run();
}

}  // namespace

BENCHMARK(Fallback)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheTranslate8)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TrilinearTable)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SelfTest)->Unit(benchmark::kMillisecond);

namespace {
void Report(const Bench::Recorder &rec) {
  for (const char *image : {"/0", "/1", "/2", "/3"}) {
    rec.Ratio(std::string("CacheTranslate8") + image, std::string("Fallback") + image, 0.1);
    rec.Ratio(std::string("TrilinearTable") + image, std::string("Fallback") + image, 0.1);
  }
  const double selfTest = rec.Time("SelfTest");
  if (selfTest >= 0)
    std::printf("%-40s   %28s = %6.2f ms (goal < 20 ms) %s\n", "SelfTest", "", selfTest,
                selfTest < 20 ? "ok" : "SLOWER");
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report); }
