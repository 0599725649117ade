// The "TrilinearTable" accelerator: three 8-bit samples per pixel through a
// 17 x 17 x 17 grid of exact colours (nodes at 0, 16, ..., 240, 255), filled a
// cell at a time where the image has pixels, interpolated trilinearly, with
// a two-way hashed cache of finished pixels in front.  Tables are pooled per
// colour operator and transform, so a grid fills up over many images.

#include "ImagerColorTrilinearTranslate.h"

#include <cmath>
#include <cstring>

#include "Atom.h"
#include "ImagerColorCacheTranslate8.h"
#include "ImagerColorTranslatePool.h"
#include "ImagerSample.h"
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
  for (INT r = 0; r < kCornerSlots; r++) c->slots->cell[r] = -1;
  c->nextSlot = 0;
  c->lastKey = 0xFFFFFFFFu;
  c->lastValue = 0;
}

PixelCache NewCache() {
  PixelCache c = ZM::New<PixelCacheRep>();
  c->entries = ZM::NewUntraced<Entry>(kEntries);
  c->slots = ZM::NewUntraced<CornerSlots>();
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
          table->grid[k][node] = x;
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
// A pixel the cache does not hold: interpolated in its cell, tabulated first
// when needed, or computed exactly when the cell cannot be tabulated.
[[gnu::noinline]] CARD Miss(Table table, CARD key, ColorPoint inPoint, ColorPoint outPoint, INT m) {
  const INT s0 = INT(key >> 16), s1 = INT((key >> 8) & 255), s2 = INT(key & 255);
  const INT cell = ((s0 >> 4) << 8) + ((s1 >> 4) << 4) + (s2 >> 4);
  if (!TestBit(table->cellBits, cell) && !MakeTableEntry(table, s0, s1, s2, inPoint, outPoint))
    return ExactValue(table, s0, s1, s2, inPoint, outPoint, m);
  PixelCache cache = table->cache;
  CornerSlots *slots = cache->slots;
  INT r = -1;
  for (INT j = 0; j < kCornerSlots; j++)
    if (slots->cell[j] == cell) {
      r = j;
      break;
    }
  if (r < 0) {
    r = cache->nextSlot;
    const INT base = ((s0 >> 4) * 17 + (s1 >> 4)) * 17 + (s2 >> 4);
    for (INT k = 0; k < m; k++)
      for (INT j = 0; j < 8; j++) slots->corners[r][k][j] = table->grid[k][base + kCornerOffset[j]];
    slots->cell[r] = cell;
  }
  cache->nextSlot = (r + 3) & 7;
  return TrilinearStep(s0, s1, s2, fractions, slots->corners[r], m);
}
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
  uint8_t *row[4];
  INT stride[4] = {0, 0, 0, 0};
  for (INT k = 0; k < m; k++) {
    row[k] = reinterpret_cast<uint8_t *>(maps[k]->base.word) + maps[k]->base.bit / 8;
    stride[k] = maps[k]->bitsPerLine / 8;
  }

  PixelCache cache = table->cache;
  Entry *entries = cache->entries;
  // Rows past the outputs alias row 0, which is written last: four stores a
  // pixel and no branch on the output count.
  uint8_t *out[4];
  for (INT k = 0; k < 4; k++) out[k] = row[k < m ? k : 0];
  CARD lastKey = cache->lastKey, lastValue = cache->lastValue;
  // An array over a pixel map of 8-bit rows is read in place.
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
  for (INT s = 0; s < sSize; s++) {
    if (!inPlace)
      for (INT i = 0; i < 3; i++) ImagerPixelArray::GetSamples(pa, i, s, 0, buffer[i], 0, fSize);
    const ImagerSample::Word *b0 = buffer[0]->samples, *b1 = buffer[1]->samples, *b2 = buffer[2]->samples;
    const uint8_t *r0 = inRow[0], *r1 = inRow[1], *r2 = inRow[2];
    uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3];
    for (INT x = 0; x < fSize; x++) {
      const CARD key = inPlace ? (CARD(r0[x]) << 16) | (CARD(r1[x]) << 8) | CARD(r2[x])
                               : ((b0[x] & 255) << 16) | ((b1[x] & 255) << 8) | (b2[x] & 255);
      if (key != lastKey) {
        Entry *e = &entries[(key - (key >> 10) + (key >> 20)) & (kEntries - 1)];
        if (e->key0 == key) {
          lastValue = e->value0;
        } else if (e->key1 == key) {
          lastValue = e->value1;
          e->key1 = e->key0;
          e->value1 = e->value0;
          e->key0 = key;
          e->value0 = lastValue;
        } else {
          lastValue = Miss(table, key, inPoint, outPoint, m);
          e->key1 = e->key0;
          e->value1 = e->value0;
          e->key0 = key;
          e->value0 = lastValue;
        }
        lastKey = key;
      }
      o3[x] = uint8_t(lastValue);
      o2[x] = uint8_t(lastValue >> 8);
      o1[x] = uint8_t(lastValue >> 16);
      o0[x] = uint8_t(lastValue >> 24);
    }
    for (INT k = 0; k < 4; k++) out[k] += stride[k < m ? k : 0];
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
  for (INT k = 0; k < m; k++)
    if (table->grid[k] == nullptr) table->grid[k] = ZM::NewUntraced<REAL>(kNodes);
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
