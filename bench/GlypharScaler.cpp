// Rasterising every glyph of NimbusSans-Regular, written as an ICF font, with
// the scaler core against FreeType's unhinted mono rendering of the Type 1
// font, at 10 pt / 600 dpi and 12 pt / 300 dpi (goal: at least half as fast,
// a time ratio of 2 or less).  The hinted run (snapping on) is shown beside.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "GQCore.h"
#include "ICFWriter.h"

namespace {

// Times two rasterisers over one shared list of character codes. Two function-local statics are
// built on first use: one opens the font in FreeType and collects the codes, the other turns the
// same font and codes into an ICF image in memory, constructing the first on the way. An iteration
// of either benchmark walks the whole list, so a reported time is for one pass over the font. At
// the end main compares the recorded times, and only the two unhinted ratios decide the exit
// status.
const char *kFont = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

struct Peer {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<uint32_t> codes;  // every glyph the font maps to a 16-bit code
  Peer() {
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, kFont, 0, &face)) return;
    FT_UInt gi;
    // FreeType sets gi to 0 once the characters run out, so the loop tests gi and not c, which may
    // itself be a valid code 0.
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi; c = FT_Get_Next_Char(face, c, &gi))
      if (c <= 0xFFFF) codes.push_back(uint32_t(c));
  }
};
Peer &ThePeer() {
  static Peer p;
  return p;
}

struct Ours {
  std::vector<uint8_t> image;
  GQ::Font font{};
  // 2^20 words hold 4 MiB, the largest raster that Scaler's size check lets through.
  std::vector<uint32_t> buffer = std::vector<uint32_t>(1 << 20);
  Ours() {
    GQ::GQ_Init(nullptr, &GQ::bitblt, &GQ::bitblt, [](size_t n) { return std::malloc(n); },
                [](void *p) { std::free(p); });
    ICFTest::Font desc;
    ICFTest::FromType1(kFont, ThePeer().codes, &desc);
    image = ICFTest::Write(desc);
    GQ::FontSpec spec{};
    spec.options[2] = 1;
    // spec points into image, a member, so the bytes outlive this constructor.
    spec.data = image.data();
    spec.dataSize = image.size();
    GQ::CreateFont(&font, &spec, [](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
  }
};
Ours &TheOurs() {
  static Ours o;
  return o;
}

void Scaler(benchmark::State &st, double ppem, uint32_t flags) {
  Ours &o = TheOurs();
  GQ::Context ctx{};
  // Type 1 outlines use 1000 units to the em, so 83.33 pixels per em gives 0.0833 pixels per unit:
  // a 720-unit capital comes out 60 pixels high.
  GQ::Matrix m{{ppem / 1000, 0, 0, 0, ppem / 1000, 0}, 0, 0, 0, 0};
  GQ::RasterParams p{};
  p.strokeLimit1 = p.strokeLimit2 = 1;
  p.flags = flags;
  if (GQ::InitRasterize(&o.font, &m, &p, &ctx, 0) != 0) {
    st.SkipWithError("InitRasterize failed");
    return;
  }
  int64_t glyphs = 0, failed = 0;
  for (auto _ : st) {
    for (uint32_t c : ThePeer().codes) {
      const int32_t size = GQ::GetRasterSize(&ctx, c);
      // The raster size is compared in bytes, hence the buffer's words times 4. A glyph skipped
      // here enters neither counter.
      if (size < 0 || size_t(size) > o.buffer.size() * 4) continue;
      GQ::RasterInfo info{};
      info.code = c;
      info.raster = o.buffer.data();
      const int32_t r = GQ::Rasterize(&ctx, &info, size);
      benchmark::DoNotOptimize(r);
      glyphs++;
      failed += r < 0;
    }
  }
  // kAvgIterations divides the totals by the iteration count, so both counters read per pass over
  // the font.
  st.counters["glyphs"] = benchmark::Counter(double(glyphs), benchmark::Counter::kAvgIterations);
  st.counters["failed"] = benchmark::Counter(double(failed), benchmark::Counter::kAvgIterations);
}

void FreeType(benchmark::State &st, double ppem) {
  Peer &p = ThePeer();
  // Sizes are in 26.6 fixed point, and at 72 dpi a point is a pixel: 83.33 * 64 + 0.5 truncates to
  // 5333, or 83.328 pixels per em. The zero width means the same as the height.
  FT_Set_Char_Size(p.face, 0, FT_F26Dot6(ppem * 64 + 0.5), 72, 72);
  for (auto _ : st) {
    for (uint32_t c : p.codes) {
      if (FT_Load_Char(p.face, c, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO)) continue;
      FT_Render_Glyph(p.face->glyph, FT_RENDER_MODE_MONO);
      benchmark::DoNotOptimize(p.face->glyph->bitmap.buffer);
    }
  }
}

constexpr double k600 = 10.0 * 600 / 72, k300 = 12.0 * 300 / 72;
void Ours600(benchmark::State &st) { Scaler(st, k600, GQ::kNoSnapping | GQ::kNoThickening); }
void Ours300(benchmark::State &st) { Scaler(st, k300, GQ::kNoSnapping | GQ::kNoThickening); }
void OursHinted600(benchmark::State &st) { Scaler(st, k600, 0); }
void OursHinted300(benchmark::State &st) { Scaler(st, k300, 0); }
void FreeType600(benchmark::State &st) { FreeType(st, k600); }
void FreeType300(benchmark::State &st) { FreeType(st, k300); }

}  // namespace

BENCHMARK(Ours600)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeType600)->Unit(benchmark::kMillisecond);
BENCHMARK(OursHinted600)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours300)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeType300)->Unit(benchmark::kMillisecond);
BENCHMARK(OursHinted300)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  bool ok = rec.Ratio("Ours600", "FreeType600", 2.0);
  // Unlike &&, &= evaluates this ratio even when the first has missed its goal.
  ok &= rec.Ratio("Ours300", "FreeType300", 2.0);
  rec.Ratio("OursHinted600", "FreeType600", 2.0);
  rec.Ratio("OursHinted300", "FreeType300", 2.0);
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
