// The "TrilinearTable" accelerator: three 8-bit samples per pixel through a
// 17 x 17 x 17 grid of exact colours (nodes at 0, 16, ..., 240, 255), filled a
// cell at a time where the image has pixels, interpolated trilinearly, with
// a two-way hashed cache of finished pixels in front.  Tables are pooled per
// colour operator and transform, so a grid fills up over many images.  The
// grid keeps each node's outputs side by side: a cell's corners are eight
// 16-byte loads, read directly by the interpolation.

#include "ImagerColorTrilinearTranslate.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Atom.h"
#include "ImagerColorCacheTranslate8.h"
#include "ImagerColorTranslateBlocks.h"
#include "ImagerColorTranslatePool.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerColorTrilinearTranslate {

using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;

namespace {

// Corner offsets from the lowest corner's node index, last axis fastest.
constexpr INT kCornerOffset[8] = {0, 1, 17, 18, 289, 290, 306, 307};

REAL fractions[256];
REAL complements[256];  // 1 - fractions[v]
Atom::ATOM pixelMapAtom = nullptr;  // the property of arrays made from a pixel map

ZM::MonitorLock lock;
CARD clock = 0;
INT inUse = 0;
Table pool[kPoolSlots];
INT lastReleasedSlot = -1;

inline BOOL TestBit(const uint32_t *bits, INT i) { return (bits[i >> 5] >> (31 - (i & 31))) & 1; }
inline void SetBit(uint32_t *bits, INT i) { bits[i >> 5] |= uint32_t(1) << (31 - (i & 31)); }

constexpr INT kNodeWords = (kNodes + 31) / 32;  // 154 words, 616 bytes
constexpr INT kCellWords = kCells / 32;         // 128 words, 512 bytes

// A device value as a byte: NaN and infinities are the arithmetic fault,
// the rest is rounded and clamped to 0 .. 255.
inline CARD ClampByte(REAL x) {
  if (!std::isfinite(x)) ZM_RaiseArithmeticFault();
  REAL r = x + 0.5f;
  if (r < 1.0f) return 0;
  if (r >= 255.0f) return 255;
  return CARD(r);
}

inline INT NodeValue(INT node) { return node * 16 < 255 ? node * 16 : 255; }

void ResetCache(PixelCache c) {
  std::memset(c->entries, 0xFF, sizeof(Entry) * kEntries);
  for (INT i = 0; i < kEntries; i++) c->entries[i].value0 = c->entries[i].value1 = 0;
  c->lastKey = 0xFFFFFFFFu;
  c->lastValue = 0;
}

PixelCache NewCache() {
  PixelCache c = ZM::New<PixelCacheRep>();
  c->entries = ZM::NewUntraced<Entry>(kEntries);
  ResetCache(c);
  return c;
}

// The exact colour of one pixel.
CARD ExactValue(Table table, INT s0, INT s1, INT s2, ColorPoint inPoint, ColorPoint outPoint, INT m) {
  ImagerColor::ColorOperator op = table->colorOperator;
  ImagerColor::PixelEncoding encoding = table->encoding;
  const INT s[3] = {s0, s1, s2};
  op->class_->apply(op, [&](INT i) -> REAL {
    if (i < 0 || i > 2) ZM_RaiseBoundsFault();
    return ImagerColorTranslateWorks::SampleValue(encoding, i, CARD(s[i]));
  }, table->transform->domain, inPoint);
  outPoint->outOfGamut = false;
  table->transform->proc(table->transform, inPoint, outPoint);
  table->computed++;
  CARD value = 0;
  for (INT k = 0; k < m; k++) value |= ClampByte((*outPoint)[k]) << (24 - 8 * k);
  return value;
}

void Start() {
  for (INT v = 0; v < 240; v++) fractions[v] = REAL(v & 15) / 16.0f;
  fractions[240] = 0.0f;
  pixelMapAtom = Atom::MakeAtom(Rope::FromCString("PixelMap"));
  for (INT v = 241; v < 256; v++) fractions[v] = REAL(v - 240) / 15.0f;
  for (INT v = 0; v < 256; v++) complements[v] = 1.0f - fractions[v];
  ImagerColorTranslateWorks::RegisterAccelerator(ImagerColorTranslateWorks::MakeAccelerator(
      3000, Rope::FromCString("TrilinearTable"), &TrilinearTableAccel, nullptr, nullptr));
}
ZM::LazyStart start{&Start};

// Is the table close to linear between its values at the grid nodes?
BOOL NearlyLinear(ImagerColor::SampleEncoding t) {
  if (t == nullptr) return true;  // the identity
  if (t->n != 256) return false;
  REAL lo = t->entry[0], hi = t->entry[0];
  for (INT x = 1; x < 256; x++) {
    if (t->entry[x] < lo) lo = t->entry[x];
    if (t->entry[x] > hi) hi = t->entry[x];
  }
  REAL tolerance = 0.01f * (hi - lo);
  for (INT a = 0; a <= 240; a += 16) {
    INT b = a == 240 ? 255 : a + 16;
    REAL step = (t->entry[b] - t->entry[a]) / REAL(b - a);
    REAL y = t->entry[a];
    for (INT x = a + 1; x < b; x++) {
      y += step;
      if (!(std::fabs(t->entry[x] - y) <= tolerance)) return false;
    }
  }
  return true;
}

}  // namespace

