// The "CacheTranslate8" accelerator: pixel arrays of three or four 8-bit
// samples into 8-bit device samples through a hashed cache of packed pixel
// values (16384 entries of two ways) that is kept per colour operator and
// transform between translations, in a pool of eight.

#include "ImagerColorCacheTranslate8.h"

#include <cstring>

#include "Atom.h"
#include "ImagerColorTranslateBlocks.h"
#include "ImagerColorTranslatePool.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerColorCacheTranslate8 {

using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;
using ImagerColorTranslateWorks::RoundSample;

namespace {

constexpr INT kEntries = 16384;
constexpr INT kSlots = 8;

ZM::MonitorLock lock;
CARD clock = 0;
INT inUse = 0;
Cache pool[kSlots];
Atom::ATOM pixelMapAtom = nullptr;  // the property of arrays made from a pixel map

CARD ComputeValue(Cache cache, CARD key) {
  ImagerColor::PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(cache->colorOperator);
  auto pixel = [&](INT i) -> REAL {
    if (i < 0 || i > 3) ZM_RaiseBoundsFault();
    CARD b = (key >> (24 - 8 * i)) & 255;
    return ImagerColorTranslateWorks::SampleValue(encoding, i, b);
  };
  ImagerColor::ColorOperator op = cache->colorOperator;
  op->class_->apply(op, pixel, cache->transform->domain, cache->inPoint);
  cache->transform->proc(cache->transform, cache->inPoint, cache->outPoint);
  CARD value = 0;
  for (INT k = 0; k < cache->outCount; k++) {
    CARD v = RoundSample((*cache->outPoint)[k]);  // NaN, infinities: the arithmetic fault
    if (v > 255) v = 255;
    value |= v << (24 - 8 * k);
  }
  return value;
}

// A device value as a byte: RoundSample (NaN, infinities and values that
// round below -1 are the arithmetic fault), then at most 255.
inline CARD ByteOf(REAL x) {
  const REAL r = x + 0.5f;
  if (!(r > -1.0f) || !(r < 4294967296.0f)) ZM_RaiseArithmeticFault();
  if (r < 0.0f) return 0;
  const CARD v = CARD(r);
  return v > 255 ? 255 : v;
}

// What computing a value needs during one translation: the encoding's
// tables read once per byte value (filled when a channel is first asked
// for), and one sample procedure for every computation.
struct Computer {
  Cache cache = nullptr;
  ImagerColor::ColorOperator op = nullptr;
  ImagerColor::PixelEncoding encoding = nullptr;
  CARD key = 0;
  BOOL filled[4] = {false, false, false, false};
  REAL table[4][256];

