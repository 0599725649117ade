// The contone print context.  One constant colour over a whole 600-dpi
// Letter CMYK page (four 8-bit separations, 5100 x 6600) against memset of
// the same bytes (goal: at least 0.5 of memset's speed, ratio <= 2); and a
// 1000 x 1000 RGB image drawn on a CMYK page through the RGB-to-CMYK table
// translator against the general translation path (goal: at least 4 times
// faster, ratio <= 0.25).  The general path is measured twice: Image/0 with
// the Imager's accelerators of this benchmark's packages (the 8-bit cache
// takes the image, exact colours), Image/2 with the trilinear table
// registered too, as in the program (interpolated colours, faster).
// ImageTables/1 and /2 are Image/1 and /2 on a device whose colour control
// has a curve on the first channel, black generation and undercolour
// removal: every table is a real lookup and each ink depends on all three
// inputs (without tables the fast route is a byte complement).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchWorld.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "Imager.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerColorTrilinearTranslate.h"
#include "ImagerContone.h"
#include "ImagerDeviceColor.h"
#include "ImagerPackage.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "SystemSwitch.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerContoneImpl));

namespace {

namespace S = ImagerSample;
constexpr INT kPageS = 6600, kPageF = 5100, kImage = 1000;

// Static storage: scanned by the collector.
ImagerPixel::PixelMap page = nullptr, imagePage = nullptr, image = nullptr;
Imager::Context pageContext = nullptr, imageContext = nullptr, tablesContext = nullptr;
ImagerColor::ColorOperator rgb255 = nullptr;
ImagerColor::Color colors[2] = {nullptr, nullptr};
ImagerColorTranslateWorks::Accelerator trilinear = nullptr;  // removed between runs of Image/2
bool trilinearStarted = false;

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
List::LIST CMYKNames() {
  return List::Cons(A("Cyan"), List::Cons(A("Magenta"), List::Cons(A("Yellow"), List::Cons(A("Black"), nullptr))));
}
ImagerPixel::PixelMap Buffer(INT n, INT H, INT W) {
  S::SampleMap l[4] = {};
  for (INT i = 0; i < n; i++) {
    l[i] = S::NewSampleMap({{0, 0}, {H, W}}, 8);
    S::Clear(l[i]);
  }
  return ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]);
}

void ConstantPage(benchmark::State &st) {
  if (page == nullptr) {
    page = Buffer(4, kPageS, kPageF);
    pageContext = ImagerContone::Create({kPageS, kPageF}, 6, {600, 600}, true, false, nullptr, true, nullptr);
    ImagerContone::SetOutputBuffer(pageContext, page, CMYKNames());
    colors[0] = ImagerColor::ColorFromCMYK({0.2f, 0.4f, 0.6f, 0.1f});
    colors[1] = ImagerColor::ColorFromCMYK({0.3f, 0.1f, 0.0f, 0.5f});
  }
  INT i = 0;
  const Imager::Rectangle b = ImagerBackdoor::GetBounds(pageContext);
  for (auto _ : st) {
    // Colours alternate: the whole-page memo never skips a fill.
    Imager::SetColor(pageContext, colors[i++ & 1]);
    Imager::MaskRectangle(pageContext, b);
  }
}

void MemsetPage(benchmark::State &st) {
  if (page == nullptr) page = Buffer(4, kPageS, kPageF);
  INT i = 0;
  for (auto _ : st) {
    for (INT k = 0; k < 4; k++) {
      S::SampleMap m = page->layers[k];
      std::memset(m->base.word, 0x40 + (i & 1) + k, size_t(m->bitsPerLine / 8) * size_t(kPageS));
    }
    i++;
    benchmark::ClobberMemory();
  }
}