const REAL *Fractions() {
  start.Ensure();
  return fractions;
}

CARD TrilinearStep(INT s0, INT s1, INT s2, const REAL *f, const REAL corners[4][8], INT outCount) {
  const REAL f0 = f[s0], f1 = f[s1], f2 = f[s2];
  const REAL w00 = (1.0f - f2) * (1.0f - f1), w01 = f2 * (1.0f - f1), w10 = (1.0f - f2) * f1,
             w11 = f2 * f1;
  CARD value = 0;
  for (INT k = 0; k < outCount; k++) {
    const REAL *c = corners[k];
    REAL v = (c[0] * w00 + c[1] * w01 + c[2] * w10 + c[3] * w11) * (1.0f - f0) +
             (c[4] * w00 + c[5] * w01 + c[6] * w10 + c[7] * w11) * f0 + 0.5f;
    // Corners may lie outside 0 .. 255 (a transform that overshoots): clamp,
    // so that 256 does not wrap to 0.
    CARD b = !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : CARD(v);
    value |= b << (24 - 8 * k);
  }
  return value;
}

BOOL MakeTableEntry(Table table, INT s0, INT s1, INT s2, ColorPoint inPoint, ColorPoint outPoint) {
  const INT c[3] = {s0 >> 4, s1 >> 4, s2 >> 4};
  const INT m = table->transform->rangeMax->count;
  ImagerColor::ColorOperator op = table->colorOperator;
  ImagerColor::PixelEncoding encoding = table->encoding;
  for (INT a = 0; a < 2; a++)
    for (INT b = 0; b < 2; b++)
      for (INT d = 0; d < 2; d++) {
        const INT p = c[0] + a, q = c[1] + b, r = c[2] + d;
        const INT node = (p * 17 + q) * 17 + r;
        if (TestBit(table->nodeBits, node)) continue;
        const INT v[3] = {NodeValue(p), NodeValue(q), NodeValue(r)};
        op->class_->apply(op, [&](INT i) -> REAL {
          if (i < 0 || i > 2) ZM_RaiseBoundsFault();
          return ImagerColorTranslateWorks::SampleValue(encoding, i, CARD(v[i]));
        }, table->transform->domain, inPoint);
        outPoint->outOfGamut = false;
        table->transform->proc(table->transform, inPoint, outPoint);
        table->computed++;
        if (outPoint->outOfGamut) return false;
        for (INT k = 0; k < m; k++) {
          REAL x = (*outPoint)[k];
          if (!std::isfinite(x)) ZM_RaiseArithmeticFault();
          table->grid[node][k] = x;
        }
        SetBit(table->nodeBits, node);
      }
  SetBit(table->cellBits, (c[0] << 8) + (c[1] << 4) + c[2]);
  return true;
}