  REAL Sample(INT i) {
    if (i < 0 || i > 3) ZM_RaiseBoundsFault();
    const CARD b = (key >> (24 - 8 * i)) & 255;
    if (encoding == nullptr) return REAL(b);
    // Channels the encoding lacks go the general way (and raise there).
    if (i >= encoding->n) return ImagerColorTranslateWorks::SampleValue(encoding, i, b);
    if (!filled[i]) {
      for (CARD v = 0; v < 256; v++) table[i][v] = ImagerColorTranslateWorks::SampleValue(encoding, i, v);
      filled[i] = true;
    }
    return table[i][b];
  }
};

template <INT N, INT M>
[[gnu::noinline]] CARD Compute(Computer &c, Rope::ProcRef<REAL(INT)> &sample, CARD key) {
  c.key = key;
  Cache cache = c.cache;
  c.op->class_->apply(c.op, sample, cache->transform->domain, cache->inPoint);
  cache->transform->proc(cache->transform, cache->inPoint, cache->outPoint);
  cache->computed++;
  CARD value = 0;
  for (INT k = 0; k < M; k++) value |= ByteOf((*cache->outPoint)[k]) << (24 - 8 * k);
  return value;
}

// The way-1 hit and the miss of a lookup: the pair found or computed
// becomes way 0.
template <INT N, INT M>
[[gnu::noinline]] CARD NotWay0(Computer &c, Rope::ProcRef<REAL(INT)> &sample, Entry *e, CARD key) {
  const CARD k0 = e->key0, v0 = e->value0;
  const CARD value = e->key1 == key ? e->value1 : Compute<N, M>(c, sample, key);
  e->key1 = k0;
  e->value1 = v0;
  e->key0 = key;
  e->value0 = value;
  return value;
}

// One line: n input byte rows, m output byte rows.  Every pixel is looked up
// in the table.  A key is only ever held at its own index, so a repeat of
// the previous pixel finds it in way 0 of the same entry: this gives what
// the check against the current entry gives, without a branch that short
// runs make hard to predict.  Keys, indexes and output bytes go sixteen
// pixels at a time; the lookups one by one, in order.  (The input rows may
// be the output rows: a block is read before it is written.)
template <INT N, INT M>
void TranslateLine(Computer &c, Rope::ProcRef<REAL(INT)> &sample, Entry *table, const uint8_t *const *in,
                   uint8_t *const *row, INT fSize) {
  const uint8_t *r0 = in[0], *r1 = in[1], *r2 = in[2], *r3 = N == 4 ? in[3] : in[0];
  uint8_t *o0 = row[0], *o1 = row[M > 1 ? 1 : 0], *o2 = row[M > 2 ? 2 : 0], *o3 = row[M > 3 ? 3 : 0];
  INT x = 0;
  if (ImagerColorTranslateBlocks::kBlocks) {
    const uint8_t *rows[4] = {r0, r1, r2, r3};
    CARD keys[16], offsets[16], values[16];
    for (; x + 16 <= fSize; x += 16) {
      ImagerColorTranslateBlocks::KeysAndOffsets<false>(rows, x, kEntries - 1, keys, offsets);
      for (INT i = 0; i < 16; i++) {
        const CARD key = keys[i];
        Entry *e = reinterpret_cast<Entry *>(reinterpret_cast<char *>(table) + offsets[i]);
        values[i] = __builtin_expect(e->key0 == key, 1) ? e->value0 : NotWay0<N, M>(c, sample, e, key);
      }
      ImagerColorTranslateBlocks::SpreadValues<M>(values, row, x);
    }
  }
  for (; x < fSize; x++) {
    const CARD key = (CARD(r0[x]) << 24) | (CARD(r1[x]) << 16) | (CARD(r2[x]) << 8) | r3[x];
    Entry *e = &table[(key + (key >> 10) + (key >> 20)) & (kEntries - 1)];
    const CARD value = __builtin_expect(e->key0 == key, 1) ? e->value0 : NotWay0<N, M>(c, sample, e, key);
    o0[x] = uint8_t(value >> 24);
    if (M > 1) o1[x] = uint8_t(value >> 16);
    if (M > 2) o2[x] = uint8_t(value >> 8);
    if (M > 3) o3[x] = uint8_t(value);
  }
}

using LineProc = void (*)(Computer &, Rope::ProcRef<REAL(INT)> &, Entry *, const uint8_t *const *,
                          uint8_t *const *, INT);
constexpr LineProc kLines[2][4] = {
    {&TranslateLine<3, 1>, &TranslateLine<3, 2>, &TranslateLine<3, 3>, &TranslateLine<3, 4>},
    {&TranslateLine<4, 1>, &TranslateLine<4, 2>, &TranslateLine<4, 3>, &TranslateLine<4, 4>}};

PixelMap Translate8(ImagerColorTranslateWorks::Accelerator, ImagerColor::ColorOperator op,
                    ColorTransform transform, ImagerPixelArray::PixelArray pa) {
  INT sSize = pa->sSize, fSize = pa->fSize;
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  INT n = pa->samplesPerPixel;
  INT m = transform->rangeMax->count;
  INT d = ImagerColorPrivate::ColorSpaceDimension(transform->domain);
  if (m < 1 || m > 4 || (n != 3 && n != 4) || d != n) return nullptr;
  for (INT i = 0; i < n; i++)
    if (ImagerPixelArray::MaxSampleValue(pa, i) != 255) return nullptr;
  for (INT k = 0; k < m; k++) {
    REAL r = (*transform->rangeMax)[k] + 0.5f;
    if (!(r >= 255.0f && r < 256.0f)) return nullptr;
  }
  // The encoding is read per byte value: longer tables take another route.
  if (ImagerColor::PixelEncoding pe = ImagerColorPrivate::GetPixelEncoding(op)) {
    for (INT i = 0; i < pe->n && i < n; i++)
      if (pe->channel[i] != nullptr && pe->channel[i]->n > 256) return nullptr;
  }
  Cache cache = GetCache(transform, op);
  // An error of the operator or transform gives the cache back.
  ZM::Cleanup release([&] { ReleaseCache(cache); });
  const INT bitsPerLine = (8 * fSize + 31) / 32 * 32;
  ImagerSample::SampleBuffer buffer = ImagerSample::ObtainScratchSamples(fSize);
  ZM::Cleanup releaseBuffer([&] { ImagerSample::ReleaseScratchSamples(buffer); });
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerSample::SampleMap maps[4] = {nullptr, nullptr, nullptr, nullptr};
  for (INT k = 0; k < m; k++)
    maps[k] = pa->immutable ? ImagerSample::NewSampleMap(box, 8, bitsPerLine)
                            : ImagerSample::ObtainScratchMap(box, 8, bitsPerLine);
  ImagerSample::SampleMap extra[4] = {nullptr, nullptr, nullptr, nullptr};
  ZM::Cleanup releaseExtra([&] {
    for (INT k = 0; k < 4; k++)
      if (extra[k] != nullptr) ImagerSample::ReleaseScratchMap(extra[k]);
  });
  for (INT k = m; k < n; k++)
    extra[k] = ImagerSample::ObtainScratchMap(SFBox{{0, 0}, {1, fSize}}, 8, bitsPerLine);
  PixelMap result = ImagerPixel::MakePixelMap(maps[0], maps[1], maps[2], maps[3]);
  uint8_t *row[4];
  INT stride[4] = {0, 0, 0, 0};
  // Rows 0 .. m-1 are the output maps; input samples beyond them get one line.
  for (INT k = 0; k < (n > m ? n : m); k++) {
    ImagerSample::SampleMap map = k < m ? maps[k] : extra[k];
    // Byte rows: 8-bit samples of a raster map start on a byte.
    row[k] = reinterpret_cast<uint8_t *>(map->base.word) + map->base.bit / 8;
    stride[k] = map->bitsPerLine / 8;
  }
  Entry *table = cache->table;
  Computer computer;
  computer.cache = cache;
  computer.op = op;
  computer.encoding = ImagerColorPrivate::GetPixelEncoding(op);
  auto sampleOf = [&computer](INT i) { return computer.Sample(i); };
  Rope::ProcRef<REAL(INT)> sample(sampleOf);
  const LineProc line = kLines[n - 3][m - 1];
  // An array over a pixel map of 8-bit rows is read in place; any other has
  // its samples put into the rows first.
  const uint8_t *in[4] = {nullptr, nullptr, nullptr, nullptr};
  INT inStride[4] = {0, 0, 0, 0};
  BOOL inPlace = false;
  if (ZM::IsType<ImagerPixel::PixelMapRep>(pa->data) &&
      Atom::GetPropFromList(pa->propList, pixelMapAtom) == pa->data) {
    PixelMap source = static_cast<PixelMap>(pa->data);
    inPlace = true;
    for (INT k = 0; k < n && inPlace; k++) {
      ImagerSample::SampleMap l = source->layers[k];
      if (l->kind != ImagerSample::Kind::raster || l->bitsPerSample != 8 || l->base.bit % 8 != 0 ||
          l->box.min.s != 0 || l->box.min.f != 0) {
        inPlace = false;
      } else {
        in[k] = reinterpret_cast<const uint8_t *>(l->base.word) + l->base.bit / 8;
        inStride[k] = l->bitsPerLine / 8;
      }
    }
  }
  if (!inPlace)
    for (INT k = 0; k < n; k++) in[k] = row[k];
  for (INT s = 0; s < sSize; s++) {
    ImagerSys::PollWork(1 + fSize / 32);
    if (!inPlace)
      for (INT k = 0; k < n; k++) {
        ImagerPixelArray::GetSamples(pa, k, s, 0, buffer, 0, fSize);
        uint8_t *r = row[k];
        for (INT x = 0; x < fSize; x++) r[x] = uint8_t(buffer->samples[x]);
        in[k] = r;
      }
    line(computer, sample, table, in, row, fSize);
    for (INT k = 0; k < m; k++) row[k] += stride[k];
    if (inPlace)
      for (INT k = 0; k < n; k++) in[k] += inStride[k];
  }
  return result;
}

void Start() {
  pixelMapAtom = Atom::MakeAtom(Rope::FromCString("PixelMap"));
  ImagerColorTranslateWorks::RegisterAccelerator(ImagerColorTranslateWorks::MakeAccelerator(
      9000, Rope::FromCString("CacheTranslate8"), &Translate8, nullptr, nullptr));
}
ZM::LazyStart start{&Start};

}  // namespace

