// In-place reductions of one-bit page buffers, a 32-bit word at a time.

#include "RastelleGray.h"

#include <algorithm>

#include "RastellePageBuffers.h"

namespace RastelleUtils {

namespace {

using ImagerSample::SampleMap;

inline uint32_t Load(const uint32_t *p) { return __builtin_bswap32(*p); }
inline void Store(uint32_t *p, uint32_t v) { *p = __builtin_bswap32(v); }

// The words of line s of a raster map whose lines start on word boundaries.
uint32_t *LineWords(SampleMap m, INT s) {
  if (m->base.bit != 0 || m->bitsPerLine % 32 != 0) ZM::Raise(BadSampleMap);
  return reinterpret_cast<uint32_t *>(m->base.word) + size_t(s) * size_t(m->bitsPerLine / 32);
}

// Black pixels of each nibble of a word, in the nibble.
inline uint32_t NibbleCounts(uint32_t w) {
  w = w - ((w >> 1) & 0x55555555u);
  return (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
}

}  // namespace

void MakeThick(SampleMap map) {
  const INT lines = map->box.max.s - map->box.min.s;
  if (lines <= 0) return;
  const INT words = map->bitsPerLine / 32;
  for (INT s = 0; s < lines; s++) {
    uint32_t *l = LineWords(map, s);
    const uint32_t *n = LineWords(map, s + 1 < lines ? s + 1 : s);
    uint32_t v = words > 0 ? Load(l) | Load(n) : 0;
    for (INT k = 0; k < words; k++) {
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
      uint32_t lo = (c0 & m) + (c1 & m) + (c2 & m) + (c3 & m);
      uint32_t hi = ((c0 >> 4) & m) + ((c1 >> 4) & m) + ((c2 >> 4) & m) + ((c3 >> 4) & m);
      lo -= (lo >> 4) & 0x01010101u;  // 16 becomes 15
      hi -= (hi >> 4) & 0x01010101u;
      Store(d + k, (hi << 4) | lo);
    }
  }
}

SampleMap MakeGraySampleMap4(SampleMap map) {
  const INT lines = map->box.max.s - map->box.min.s, width = map->box.max.f - map->box.min.f;
  const int64_t words = int64_t(map->bitsPerLine / 32) * lines;
  SampleMap gray = ImagerSample::UnsafeNewSampleMap({{0, 0}, {lines / 4, width / 4}}, 4, map->bitsPerLine,
                                                    map->base, map->ref, INT(std::min<int64_t>(words, 0x7FFFFFFF)));
  GrayTransfer(map, gray);
  return gray;
}

}  // namespace RastelleUtils