BOOL WellBehaved(ImagerColor::PixelEncoding encoding) {
  if (encoding == nullptr) return true;
  {
    ZM::MonitorGuard g(lock);
    if (lastReleasedSlot >= 0 && pool[lastReleasedSlot] != nullptr &&
        pool[lastReleasedSlot]->encoding == encoding)
      return true;
  }
  if (encoding->n != 3) return false;
  for (INT i = 0; i < 3; i++)
    if (!NearlyLinear(encoding->channel[i])) return false;
  return true;
}

namespace {

using V4 = REAL __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4 Load4(const REAL *p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// TrilinearStep over a cell's eight corner nodes (g: the lowest corner's
// node), the four outputs side by side: the same single-precision
// operations in the same order, so the same bytes.
inline CARD Interpolate(INT s0, INT s1, INT s2, const REAL (*g)[4], CARD mask) {
  const REAL f0 = fractions[s0], f1 = fractions[s1], f2 = fractions[s2];
  const REAL g0 = complements[s0], g1 = complements[s1], g2 = complements[s2];  // 1 - f
  const REAL w00 = g2 * g1, w01 = f2 * g1, w10 = g2 * f1, w11 = f2 * f1;
  const V4 lo = Load4(g[kCornerOffset[0]]) * w00 + Load4(g[kCornerOffset[1]]) * w01 +
                Load4(g[kCornerOffset[2]]) * w10 + Load4(g[kCornerOffset[3]]) * w11;
  const V4 hi = Load4(g[kCornerOffset[4]]) * w00 + Load4(g[kCornerOffset[5]]) * w01 +
                Load4(g[kCornerOffset[6]]) * w10 + Load4(g[kCornerOffset[7]]) * w11;
  V4 v = lo * g0 + hi * f0 + 0.5f;
#if defined(__SSE2__)
  // max(v, 0) gives 0 for NaN as v >= 0 ? v : 0 does; min(v, 255) is v < 255 ? v : 255.
  __m128 x;
  std::memcpy(&x, &v, sizeof x);
  x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i = _mm_cvttps_epi32(x);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
  return __builtin_bswap32(CARD(_mm_cvtsi128_si32(bytes))) & mask;
#else
  const V4 zero = {0.0f, 0.0f, 0.0f, 0.0f}, top = {255.0f, 255.0f, 255.0f, 255.0f};
  v = v >= 0.0f ? v : zero;  // NaN too
  v = v < 255.0f ? v : top;
  const V4i b = __builtin_convertvector(v, V4i);
  return ((CARD(b[0]) << 24) | (CARD(b[1]) << 16) | (CARD(b[2]) << 8) | CARD(b[3])) & mask;
#endif
}

// Per translation: what a miss needs.
struct MissState {
  Table table;
  PixelCache cache;
  const uint32_t *cellBits;
  ColorPoint inPoint, outPoint;
  INT m;
  CARD mask;      // the bytes of the m outputs
};

// A miss whose cell is not tabulated: tabulate it, or compute the pixel
// exactly when that cannot be done.  Negative: tabulated, go on.
[[gnu::noinline]] int64_t Untabulated(MissState &st, INT s0, INT s1, INT s2) {
  if (MakeTableEntry(st.table, s0, s1, s2, st.inPoint, st.outPoint)) return -1;
  return int64_t(ExactValue(st.table, s0, s1, s2, st.inPoint, st.outPoint, st.m));
}

// A pixel the cache does not hold: interpolated in its cell, tabulated first
// when needed, or computed exactly when the cell cannot be tabulated.
[[gnu::always_inline]] inline CARD Miss(MissState &st, CARD key) {
  const INT s0 = INT(key >> 16), s1 = INT((key >> 8) & 255), s2 = INT(key & 255);
  const INT cell = ((s0 >> 4) << 8) + ((s1 >> 4) << 4) + (s2 >> 4);
  if (!TestBit(st.cellBits, cell)) {
    const int64_t exact = Untabulated(st, s0, s1, s2);
    if (exact >= 0) return CARD(exact);
  }
  const INT base = ((s0 >> 4) * 17 + (s1 >> 4)) * 17 + (s2 >> 4);
  return Interpolate(s0, s1, s2, st.table->grid + base, st.mask);
}

// The way-1 hit and the miss of a lookup: the pair found or made becomes
// way 0.
[[gnu::noinline]] CARD NotWay0(MissState &st, Entry *e, CARD key) {
  const CARD k0 = e->key0, v0 = e->value0;
  const CARD value = e->key1 == key ? e->value1 : Miss(st, key);
  e->key1 = k0;
  e->value1 = v0;
  e->key0 = key;
  e->value0 = value;
  return value;
}

// One line of pixels, s0 .. s2 as bytes, into m byte rows.  Every pixel is
// looked up: a repeat of the previous pixel finds its key in way 0 of the
// same entry, so this gives what the previous-pixel check gives, without a
// branch that runs of two or three pixels make hard to predict.  Keys,
// indexes and output bytes go sixteen pixels at a time; the lookups one by
// one, in order.
template <INT M>
void TranslateLine(MissState &st, Entry *entries, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2,
                   uint8_t *const *out, INT fSize, CARD &lastKeyRef, CARD &lastValueRef) {
  uint8_t *o0 = out[0], *o1 = out[M > 1 ? 1 : 0], *o2 = out[M > 2 ? 2 : 0], *o3 = out[M > 3 ? 3 : 0];
  CARD key = lastKeyRef, value = lastValueRef;
  INT x = 0;
  if (ImagerColorTranslateBlocks::kBlocks) {
    const uint8_t *rows[3] = {r0, r1, r2};
    CARD keys[16], offsets[16], values[16];
    for (; x + 16 <= fSize; x += 16) {
      ImagerColorTranslateBlocks::KeysAndOffsets<true>(rows, x, kEntries - 1, keys, offsets);
      for (INT i = 0; i < 16; i++) {
        key = keys[i];
        Entry *e = reinterpret_cast<Entry *>(reinterpret_cast<char *>(entries) + offsets[i]);
        value = __builtin_expect(e->key0 == key, 1) ? e->value0 : NotWay0(st, e, key);
        values[i] = value;
      }
      ImagerColorTranslateBlocks::SpreadValues<M>(values, out, x);
    }
  }
  for (; x < fSize; x++) {
    key = (CARD(r0[x]) << 16) | (CARD(r1[x]) << 8) | CARD(r2[x]);
    Entry *e = &entries[(key - (key >> 10) + (key >> 20)) & (kEntries - 1)];
    value = __builtin_expect(e->key0 == key, 1) ? e->value0 : NotWay0(st, e, key);
    o0[x] = uint8_t(value >> 24);
    if (M > 1) o1[x] = uint8_t(value >> 16);
    if (M > 2) o2[x] = uint8_t(value >> 8);
    if (M > 3) o3[x] = uint8_t(value);
  }
  lastKeyRef = key;
  lastValueRef = value;
}

using LineProc = void (*)(MissState &, Entry *, const uint8_t *, const uint8_t *, const uint8_t *,
                          uint8_t *const *, INT, CARD &, CARD &);
constexpr LineProc kLines[4] = {&TranslateLine<1>, &TranslateLine<2>, &TranslateLine<3>, &TranslateLine<4>};

}  // namespace

PixelMap TrilinearTableAccel(ImagerColorTranslateWorks::Accelerator, ImagerColor::ColorOperator op,
                             ColorTransform transform, ImagerPixelArray::PixelArray pa) {
  start.Ensure();
  const INT sSize = pa->sSize, fSize = pa->fSize;
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  const INT m = transform->rangeMax->count;
  ImagerColor::PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(op);
  if (pa->samplesPerPixel != 3 || m < 1 || m > 4) return nullptr;
  for (INT i = 0; i < 3; i++)
    if (ImagerPixelArray::MaxSampleValue(pa, i) != 255) return nullptr;
  for (INT k = 0; k < m; k++) {
    REAL r = (*transform->rangeMax)[k] + 0.5f;
    if (!(r >= 255.0f && r < 256.0f)) return nullptr;
  }
  if (!WellBehaved(encoding)) return nullptr;

  Table table = GetTable(transform, op, 3, m);
  // An error of the operator or transform gives the table back.
  ZM::Cleanup release([&] { ReleaseTable(table); });
  ImagerSample::SampleBuffer buffer[3] = {nullptr, nullptr, nullptr};
  ZM::Cleanup releaseBuffers([&] {
    for (ImagerSample::SampleBuffer b : buffer)
      if (b != nullptr) ImagerSample::ReleaseScratchSamples(b);
  });
  for (INT i = 0; i < 3; i++) buffer[i] = ImagerSample::ObtainScratchSamples(fSize);
  ColorPoint inPoint =
      ImagerColorPrivate::MakeColorPoint(ImagerColorPrivate::ColorSpaceDimension(transform->domain), 0.0f);
  ColorPoint outPoint = ImagerColorPrivate::MakeColorPoint(m, 0.0f);
  ZM::Cleanup destroyPoints([&] {
    ImagerColorPrivate::DestroyColorPoint(outPoint);
    ImagerColorPrivate::DestroyColorPoint(inPoint);
  });

  const INT bitsPerLine = (8 * fSize + 31) / 32 * 32;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerSample::SampleMap maps[4] = {nullptr, nullptr, nullptr, nullptr};
  for (INT k = 0; k < m; k++)
    maps[k] = pa->immutable ? ImagerSample::NewSampleMap(box, 8, bitsPerLine)
                            : ImagerSample::ObtainScratchMap(box, 8, bitsPerLine);
  PixelMap result = ImagerPixel::MakePixelMap(maps[0], maps[1], maps[2], maps[3]);
  uint8_t *out[4] = {nullptr, nullptr, nullptr, nullptr};
  INT stride[4] = {0, 0, 0, 0};
  for (INT k = 0; k < m; k++) {
    out[k] = reinterpret_cast<uint8_t *>(maps[k]->base.word) + maps[k]->base.bit / 8;
    stride[k] = maps[k]->bitsPerLine / 8;
  }

  PixelCache cache = table->cache;
  MissState st{table, cache, table->cellBits, inPoint, outPoint, m,
               m == 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * m))};
  CARD lastKey = cache->lastKey, lastValue = cache->lastValue;
  // An array over a pixel map of 8-bit rows is read in place; any other has
  // its samples put into byte lines first.
  const uint8_t *inRow[3] = {nullptr, nullptr, nullptr};
  INT inStride[3] = {0, 0, 0};
  if (ZM::IsType<ImagerPixel::PixelMapRep>(pa->data) &&
      Atom::GetPropFromList(pa->propList, pixelMapAtom) == pa->data) {
    PixelMap in = static_cast<PixelMap>(pa->data);
    for (INT i = 0; i < 3; i++) {
      ImagerSample::SampleMap l = in->layers[i];
      if (l->kind != ImagerSample::Kind::raster || l->bitsPerSample != 8 || l->base.bit % 8 != 0 ||
          l->box.min.s != 0 || l->box.min.f != 0) {
        inRow[0] = nullptr;
        break;
      }
      inRow[i] = reinterpret_cast<const uint8_t *>(l->base.word) + l->base.bit / 8;
      inStride[i] = l->bitsPerLine / 8;
    }
  }
  const BOOL inPlace = inRow[0] != nullptr;
  std::vector<uint8_t> lines(inPlace ? 0 : size_t(3 * fSize));
  const LineProc line = kLines[m - 1];
  for (INT s = 0; s < sSize; s++) {
    ImagerSys::PollWork(1 + fSize / 32);
    const uint8_t *r[3] = {inRow[0], inRow[1], inRow[2]};
    if (!inPlace)
      for (INT i = 0; i < 3; i++) {
        ImagerPixelArray::GetSamples(pa, i, s, 0, buffer[i], 0, fSize);
        uint8_t *l = lines.data() + i * fSize;
        const ImagerSample::Word *b = buffer[i]->samples;
        for (INT x = 0; x < fSize; x++) l[x] = uint8_t(b[x]);
        r[i] = l;
      }
    line(st, cache->entries, r[0], r[1], r[2], out, fSize, lastKey, lastValue);
    for (INT k = 0; k < m; k++) out[k] += stride[k];
    if (inPlace)
      for (INT i = 0; i < 3; i++) inRow[i] += inStride[i];
  }
  cache->lastKey = lastKey;
  cache->lastValue = lastValue;
  return result;
}

