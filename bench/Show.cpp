// Text on a one-bit page: a page of 5040 characters of a Type 1 font
// (NimbusSans, 10 points at 300 dpi) shown through the standard works, first
// into an empty font cache (every character captured) and then again with
// the cache warm (goal: the second Show at least 10 times faster).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "BenchWorld.h"
#include "CardTab.h"
#include "IOPackage.h"
#include "Imager.h"
#include "ImagerFastBits1.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerPackage.h"
#include "ImagerRasterOneBit.h"
#include "ImagerSwitches.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "TestTempDir.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ImagerFastBits1Impl));

namespace {

namespace MC = ImagerMaskCache;
namespace S = ImagerSample;

constexpr INT kS = 3300, kF = 2550;  // letter at 300 dpi
constexpr int kLines = 80, kPerLine = 63;  // 5040 characters
const char kFontDir[] = "/usr/share/fonts/type1/urw-base35";

ROPE R(const char *s) { return Rope::FromCString(s); }

ImagerTypeface::Font font = nullptr;
S::SampleMap page = nullptr;

const char kText[] = "Sphinx of black quartz, judge my vow! Pack my box with five dozen liquor jugs. 0123456789";

// The page's text, line by line (made once: the string procedure only
// hands the characters out).
unsigned char pageText[kLines][kPerLine];

void MakeText() {
  for (int line = 0; line < kLines; line++)
    for (int i = 0; i < kPerLine; i++)
      pageText[line][i] = static_cast<unsigned char>(kText[(line * 7 + i) % (sizeof kText - 1)]);
}

bool Setup() {
  if (font != nullptr) return true;
  const std::string t1 = std::string(kFontDir) + "/NimbusSans-Regular.t1";
  if (access(t1.c_str(), R_OK) != 0) return false;
  const std::string root = TestTemp::ProcessDir("showbench");
  if (root.empty()) return false;
  mkdir((root + "/zenth").c_str(), 0700);
  mkdir((root + "/zenth/urw").c_str(), 0700);
  if (symlink(t1.c_str(), (root + "/zenth/urw/nimbussans-regular.psf").c_str()) != 0) return false;
  ImagerSwitches::Set(5, Atom::MakeAtom(R("fontdirectory")), R((root + "/").c_str()));
  font = ImagerFont::FindScaled(R("Zenth/URW/NimbusSans-Regular"), 41.67f);
  MakeText();
  const INT words = (kF + 31) / 32 * kS;
  void *storage = std::aligned_alloc(64, size_t(words) * 4);
  page = S::ObtainUnsafeDescriptor({kS, kF}, 1, (kF + 31) / 32 * 32, {static_cast<S::Word *>(storage), 0}, nullptr,
                                   words, {0, 0}, {0, 0});
  return font != nullptr;
}

void ShowPage(Imager::Context c) {
  Imager::SetFont(c, font);
  for (int line = 0; line < kLines; line++) {
    Imager::SetXY(c, {40, REAL(3200 - 40 * line)});
    const unsigned char *text = pageText[line];
    auto s = [text](Imager::CharAction a) {
      for (int i = 0; i < kPerLine; i++) a(ImagerTypeface::ZChar(text[i]));
    };
    Imager::Show(c, Imager::ZStringProc(s));
  }
}

// Both Shows are timed alone on the same page (never cleared: every Show
// ORs the same bits); the first one's empty font cache and new context are
// made outside the timing.
void FirstShow(benchmark::State &st) {
  if (!Setup()) {
    st.SkipWithError("no Type 1 fonts");
    return;
  }
  for (auto _ : st) {
    st.PauseTiming();
    MC::MaskCache cache = MC::Create(MC::DefaultParameters());
    Imager::Context c = ImagerRasterOneBit::Create(page, {300, 300}, true, cache);
    st.ResumeTiming();
    ShowPage(c);
  }
}

// Shows every character after a first page has captured them all; drawn
// FALSE takes the device's map away first: everything but the blits (cache
// lookups, positions, the batches handed to the device), to tell the
// per-character path from the drawing.
void WarmShows(benchmark::State &st, bool drawn) {
  if (!Setup()) {
    st.SkipWithError("no Type 1 fonts");
    return;
  }
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  Imager::Context c = ImagerRasterOneBit::Create(page, {300, 300}, true, cache);
  ShowPage(c);
  if (!drawn) ImagerRasterOneBit::SetBitmap(c, nullptr);
  for (auto _ : st) ShowPage(c);
}

void SecondShow(benchmark::State &st) { WarmShows(st, true); }
void SecondShowUndrawn(benchmark::State &st) { WarmShows(st, false); }

}  // namespace

BENCHMARK(FirstShow)->Unit(benchmark::kMillisecond);
BENCHMARK(SecondShow)->Unit(benchmark::kMillisecond);
BENCHMARK(SecondShowUndrawn)->Unit(benchmark::kMillisecond);

// The page lives in host storage; the font and the caches need the thread
// world: the benchmarks run inside one (Bench::RunInWorld).
namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("SecondShow", "FirstShow", 0.1);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report); }