void SetUpImage() {
  if (image != nullptr) return;
  image = Buffer(3, kImage, kImage);
  CARD x = 1;
  for (INT s = 0; s < kImage; s++)
    for (INT f = 0; f < kImage; f++) {
      x = x * 1103515245u + 12345u;
      const INT noise = INT((x >> 16) % 5) - 2;
      const INT v[3] = {f * 255 / (kImage - 1), s * 255 / (kImage - 1), (f + s) * 255 / (2 * kImage - 2)};
      for (INT k = 0; k < 3; k++) {
        const INT w = v[k] + noise;
        S::Put(image->layers[k], {s, f}, CARD(w < 0 ? 0 : w > 255 ? 255 : w));
      }
    }
  imagePage = Buffer(4, kImage, kImage);
  imageContext = ImagerContone::Create({kImage, kImage}, 6, {600, 600}, true, false, nullptr, true, nullptr);
  ImagerContone::SetOutputBuffer(imageContext, imagePage, CMYKNames());
  tablesContext = ImagerContone::Create({kImage, kImage}, 6, {600, 600}, true, false, nullptr, true, nullptr);
  ImagerContone::SetOutputBuffer(tablesContext, imagePage, CMYKNames());
  namespace DC = ImagerDeviceColor;
  DC::DeviceColorControl control = DC::GetDeviceColorControl(ImagerRaster::GetDevice(tablesContext));
  const REAL curve[3] = {0.0f, 0.7f, 1.0f}, bg[3] = {0.0f, 0.2f, 0.9f}, ucr[2] = {0.0f, 0.5f};
  DC::SetLookupTable(control, DC::kCyanOrRed, DC::MakeLookupTable(3, curve));
  DC::SetLookupTable(control, DC::kBlackGeneration, DC::MakeLookupTable(3, bg));
  DC::SetLookupTable(control, DC::kUndercolorRemoval, DC::MakeLookupTable(2, ucr));
  rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
}

// mode 1 the fast translator, 0 the general path, 2 the general path with
// the trilinear table registered.
void DrawImage(benchmark::State &st, Imager::Context &contextRef) {
  SetUpImage();
  Imager::Context context = contextRef;
  const INT mode = INT(st.range(0));
  if (mode == 2) {
    if (!trilinearStarted) {
      ZM_install_ImagerColorTrilinearTranslateImpl();
      ZM_run_ImagerColorTrilinearTranslateImpl();
      trilinearStarted = true;
    } else {
      ImagerColorTranslateWorks::RegisterAccelerator(trilinear);
    }
  }
  auto *fast = static_cast<BOOL *>(SystemSwitch::Find(A("ImagerContone"), A("tryFastTransform")));
  *fast = mode == 1;
  for (auto _ : st) Imager::DrawPixels(context, image, rgb255, {0, 0}, 6, {0, 0});
  *fast = true;
  if (mode == 2) trilinear = ImagerColorTranslateWorks::RemoveAccelerator(3000);
  st.counters["pixels/s"] = benchmark::Counter(double(st.iterations()) * kImage * kImage, benchmark::Counter::kIsRate);
}

void Image(benchmark::State &st) { DrawImage(st, imageContext); }
void ImageTables(benchmark::State &st) { DrawImage(st, tablesContext); }

}  // namespace

BENCHMARK(ConstantPage)->Unit(benchmark::kMillisecond);
BENCHMARK(MemsetPage)->Unit(benchmark::kMillisecond);
BENCHMARK(Image)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ImageTables)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Pages of this size live in counted pages, which need the thread world:
// the benchmarks run inside one (Bench::RunInWorld).
namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("ConstantPage", "MemsetPage", 2.0);
  rec.Ratio("Image/1", "Image/0", 0.25);
  rec.Ratio("Image/1", "Image/2", 0.25);
  // With colour tables: shown, not a goal (each pixel then costs five
  // table lookups, two of them behind its largest sample).
  const double a = rec.Time("ImageTables/1"), b = rec.Time("ImageTables/2");
  if (a >= 0 && b > 0)
    std::printf("%-40s / %-28s = %6.2f  (colour tables, no goal)\n", "ImageTables/1", "ImageTables/2", a / b);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report); }
