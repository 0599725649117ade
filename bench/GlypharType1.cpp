// Hinted masks of every glyph of four URW Type 1 fonts at 10 pt / 600 dpi
// through the scaler's Type 1 typeface kind, against FreeType's hinted
// one-bit load and render of the same glyphs (goal: at least half as fast,
// a time ratio of 2 or less).
#include <fcntl.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>
#include <vector>

#include "Atom.h"
#include "BenchSupport.h"
#include "CGlypharType1Typeface.h"
#include "ImagerMaskCache.h"
#include "ImagerTransformation.h"
#include "ImagerType1Typeface.h"
#include "ImagerTypeface.h"
#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "GQType1.h"
#include "Rope.h"
#include "TestByteStream.h"
#include "Type1Font.h"

namespace {

// Loads each font twice, into a collected scaler font and into a FreeType face, and times making
// every mask through both. Setup fills parallel arrays, one entry per font, in which the handles
// and the glyph indices name the same glyphs in the same order. The benchmarks only read these
// arrays. Control goes from main, which sets up the runtime in stages, to a thread that runs the
// benchmarks and leaves the exit status in a shared variable, which main passes on.
const char kFontDir[] = "/usr/share/fonts/type1/urw-base35/";
const char *const kFonts[] = {"NimbusSans-Regular", "NimbusRoman-Regular", "NimbusMonoPS-Regular", "C059-Roman"};
constexpr double kPpem = 10.0 / 72.0 * 600.0;

// Returns an empty string when the file cannot be opened as well as when it has no bytes; Setup
// takes either as failure.
std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

constexpr int kNumFonts = sizeof kFonts / sizeof kFonts[0];
// Collected objects live in static storage, which the collector scans.
struct Ours {
  ImagerTypeface::Font font;
  std::vector<uint32_t> handles;
};
struct Peer {
  FT_Face face;
  std::vector<FT_UInt> glyphs;
};
Ours ours[kNumFonts];
Peer peers[kNumFonts];
bool ready = false;
FT_Library lib = nullptr;
ImagerMaskCache::Parameters params = nullptr;

// Both benchmarks call this before their timed loop, so whichever runs first does the loading
// without it counting in its time.
bool Setup() {
  if (ready) return true;
  if (FT_Init_FreeType(&lib) != 0) return false;
  params = ZM::New<ImagerMaskCache::ParametersRep>();
  // The cast makes this assign the base part alone; fields that ParametersRep adds keep their
  // constructed values.
  static_cast<ImagerDevice::MaskCacheParameters &>(*params) = ImagerMaskCache::DefaultParameters();
  params->uncacheableCost[1] = 1e9f;
  for (int k = 0; k < kNumFonts; k++) {
    const char *name = kFonts[k];
    const std::string path = std::string(kFontDir) + name + ".t1";
    const std::string bytes = ReadFile(path);
    if (bytes.empty()) return false;
    Type1Font::Type1Data f = Type1Font::ParseFont(TestByteStream::StreamOf(bytes));
    REF data = ImagerType1Typeface::DataFromType1Data(f);
    auto *tf = ZM::New<ImagerTypeface::TypefaceRep>();
    tf->data = data;
    Ours &o = ours[k];
    o.font = ZM::New<ImagerTypeface::FontRep>();
    o.font->typeface = tf;
    o.font->charToClient = ImagerTransformation::Scale(REAL(kPpem));
    Peer &p = peers[k];
    if (FT_New_Face(lib, path.c_str(), 0, &p.face) != 0) return false;
    // 10 * 64 is 10 points in 26.6 fixed point, which at 600 dpi is 83.33 pixels per em, equal to
    // kPpem on the scaler's side.
    FT_Set_Char_Size(p.face, 0, 10 * 64, 600, 600);
    // Glyphs are matched by name, since the two sides number them differently: a handle for the
    // scaler, a glyph index for FreeType.
    f->charStringsForAll(f, [&](Atom::ATOM a, INT, Type1Font::CharString) {
      ROPE r = Atom::GetPName(a);
      std::string s;
      for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
      uint32_t h = 0;
      const FT_UInt gi = FT_Get_Name_Index(p.face, const_cast<char *>(s.c_str()));
      // FreeType answers 0 both for an unknown name and for .notdef, usually glyph 0, so only
      // .notdef may keep a 0. A name that either side lacks is dropped from both lists, which
      // keeps the work equal.
      if (GQ::GetType1Client()->charHandle(data, s.c_str(), &h) != 0 || (gi == 0 && s != ".notdef")) return;
      o.handles.push_back(h);
      p.glyphs.push_back(gi);
    });
  }
  ready = true;
  return true;
}

void Scaler(benchmark::State &st) {
  if (!Setup()) {
    st.SkipWithError("no URW fonts");
    return;
  }
  INT made = 0;
  for (auto _ : st)
    for (const Ours &o : ours)
      for (uint32_t h : o.handles) made += CGlypharType1Typeface::MakeCharMask(params, o.font, h) != nullptr;
  // made counts non-null masks over all iterations; the quotient is masks per pass over the four
  // fonts.
  st.counters["masks"] = double(made) / double(st.iterations());
}

void FreeType(benchmark::State &st) {
  if (!Setup()) {
    st.SkipWithError("no URW fonts");
    return;
  }
  long pixels = 0;
  for (auto _ : st)
    for (const Peer &p : peers)
      for (FT_UInt gi : p.glyphs) {
        if (FT_Load_Glyph(p.face, gi, FT_LOAD_TARGET_MONO) != 0) continue;
        if (FT_Render_Glyph(p.face->glyph, FT_RENDER_MODE_MONO) != 0) continue;
        // The sum of bitmap rows just gives the renders a result that is used; glyphs that fail to
        // load or render add nothing.
        pixels += p.face->glyph->bitmap.rows;
      }
  benchmark::DoNotOptimize(pixels);
}

}  // namespace

BENCHMARK(Scaler)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeType)->Unit(benchmark::kMillisecond);

// The typefaces and the scaler need the thread world and the scaler's
// packages: the benchmarks run inside one, started as the test binaries do.
void KRT_TestWorld_Start();

namespace {
// Starts as failure, so an early return from RunBenchmarks makes the process exit with 1.
int result = 1;
void *RunBenchmarks(void *) {
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  // Standard output and error are put back in blocking mode once the IO package runs, so that a
  // full pipe makes a report wait instead of failing with EAGAIN. A descriptor whose flags cannot
  // be read is left alone.
  for (int h : {1, 2}) {
    const int fl = fcntl(h, F_GETFL);
    if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
  KRT_TestWorld_Start();
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  result = rec.Ratio("Scaler", "FreeType", 2.0) ? 0 : 1;
  std::fflush(stdout);
  return nullptr;
}
}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  // Status 2 marks a runtime stage that did not start, apart from 1 for a missed ratio or a
  // failure inside the thread.
  if (KRT_Th_Setup(1, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  if (KRT_Th_Start(RunBenchmarks, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  std::fflush(stdout);
  std::fflush(stderr);
  KRT_IOGblUFS_RestoreStdBlocking();
  // _exit runs no exit handlers or static destructors and flushes no stdio buffers, which is why
  // both streams are flushed just before.
  _exit(result);
}