BOOL SameColorPoint(ColorPoint a, ColorPoint b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->outOfGamut || b->outOfGamut) return false;
  if (a->count != b->count) return false;
  for (INT i = 0; i < a->count; i++)
    if ((*a)[i] != (*b)[i]) return false;
  return true;
}

BOOL SameTransform(ColorTransform a, ColorTransform b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->domain == b->domain && a->proc == b->proc && a->data == b->data &&
         SameColorPoint(a->rangeMax, b->rangeMax);
}

void FillPoint(Cache cache, Entry *entry) {
  entry->key0 = 0;
  entry->value0 = ComputeValue(cache, 0);
}

Cache GetCache(ColorTransform transform, ImagerColor::ColorOperator colorOperator) {
  INT m = transform->rangeMax->count;
  INT d = ImagerColorPrivate::ColorSpaceDimension(transform->domain);
  if (m > 4 || d > 4) ZM_RaiseBoundsFault();
  Cache cache = nullptr;
  {
    ZM::MonitorGuard g(lock);
    clock++;
    inUse++;
    Cache pooled = ImagerColorTranslatePool::Take(pool, kSlots, clock, colorOperator, transform, &cache);
    if (pooled != nullptr) return pooled;
  }
  if (cache != nullptr) {
    std::memset(cache->table, 0, sizeof(Entry) * kEntries);
  } else {
    cache = ZM::New<CacheRep>();
    cache->table = ZM::NewUntraced<Entry>(kEntries);  // pointer-free, cleared
  }
  if (cache->inPoint != nullptr) ImagerColorPrivate::DestroyColorPoint(cache->inPoint);
  if (cache->outPoint != nullptr) ImagerColorPrivate::DestroyColorPoint(cache->outPoint);
  cache->inPoint = ImagerColorPrivate::MakeColorPoint(d, 0.0f);
  cache->outPoint = ImagerColorPrivate::MakeColorPoint(m, 0.0f);
  cache->transform = transform;
  cache->colorOperator = colorOperator;
  cache->dimension = d;
  cache->outCount = m;
  cache->computed = 0;
  {
    ZM::MonitorGuard g(lock);
    cache->stamp = clock;
  }
  // A transform that raises here leaves no cache handed out.
  ZM::Cleanup undo([&] {
    ZM::MonitorGuard g(lock);
    inUse--;
  });
  FillPoint(cache, &cache->table[0]);
  undo.Dismiss();
  return cache;
}

void ReleaseCache(Cache cache) {
  BOOL overReleased = false;
  {
    ZM::MonitorGuard g(lock);
    if (inUse <= 0) {
      overReleased = true;
    } else {
      inUse--;
      INT slot = ImagerColorTranslatePool::GiveBackSlot(pool, kSlots, cache->stamp);
      if (slot >= 0) pool[slot] = cache;
    }
  }
  if (overReleased) ZM_RaiseUnnamedError();
}

INT CachesInUse() {
  ZM::MonitorGuard g(lock);
  return inUse;
}

Cache PooledCache(INT slot) {
  ZM::MonitorGuard g(lock);
  return slot >= 0 && slot < kSlots ? pool[slot] : nullptr;
}

}  // namespace ImagerColorCacheTranslate8

void ZM_install_ImagerColorCacheTranslate8Impl() {
  ZM::DeclareProgram("ImagerColorCacheTranslate8Impl", {"ImagerColorCacheTranslate8"});
}
void ZM_run_ImagerColorCacheTranslate8Impl() { ImagerColorCacheTranslate8::start.Ensure(); }
