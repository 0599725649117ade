// The raster context's fast paths.  10 x 10 MaskRectangleI under an easy
// transformation on a one-bit page (goal: at least 10^6 per second), against
// filling the same device boxes with ImagerSample.Fill (the device's work
// without the context).  A line of 60 cached 20 x 30 masks shown through the
// context (validation, fixed-point state, the works' show in mode 0) against
// OrBlt of the same masks at the same places (goal: within 2x).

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
#include "ImagerTypeface.h"
#include "RasterOp.h"
#include "Scaled.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "ZM_TestPackages.h"


// The Imager and what it needs.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerPackage));

namespace {

constexpr INT kS = 3300, kF = 2550;
constexpr int kN = 1024;

ImagerSample::SampleMap page = nullptr;  // static storage: scanned by the collector
Imager::Context context = nullptr;
SFVec places[kN];
RasterOp::Word *storage = nullptr;  // the page's words (host memory)

void SetUp() {
  if (page != nullptr) return;
  // Storage of our own: large collected maps need the finalization process,
  // which this host-thread program does not have.
  constexpr INT kBpl = 2560;
  constexpr size_t kWords = size_t(kBpl / 32) * kS;
  storage = static_cast<RasterOp::Word *>(std::aligned_alloc(64, kWords * 4));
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


// ---- show of cached 20 x 30 masks (goal: within 2x of OrBlt of the same masks)

// A typeface of 6 x 8 boxes escaping 8 (characters 'A' to 'Z'), scaled to 20 x 30.
using ImagerTypeface::ZChar;
BOOL BContains(ImagerTypeface::Typeface, ZChar c) { return c >= 'A' && c <= 'Z'; }
ZChar BNext(ImagerTypeface::Typeface, ZChar c) {
  if (c == ImagerTypeface::nullChar) return 'A';
  return c < 'Z' ? c + 1 : ImagerTypeface::nullChar;
}
VEC BEscapement(ImagerTypeface::Typeface, ZChar) { return {8, 0}; }
BOOL BAmplified(ImagerTypeface::Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType BCorrection(ImagerTypeface::Typeface, ZChar) {
  return ImagerTypeface::CorrectionType::mask;
}
ImagerBox::Extents BBox(ImagerTypeface::Typeface, ZChar) { return {0, 6, 0, 8}; }
ImagerBox::Extents BFontBox(ImagerTypeface::Typeface) { return {0, 6, 0, 8}; }
ZChar BNone(ImagerTypeface::Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC BKern(ImagerTypeface::Typeface, ZChar, ZChar) { return {0, 0}; }
void BMask(ImagerTypeface::Typeface, ZChar, Imager::Context c) {
  c->klass->MaskRectangle(c, ImagerBox::Rectangle{0, 0, 6, 8});
}

constexpr INT kMaskS = 30, kMaskF = 20;
constexpr int kLine = 60;  // characters per shown string (2000 pixels)
RasterOp::Word maskBits[kMaskS];  // one word per line: 20 ones
ImagerMaskCache::CharMask masks[256];
Imager::Context showContext = nullptr;
RasterOp::Word *pageWords = nullptr;
constexpr CARD kPageBytesPerLine = 2560 / 8;

// The works' show, as the standard one would do it for cached raster masks in
// mode 0: OR each mask at the 16.16 position, then advance by its escapement.
void BenchShow(ImagerDevice::Device, ImagerTypeface::Font, ImagerFont::StringProc string,
               ImagerDevice::CP cp, ImagerDevice::HardCharProc hardChar, ImagerDevice::HardMetricsProc,
               INT, BOOL) {
  auto each = [&](ZChar code) {
    ImagerMaskCache::CharMask m = masks[code & 255];
    if (!cp->scaledValid || m == nullptr) {
      hardChar(code);
      return;
    }
    const INT s = ((cp->scaledX + 0x8000) >> 16) + m->box.min.s;
    const INT f = ((cp->scaledY + 0x8000) >> 16) + m->box.min.f;
    RasterOp::OrBlt(m->data, pageWords + size_t(s) * (kPageBytesPerLine / 4) + f / 32, CARD(f % 32),
                    kMaskF, kPageBytesPerLine, kMaskS);
    cp->scaledX += m->escapementX;
    cp->scaledY += m->escapementY;
  };
  string(ImagerFont::CharAction(each));
}

void SetUpShow() {
  SetUp();
  if (showContext != nullptr) return;
  for (RasterOp::Word &w : maskBits) w = 0xFFFFF000u;
  ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("benchbox"));
  k->Contains = &BContains;
  k->NextChar = &BNext;
  k->Escapement = &BEscapement;
  k->Amplified = &BAmplified;
  k->Correction = &BCorrection;
  k->BoundingBox = &BBox;
  k->FontBoundingBox = &BFontBox;
  k->Ligature = &BNone;
  k->NextLigature = &BNone;
  k->Kern = &BKern;
  k->NextKern = &BNone;
  k->Mask = &BMask;
  ImagerTypeface::Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->created = ImagerTypeface::nullTime;
  Imager::Transformation m = ImagerTransformation::Scale2(VEC{REAL(kMaskF) / 6, REAL(kMaskS) / 8});
  showContext = ImagerRasterOneBit::Create(page, VEC{300, 300}, true, nullptr);
  ImagerRaster::GetDevice(showContext)->works = ZM::New<ImagerDevice::WorksClassRep>(*ImagerRaster::GetDevice(showContext)->works);
  ImagerRaster::GetDevice(showContext)->works->Show = ZM::ProcOf<&BenchShow>();
  ImagerState::StateSetFont(showContext, ImagerTypeface::MakeFont(t, m));
  // Masks as the cache holds them: raster words, the box below the origin
  // in device space (scan mode 13: s = -y), escapement 8 * 20 / 6 in f.
  for (ZChar c = 'A'; c <= 'Z'; c++) {
    ImagerMaskCache::CharMask cm = ZM::New<ImagerMaskCache::CharMaskRep>();
    cm->ch = c;
    cm->box = {{-kMaskS, 0}, {0, kMaskF}};
    cm->escapementY = Scaled::FromReal(8.0f * kMaskF / 6);
    cm->data = maskBits;
    masks[c] = cm;
  }
  pageWords = storage;
}

const char kText[] = "THEQUICKBROWNFOXJUMPSOVERTHELAZYDOGTHEQUICKBROWNFOXJUMPSOVERTHELAZYDOGTHEQUICKBROWNFOXJUMPSOVERT";

void ShowLine(benchmark::State &st) {
  SetUpShow();
  int line = 0;
  for (auto _ : st) {
    ImagerState::StateSetXY(showContext, VEC{10, REAL(100 + (line++ % 90) * 30)});
    auto s = [](Imager::CharAction a) {
      for (int i = 0; i < kLine; i++) a(ZChar(kText[i % (sizeof kText - 1)]));
    };
    showContext->klass->Show(showContext, Imager::ZStringProc(s), false);
    benchmark::ClobberMemory();
  }
  st.counters["chars/s"] = benchmark::Counter(double(st.iterations()) * kLine, benchmark::Counter::kIsRate);
}

void OrBltLine(benchmark::State &st) {
  SetUpShow();
  int line = 0;
  for (auto _ : st) {
    const INT top = kS - (100 + (line++ % 90) * 30);
    REAL f = 10;
    for (int i = 0; i < kLine; i++) {
      const ImagerMaskCache::CharMask m = masks[ZChar(kText[i % (sizeof kText - 1)])];
      const INT fi = INT(f + 0.5f);
      RasterOp::OrBlt(m->data, pageWords + size_t(top - kMaskS) * (kPageBytesPerLine / 4) + fi / 32,
                      CARD(fi % 32), kMaskF, kPageBytesPerLine, kMaskS);
      f += 8.0f * kMaskF / 6;
    }
    benchmark::ClobberMemory();
  }
  st.counters["chars/s"] = benchmark::Counter(double(st.iterations()) * kLine, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Direct);
BENCHMARK(MaskRectangleI);
BENCHMARK(ShowLine);
BENCHMARK(OrBltLine);

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_BeginInstallation();
  ZM_StartTestPackages();
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  const double t = rec.Time("MaskRectangleI");  // ns per rectangle
  if (t > 0)
    std::printf("MaskRectangleI: %.0f per second (goal >= 1000000) %s\n", 1e9 / t,
                1e9 / t >= 1e6 ? "ok" : "SLOWER");
  rec.Ratio("MaskRectangleI", "Direct", 10.0);
  rec.Ratio("ShowLine", "OrBltLine", 2.0);
  benchmark::Shutdown();
  return 0;
}