Table GetTable(ColorTransform transform, ImagerColor::ColorOperator colorOperator, INT, INT m) {
  if (m < 1 || m > 4) ZM_RaiseBoundsFault();
  Table table = nullptr;
  BOOL made = false;
  {
    ZM::MonitorGuard g(lock);
    inUse++;
    clock++;
    Table pooled = ImagerColorTranslatePool::Take(pool, kPoolSlots, clock, colorOperator, transform, &table);
    if (pooled != nullptr) return pooled;
    made = table == nullptr;
  }
  if (made) {
    table = ZM::New<TableRep>();
    table->nodeBits = ZM::NewUntraced<uint32_t>(kNodeWords);
    table->cellBits = ZM::NewUntraced<uint32_t>(kCellWords);
    table->cache = NewCache();
  } else {
    std::memset(table->nodeBits, 0, sizeof(uint32_t) * kNodeWords);
    std::memset(table->cellBits, 0, sizeof(uint32_t) * kCellWords);
    ResetCache(table->cache);
  }
  if (table->grid == nullptr) table->grid = reinterpret_cast<REAL(*)[4]>(ZM::NewUntraced<REAL>(4 * kNodes));
  table->transform = transform;
  table->colorOperator = colorOperator;
  table->encoding = ImagerColorPrivate::GetPixelEncoding(colorOperator);
  table->computed = 0;
  ZM::MonitorGuard g(lock);
  table->stamp = clock;
  return table;
}

void ReleaseTable(Table table) {
  BOOL overReleased = false;
  {
    ZM::MonitorGuard g(lock);
    if (inUse <= 0) {
      overReleased = true;
    } else {
      inUse--;
      INT slot = ImagerColorTranslatePool::GiveBackSlot(pool, kPoolSlots, table->stamp);
      if (slot >= 0) {
        pool[slot] = table;
        lastReleasedSlot = slot;
      }
    }
  }
  if (overReleased) ZM_RaiseUnnamedError();
}

INT TablesInUse() {
  ZM::MonitorGuard g(lock);
  return inUse;
}

Table PooledTable(INT slot) {
  ZM::MonitorGuard g(lock);
  return slot >= 0 && slot < kPoolSlots ? pool[slot] : nullptr;
}

}  // namespace ImagerColorTrilinearTranslate

void ZM_install_ImagerColorTrilinearTranslateImpl() {
  ZM::DeclareProgram("ImagerColorTrilinearTranslateImpl", {"ImagerColorTrilinearTranslate"});
}
void ZM_run_ImagerColorTrilinearTranslateImpl() { ImagerColorTrilinearTranslate::start.Ensure(); }
