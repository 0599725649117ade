// Bit-block transfer against the C library on a 600 dpi letter page
// (5100 x 6600 one-bit pixels, lines of 160 words): Tile0 against memset,
// Forward0 aligned and unaligned against memcpy, and OrBlt of 20 x 30
// glyphs (goal: 10^6 per second).
#include <cstring>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "RasterOp.h"

namespace {

using RasterOp::BitAddress;
using RasterOp::Word;

// 5100 pixels round up to 160 words of 32 bits, so a line's last word holds only 12 pixels (159 x
// 32 + 12) and 20 bits of padding.
constexpr CARD kWidth = 5100, kHeight = 6600, kBpl = 5120;
constexpr size_t kWords = size_t(kBpl / 32) * kHeight;

struct Page {
  std::vector<Word> a = std::vector<Word>(kWords + 8, 0x5A5A5A5A);
  std::vector<Word> b = std::vector<Word>(kWords + 8, 0xA5A5A5A5);
};
// The static page is built on the first call, which comes before the timed loop, so allocating and
// filling it is not measured. Its contents carry over from one benchmark to the next.
Page &ThePage() {
  static Page p;
  return p;
}

void Memset(benchmark::State &st) {
  Page &p = ThePage();
  for (auto _ : st) {
    std::memset(p.a.data(), 0xFF, kWords * 4);
    benchmark::ClobberMemory();
  }
  // Whole lines are counted, padding included: 160 x 6600 x 4 = 4,224,000 bytes a pass. Tile0 and
  // Forward0 report the same figure although they are asked for 5100 bits of each line.
  st.SetBytesProcessed(int64_t(st.iterations()) * kWords * 4);
}
void Tile0(benchmark::State &st) {
  Page &p = ThePage();
  const Word tile = 0xFFFFFFFF;
  for (auto _ : st) {
    RasterOp::Tile0(BitAddress{p.a.data(), 0}, &tile, kBpl, 0, 1, kHeight, kWidth);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kWords * 4);
}
void Memcpy(benchmark::State &st) {
  Page &p = ThePage();
  for (auto _ : st) {
    std::memcpy(p.a.data(), p.b.data(), kWords * 4);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kWords * 4);
}
void Forward0(benchmark::State &st) {
  Page &p = ThePage();
  // With bit 5 a full destination word draws on two source words; 5 + 5100 = 5105 bits still fit
  // in a 5120-bit line.
  const CARD srcBit = CARD(st.range(0));
  for (auto _ : st) {
    RasterOp::Forward0(BitAddress{p.a.data(), 0}, BitAddress{p.b.data(), srcBit}, kBpl, kBpl,
                       kHeight, kWidth);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kWords * 4);
}
void OrBltGlyph(benchmark::State &st) {
  Page &p = ThePage();
  std::vector<Word> glyph(30);
  std::mt19937 rng(1);
  for (Word &w : glyph) w = Word(rng()) & 0xFFFFF000;  // 20 bits, rest 0
  // Positions spread over the page like the characters of a text page.
  std::vector<std::pair<CARD, CARD>> at;
  for (int i = 0; i < 4096; ++i) at.push_back({rng() % (kHeight - 30), rng() % (kWidth - 20)});
  size_t i = 0;
  for (auto _ : st) {
    // The mask wraps the index correctly only while the list's length, 4096, is a power of two.
    const auto [s, f] = at[i++ & 4095];
    // For s = 2, f = 100 the word is 2 x 160 + 3 = 323 and the bit 4. Once f % 32 exceeds 12, the
    // 20 bits spill into the next word.
    RasterOp::OrBlt(glyph.data(), p.a.data() + size_t(s) * (kBpl / 32) + f / 32, f % 32, 20,
                    kBpl / 8, 30);
  }
  benchmark::ClobberMemory();
  st.SetItemsProcessed(int64_t(st.iterations()));
}

}  // namespace

BENCHMARK(Memset)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tile0)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(Forward0)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(OrBltGlyph)->Unit(benchmark::kNanosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  rec.Ratio("Tile0", "Memset", 1.5);
  rec.Ratio("Forward0/0", "Memcpy", 1.5);
  rec.Ratio("Forward0/5", "Memcpy", 3.0);
  // The arithmetic below relies on the benchmark's nanosecond unit: 500 ns would print as 2.00
  // million per second.
  const double ns = rec.Time("OrBltGlyph");
  if (ns > 0)
    std::printf("%-40s   %6.0f ns, %.2f million glyphs per second (goal >= 1) %s\n", "OrBltGlyph 20x30",
                ns, 1000.0 / ns, ns <= 1000 ? "ok" : "SLOWER");
  benchmark::Shutdown();
  return 0;
}
