// In-place reductions of one-bit page buffers, a 32-bit word at a time.

#include "RastelleGray.h"

#include <algorithm>
#include <cmath>

#include "RastellePageBuffers.h"
#include "ZenthCompress.h"

#include <vector>

namespace RastelleUtils {

namespace {

using ImagerSample::SampleMap;

// Swapping the bytes makes the first byte in memory the high one, so bit 31 is the leftmost pixel
// of the word and a left shift moves pixels toward the start of the line.
inline uint32_t Load(const uint32_t *p) { return __builtin_bswap32(*p); }
inline void Store(uint32_t *p, uint32_t v) { *p = __builtin_bswap32(v); }

// The words of line s of a raster map whose lines start on word boundaries.
uint32_t *LineWords(SampleMap m, INT s) {
  if (m->base.bit != 0 || m->bitsPerLine % 32 != 0) ZM::Raise(BadSampleMap);
  return reinterpret_cast<uint32_t *>(m->base.word) + size_t(s) * size_t(m->bitsPerLine / 32);
}

// Black pixels of each nibble of a word, in the nibble.
inline uint32_t NibbleCounts(uint32_t w) {
  // Pairs are counted first, then added within each nibble: 1011 becomes 0110 (counts 1 and 2),
  // then 3. A full nibble gives 4, so no sum carries into its neighbour.
  w = w - ((w >> 1) & 0x55555555u);
  return (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
}

}  // namespace

// Each pixel becomes the OR of itself, its right neighbour and the two pixels below them, so black
// grows one pixel toward the line start and one line up. Working from the top down keeps line s +
// 1 unchanged until line s has used it.
void MakeThick(SampleMap map) {
  const INT lines = map->box.max.s - map->box.min.s;
  if (lines <= 0) return;
  const INT words = map->bitsPerLine / 32;
  for (INT s = 0; s < lines; s++) {
    uint32_t *l = LineWords(map, s);
    // The last line has none below it and is paired with itself, so it thickens only sideways.
    const uint32_t *n = LineWords(map, s + 1 < lines ? s + 1 : s);
    uint32_t v = words > 0 ? Load(l) | Load(n) : 0;
    for (INT k = 0; k < words; k++) {
      // The next word is read before word k is stored, and v carries its old value onward;
      // rereading it after the store would spread black more than one pixel. Its top bit supplies
      // the neighbour of the last pixel in word k.
      const uint32_t next = k + 1 < words ? Load(l + k + 1) | Load(n + k + 1) : 0;
      Store(l + k, v | (v << 1) | (next >> 31));
      v = next;
    }
  }
}

void GrayTransfer(SampleMap source, SampleMap destination) {
  const INT rows = std::min((source->box.max.s - source->box.min.s) / 4,
                            destination->box.max.s - destination->box.min.s);
  const INT words = std::min(source->bitsPerLine, destination->bitsPerLine) / 32;
  for (INT r = 0; r < rows; r++) {
    const uint32_t *s0 = LineWords(source, 4 * r), *s1 = LineWords(source, 4 * r + 1),
                   *s2 = LineWords(source, 4 * r + 2), *s3 = LineWords(source, 4 * r + 3);
    uint32_t *d = LineWords(destination, r);
    for (INT k = 0; k < words; k++) {
      const uint32_t c0 = NibbleCounts(Load(s0 + k)), c1 = NibbleCounts(Load(s1 + k)),
                     c2 = NibbleCounts(Load(s2 + k)), c3 = NibbleCounts(Load(s3 + k));
      const uint32_t m = 0x0F0F0F0Fu;
      // Four counts of up to 4 can reach 16, too much for a nibble, so alternate nibbles are
      // summed in separate bytes and packed again after the cap.
      uint32_t lo = (c0 & m) + (c1 & m) + (c2 & m) + (c3 & m);
      uint32_t hi = ((c0 >> 4) & m) + ((c1 >> 4) & m) + ((c2 >> 4) & m) + ((c3 >> 4) & m);
      lo -= (lo >> 4) & 0x01010101u;  // 16 becomes 15
      hi -= (hi >> 4) & 0x01010101u;
      Store(d + k, (hi << 4) | lo);
    }
  }
}

namespace {

INT CeilDiv(INT a, INT b) { return (a + b - 1) / b; }
// Rounds up to whole words, as LineWords requires: 33 bits become 64. The 64-bit argument keeps
// columns times depth from overflowing before the rounding.
INT Ceil32(int64_t bits) { return INT((bits + 31) / 32 * 32); }

// What a reduction makes of a map: its size, depth and line length.
struct Reduced {
  INT lines, columns, bitsPerSample, bitsPerLine;
};
Reduced Gray4Of(SampleMap map) {
  // The line length carries over because four one-bit pixels become one four-bit sample. Sizes
  // round down here, while the other two reductions round up and keep partial edge blocks.
  return {SF::SizeS(map->box) / 4, SF::SizeF(map->box) / 4, 4, map->bitsPerLine};
}
Reduced AverageOf(SampleMap map, INT factor) {
  const INT cols = CeilDiv(SF::SizeF(map->box), factor), B = map->bitsPerSample;
  return {CeilDiv(SF::SizeS(map->box), factor), cols, B, Ceil32(int64_t(cols) * B)};
}
Reduced Indexed4Of(SampleMap black) {
  const INT cols = CeilDiv(SF::SizeF(black->box), 4);
  return {CeilDiv(SF::SizeS(black->box), 4), cols, 8, Ceil32(int64_t(cols) * 8)};
}

// The reduction of map over its own storage.
SampleMap Over(SampleMap map, Reduced r) {
  const int64_t words = int64_t(map->bitsPerLine / 32) * (map->box.max.s - map->box.min.s);
  return ImagerSample::UnsafeNewSampleMap({{0, 0}, {r.lines, r.columns}}, r.bitsPerSample, r.bitsPerLine, map->base,
                                          map->ref, INT(std::min<int64_t>(words, 0x7FFFFFFF)));
}
SampleMap ShapeOf(Reduced r) { return MapShape(r.lines, r.columns, r.bitsPerSample, r.bitsPerLine); }

// Scratch sample buffers given back on every way out (entering the sample
// module's monitor, where a pending signal may raise: the destructor may).
struct Scratch {
  // The null start lets the destructor skip buffers not yet obtained when a later request raises.
  ImagerSample::SampleBuffer b[3] = {};
  ~Scratch() noexcept(false) {
    for (auto *x : b)
      if (x != nullptr) ImagerSample::ReleaseScratchSamples(x);
  }
};

}  // namespace

SampleMap MakeGraySampleMap4(SampleMap map) {
  SampleMap gray = Over(map, Gray4Of(map));
  GrayTransfer(map, gray);
  return gray;
}

// Describes a map without storage: the base is null, so only its dimensions may be used, not its
// samples.
SampleMap MapShape(INT lines, INT columns, INT bitsPerSample, INT bitsPerLine) {
  return ImagerSample::UnsafeNewSampleMap({{0, 0}, {lines, columns}}, bitsPerSample, bitsPerLine,
                                          RasterOp::BitAddress{nullptr, 0}, nullptr, 0x7FFFFFFF);
}
SampleMap GraySampleMap4Shape(SampleMap map) { return ShapeOf(Gray4Of(map)); }
SampleMap AverageMapShape(SampleMap map, INT factor) { return factor < 2 ? map : ShapeOf(AverageOf(map, factor)); }
SampleMap IndexedPixelMap4Shape(SampleMap black) { return ShapeOf(Indexed4Of(black)); }

SampleMap AverageMap(SampleMap map, INT factor) {
  if (map == nullptr || factor < 2) return map;
  const INT H = map->box.max.s - map->box.min.s, W = map->box.max.f - map->box.min.f;
  const Reduced r = AverageOf(map, factor);
  const INT rows = r.lines, cols = r.columns;
  SampleMap out = Over(map, r);
  Scratch s;
  s.b[0] = ImagerSample::ObtainScratchSamples(W > 0 ? W : 1);
  s.b[1] = ImagerSample::ObtainScratchSamples(cols > 0 ? cols : 1);  // sums
  s.b[2] = ImagerSample::ObtainScratchSamples(cols > 0 ? cols : 1);  // counts
  for (INT j = 0; j < rows; j++) {
    for (INT k = 0; k < cols; k++) s.b[1]->samples[k] = s.b[2]->samples[k] = 0;
    // Blocks at the bottom and right edges are cut off at H and W. With W = 5 and factor 2 the
    // third block holds one sample, and the counts buffer makes it divide by 1.
    for (INT line = j * factor; line < std::min((j + 1) * factor, H); line++) {
      ImagerSample::GetSamples(map, {map->box.min.s + line, map->box.min.f}, {0, 1}, s.b[0], 0, W);
      for (INT k = 0; k < cols; k++)
        for (INT f = k * factor; f < std::min(k * factor + factor, W); f++) {
          s.b[1]->samples[k] += s.b[0]->samples[f];
          s.b[2]->samples[k] += 1;
        }
    }
    for (INT k = 0; k < cols; k++) {
      const ImagerSample::Word n = s.b[2]->samples[k];
      // Rounds to nearest with halves going down: for n = 4, a sum of 6 gives 1 and a sum of 7
      // gives 2.
      s.b[1]->samples[k] = n == 0 ? 0 : (s.b[1]->samples[k] + (n - 1) / 2) / n;
    }
    // Written only after all source lines of this block row have been summed, since the output
    // lies over them.
    ImagerSample::PutSamples(out, {j, 0}, {0, 1}, s.b[1], 0, cols);
  }
  return out;
}

ImagerPixel::PixelMap MakeIndexedPixelMap4(SampleMap black, SampleMap highlight) {
  const INT H = black->box.max.s - black->box.min.s, W = black->box.max.f - black->box.min.f;
  const Reduced r = Indexed4Of(black);
  const INT rows = r.lines, cols = r.columns;
  const INT width = 4 * cols;
  // Four lines of each map (with the last column repeated out to a whole
  // block) are read before the output row that covers them is written.
  std::vector<uint8_t> b(size_t(4) * size_t(width)), h(size_t(4) * size_t(width));
  Scratch s;
  s.b[0] = ImagerSample::ObtainScratchSamples(W > 0 ? W : 1);
  s.b[1] = ImagerSample::ObtainScratchSamples(cols > 0 ? cols : 1);
  const INT hW = highlight->box.max.f - highlight->box.min.f;
  SampleMap out = Over(black, r);
  for (INT g = 0; g < rows; g++) {
    const INT n = std::min(4, H - 4 * g);
    for (INT i = 0; i < n; i++) {
      for (INT which = 0; which < 2; which++) {
        SampleMap m = which == 0 ? black : highlight;
        // The width is limited to W, the size of the scratch buffer. A narrower highlight map has
        // its last column repeated, and one of no width reads as zeros.
        const INT mw = which == 0 ? W : std::min(W, hW);
        std::vector<uint8_t> &dst = which == 0 ? b : h;
        ImagerSample::GetSamples(m, {m->box.min.s + 4 * g + i, m->box.min.f}, {0, 1}, s.b[0], 0, mw);
        for (INT f = 0; f < width; f++)
          dst[size_t(i) * size_t(width) + size_t(f)] =
              mw > 0 ? uint8_t(s.b[0]->samples[f < mw ? f : mw - 1] & 1u) : 0;
      }
    }
    // A last block row of n lines is scaled up to the full range. With n = 4 the scale is 1, and
    // with n = 1 it is 5, so counts 0 to 4 give 0, 5, 10, 15 and 20, the last capped at 15. As in
    // GrayTransfer, one pixel short of full already gives 15.
    const REAL scale = 15.0f / REAL(4 * n - 1);
    for (INT j = 0; j < cols; j++) {
      INT kb = 0, kh = 0;
      for (INT i = 0; i < n; i++)
        for (INT f = 4 * j; f < 4 * j + 4; f++) {
          kb += b[size_t(i) * size_t(width) + size_t(f)];
          kh += h[size_t(i) * size_t(width) + size_t(f)];
        }
      auto level = [&](INT count) {
        const long v = std::lround(REAL(count) * scale);
        return v < 0 ? 0L : v > 15 ? 15L : v;
      };
      // Black takes the high nibble and highlight the low one: counts of 16 and 3 in a full block
      // give 15 * 16 + 3 = 243.
      s.b[1]->samples[j] = ImagerSample::Word(level(kb) * 16 + level(kh));
    }
    ImagerSample::PutSamples(out, {g, 0}, {0, 1}, s.b[1], 0, cols);
  }
  return ImagerPixel::MakePixelMap(out);
}

namespace {
ImagerPixelArray::PixelArray ArrayOfBitmap(SampleMap map, ImagerTransformation::ScanMode scanMode) {
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(map), map->box, scanMode, false);
}
}  // namespace

ImagerPixelArray::PixelArray PixelArrayFromBitmap(SampleMap map, ImagerTransformation::ScanMode scanMode) {
  return ZenthCompress::CompressPixelArray(ArrayOfBitmap(map, scanMode));
}

// Compresses the same array as PixelArrayFromBitmap, but hands it to use instead of returning it.
void WithPixelArrayFromBitmap(SampleMap map, ImagerTransformation::ScanMode scanMode,
                              Rope::ProcRef<void(ImagerPixelArray::PixelArray)> use) {
  ZenthCompress::WithCompressedPixelArray(ArrayOfBitmap(map, scanMode), use);
}

}  // namespace RastelleUtils
