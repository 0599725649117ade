// Pixel buffers, pixel maps and resampling.
#include "ImagerPixel.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Atom.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace ImagerPixel {

namespace {

using ImagerSample::Word;

ZM::MonitorLock lock;            // the scratch slot
// Holds at most one released buffer for reuse; null means that it is taken or that none has been
// released yet.
PixelBuffer scratchSlot = nullptr;

void Start() {
  // Resample reads this switch on each call and uses the 8-bit path only while its value is not
  // null.
  ImagerSwitches::Define(kFast8Switch, Atom::MakeAtom(Rope::FromCString("fast8")),
                         Rope::FromCString("ImagerPixel.Resample fast8 case"),
                         Atom::MakeAtom(Rope::FromCString("true")));
}
ZM::LazyStart start{&Start};

PixelBuffer NewRecord(INT spp) {
  // Must precede the size computation, where a negative count would turn into a huge size_t.
  if (spp < 0) ZM_RaiseBoundsFault();
  auto *p = static_cast<PixelBuffer>(ZM_NewObject(
      sizeof(PixelBufferRep) + sizeof(SampleBuffer) * size_t(spp), ZM::TypeOf<PixelBufferRep>()));
  // The layer slots are not set here. ObtainScratchPixels tests them for null, so it relies on the
  // allocator handing out cleared storage.
  p->length = 0;
  p->samplesPerPixel = spp;
  return p;
}

// Does not check spp and leaves the layers to the caller: NewPixelMap checks the count, and
// MakePixelMap counts up to five.
PixelMap NewMapRecord(INT spp, SFBox box) {
  auto *p = static_cast<PixelMap>(ZM_NewObject(
      sizeof(PixelMapRep) + sizeof(SampleMap) * size_t(spp), ZM::TypeOf<PixelMapRep>()));
  p->propList = nullptr;
  p->box = box;
  p->samplesPerPixel = spp;
  return p;
}

}  // namespace

// ------------------------------------------------------------ buffers

PixelBuffer NewPixels(INT spp, INT length, PixelBuffer scratch) {
  // A scratch record is reused only if its layer count fits, and just the record is: its sample
  // buffers are replaced either way.
  PixelBuffer p = scratch != nullptr && scratch->samplesPerPixel == spp ? scratch : NewRecord(spp);
  for (INT i = 0; i < spp; ++i) p->layers[i] = ImagerSample::NewSamples(length, nullptr);
  p->length = length;
  return p;
}

// Takes the slot's buffer or makes a new one and adapts it to spp layers of the given length. The
// samples are whatever the last user left, so the caller must write before reading.
PixelBuffer ObtainScratchPixels(INT spp, INT length) {
  PixelBuffer p;
  {
    ZM::MonitorGuard g(lock);
    // Emptying the slot under the lock gives the buffer a single owner; a second thread or a
    // nested call finds null and makes its own record.
    p = scratchSlot;
    scratchSlot = nullptr;
  }
  if (p != nullptr && p->samplesPerPixel != spp) {
    // The record's size depends on its layer count, so another count needs a new record. Sample
    // buffers that fit move over and the surplus ones are released: going from 4 layers to 3 moves
    // three and releases one.
    PixelBuffer q = NewRecord(spp);
    for (INT i = 0; i < p->samplesPerPixel; ++i) {
      if (i < spp)
        q->layers[i] = p->layers[i];
      else
        ImagerSample::ReleaseScratchSamples(p->layers[i]);
      // Clears the old slot, so the abandoned record no longer refers to a buffer that now belongs
      // elsewhere.
      p->layers[i] = nullptr;
    }
    p = q;
  } else if (p == nullptr) {
    p = NewRecord(spp);
  }
  for (INT i = 0; i < spp; ++i) {
    SampleBuffer b = p->layers[i];
    // A buffer is kept if its capacity suffices, and then just its length is changed; one that is
    // too short goes back to the sample pool before a longer one is taken.
    if (b == nullptr || b->maxLength < length) {
      if (b != nullptr) ImagerSample::ReleaseScratchSamples(b);
      p->layers[i] = ImagerSample::ObtainScratchSamples(length);
    } else {
      b->length = length;
    }
  }
  p->length = length;
  return p;
}

// Puts the buffer into the slot, so the caller must not touch it afterwards: the next
// ObtainScratchPixels may hand it to another thread.
void ReleaseScratchPixels(PixelBuffer pixels) {
  PixelBuffer old;
  {
    ZM::MonitorGuard g(lock);
    old = scratchSlot;
    scratchSlot = pixels;
  }
  // If the buffer already sits in the slot, releasing its layers would empty a buffer that can
  // still be handed out.
  if (old == nullptr || old == pixels) return;
  // A displaced buffer gives its sample buffers back to the sample pool. This happens outside the
  // lock, as no one else can reach it any more.
  for (INT i = 0; i < old->samplesPerPixel; ++i) {
    ImagerSample::ReleaseScratchSamples(old->layers[i]);
    old->layers[i] = nullptr;
  }
}

void DoWithScratchPixels(INT spp, INT length, Rope::ProcRef<void(PixelBuffer)> action) {
  PixelBuffer p = ObtainScratchPixels(spp, length);
  // The buffer goes back as soon as the action returns, so the action must not keep a reference to
  // it.
  action(p);
  ReleaseScratchPixels(p);
}

// ------------------------------------------------------------ maps

INT BitsForMaxSample(CARD max) {
  // Rounds up to a width of 1, 2, 4, 8, 16 or 32 bits: a maximum of 5 gives 4 and one of 256 gives
  // 16.
  return max < 2 ? 1 : max < 4 ? 2 : max < 16 ? 4 : max < 256 ? 8 : max <= 65535 ? 16 : 32;
}

PixelMap NewPixelMap(INT spp, SFBox box, Rope::ProcRef<CARD(INT)> maxSample) {
  if (spp < 0) ZM_RaiseBoundsFault();
  PixelMap p = NewMapRecord(spp, box);
  for (INT i = 0; i < spp; ++i)
    p->layers[i] = ImagerSample::NewSampleMap(box, BitsForMaxSample(maxSample(i)), 0);
  return p;
}

// The layers are the maps passed in, not copies, so writes to them show in the pixel map.
PixelMap MakePixelMap(SampleMap s0, SampleMap s1, SampleMap s2, SampleMap s3, SampleMap s4) {
  SampleMap all[5] = {s0, s1, s2, s3, s4};
  INT n = 0;
  while (n < 5 && all[n] != nullptr) ++n;
  // The maps must come without gaps: one that follows a null raises a bounds fault instead of
  // being dropped.
  for (INT i = n; i < 5; ++i)
    if (all[i] != nullptr) ZM_RaiseBoundsFault();
  // Without a first map the result has no layers and an empty box.
  const SFBox box = n > 0 ? s0->box : SFBox{{0, 0}, {0, 0}};
  // The record keeps one box for the whole map, so the layers must agree on it exactly.
  for (INT i = 1; i < n; ++i)
    if (!SF::Eq(all[i]->box.min, box.min) || !SF::Eq(all[i]->box.max, box.max))
      ZM_RaiseBoundsFault();
  PixelMap p = NewMapRecord(n, box);
  for (INT i = 0; i < n; ++i) p->layers[i] = all[i];
  return p;
}

void GetPixels(PixelMap self, SFVec init, SFVec delta, PixelBuffer pixels, INT start, INT count) {
  for (INT i = 0; i < self->samplesPerPixel; ++i) {
    // Reached layer by layer, so the earlier layers have been read when a buffer with too few
    // layers faults.
    if (i >= pixels->samplesPerPixel) ZM_RaiseBoundsFault();
    ImagerSample::GetSamples(self->layers[i], init, delta, pixels->layers[i], start, count);
  }
}

void PutPixels(PixelMap self, SFVec init, SFVec delta, PixelBuffer pixels, INT start, INT count,
               ImagerSample::Function function) {
  for (INT i = 0; i < self->samplesPerPixel; ++i) {
    // The fault comes after the earlier layers have been written to the map.
    if (i >= pixels->samplesPerPixel) ZM_RaiseBoundsFault();
    ImagerSample::PutSamples(self->layers[i], init, delta, pixels->layers[i], start, count,
                             function);
  }
}

// ------------------------------------------------------------ resampling

INT Fix16(REAL x, INT size) {
  // Reduces x modulo size to 16.16 fixed point, at least 0 and below size * 65536. Resample admits
  // sizes below 32768, which keeps the result within a 32-bit INT.
  if (size == 0) return 0;
  if (!std::isfinite(x)) ZM_RaiseBoundsFault();
  const REAL fsize = REAL(size);
  int64_t v;
  if (x >= 0.0f && x < fsize) {
    v = int64_t(std::trunc(x * 65536.0f));
  } else if (x < 0.0f && x > -fsize) {
    // Negative values count back from the far end: with size 4, x = -1.5 gives 262144 - 98304 =
    // 163840, which is 2.5.
    v = int64_t(size) * 65536 - int64_t(std::trunc(-x * 65536.0f));
  } else {
    // Values at least one size away from zero are reduced with floor first: with size 4, x = 9.5
    // becomes 9.5 - 4 * 2 = 1.5. A value that overflows on the way raises a bounds fault.
    const REAL r = (x - fsize * std::floor(x / fsize)) * 65536.0f;
    if (!std::isfinite(r)) ZM_RaiseBoundsFault();
    v = int64_t(std::lround(double(r)));
  }
  const int64_t m = int64_t(size) * 65536;
  // The result can land exactly on m, for instance when a tiny negative x truncates to 0 and
  // leaves m itself; one subtraction brings it to 0.
  if (v < 0)
    v += m;
  else if (v >= m)
    v -= m;
  if (v < 0 || v >= m) ZM_RaiseBoundsFault();
  return INT(v);
}

// The same reduction as Fix16 with 32 fraction bits: x = 1.5 gives 6442450944. The result needs 64
// bits.
int64_t Fix32(REAL x, INT size) {
  if (size == 0) return 0;
  if (!std::isfinite(x)) ZM_RaiseBoundsFault();
  // Doubles hold a REAL times 2^32 with no further rounding, where REAL arithmetic could not hold
  // sums of this precision.
  const double d = double(x), dsize = double(size);
  const int64_t m = int64_t(size) << 32;
  int64_t v;
  if (d >= 0.0 && d < dsize) {
    v = int64_t(std::trunc(d * 4294967296.0));
  } else if (d < 0.0 && d > -dsize) {
    v = m - int64_t(std::trunc(-d * 4294967296.0));
  } else {
    const double r = (d - dsize * std::floor(d / dsize)) * 4294967296.0;
    if (!std::isfinite(r)) ZM_RaiseBoundsFault();
    v = int64_t(std::llround(r));
  }
  if (v < 0)
    v += m;
  else if (v >= m)
    v -= m;
  if (v < 0 || v >= m) ZM_RaiseBoundsFault();
  return v;
}

namespace {

// How one layer's samples are read: straight from raster storage of 1, 8 or
// 16 bits a sample on whole-word lines from bit 0, else through the map.
struct Layer {
  enum Kind { bits1, bits8, bits16, other } kind;
  // Storage of the map's first line and the distance between lines; Read uses them for the three
  // direct kinds and goes through map for the other kind.
  const uint8_t *base;
  size_t bytesPerLine;
  SampleMap map;
  static constexpr const char *kTypeString = "ImagerPixel.Layer";
};

Layer LayerOf(SampleMap m) {
  Layer l{Layer::other, nullptr, 0, m};
  // These conditions put sample 0 of each line on a byte boundary, which the direct reads depend
  // on. A raster map of another width, such as 4 bits, passes the test but keeps the kind other.
  if (m->kind == ImagerSample::Kind::raster && m->base.bit == 0 && m->bitsPerLine % 32 == 0) {
    l.base = reinterpret_cast<const uint8_t *>(m->base.word);
    l.bytesPerLine = size_t(m->bitsPerLine / 8);
    if (m->bitsPerSample == 1) l.kind = Layer::bits1;
    if (m->bitsPerSample == 8) l.kind = Layer::bits8;
    if (m->bitsPerSample == 16) l.kind = Layer::bits16;
  }
  return l;
}

// r and c count from the map's corner and must lie inside it; nothing is checked here.
inline Word Read(const Layer &l, uint32_t r, uint32_t c) {
  switch (l.kind) {
    case Layer::bits8:
      return l.base[r * l.bytesPerLine + c];
    case Layer::bits1:
      // The leftmost sample is the highest bit of its byte: c = 10 reads byte 1 shifted right by
      // 5.
      return (l.base[r * l.bytesPerLine + (c >> 3)] >> (7 - (c & 7))) & 1;
    case Layer::bits16: {
      const uint8_t *p = l.base + r * l.bytesPerLine + 2 * size_t(c);
      // The high byte is stored first, so the value is put together byte by byte, whatever the
      // machine's byte order.
      return Word(p[0]) << 8 | p[1];
    }
    case Layer::other:
      break;
  }
  // The map's own coordinates need not start at zero, so its corner is added back.
  return ImagerSample::Get(l.map, {l.map->box.min.s + INT(r), l.map->box.min.f + INT(c)});
}

// Source positions are 32.32 fixed point: a line of tens of thousands of
// pixels over samples of thousands of pixels each stays within a small
// fraction of a pixel of the exact position (16 fraction bits drifted by a
// sample's few per cent over its own width).
using Pos = uint64_t;
constexpr int kFrac = 32;
constexpr Pos kOne = Pos{1} << kFrac;
constexpr uint32_t Whole(Pos p) { return uint32_t(p >> kFrac); }

struct Walk {
  // es and ef are the source movement from one destination line to the next, gs and gf that from
  // one pixel to the next along a line. A backward step is held as size minus the step.
  Pos es, ef, gs, gf;  // increments, reduced
  Pos ms, mf;          // sizes << kFrac
  uint32_t sSize, fSize;
};

// With p and d both below m the sum is below 2m, so one subtraction replaces a division: for m =
// 4.0, 3.5 plus 1.0 gives 0.5.
inline Pos Step(Pos p, Pos d, Pos m) {
  p += d;
  return p >= m ? p - m : p;
}

// Point sampling of n pixels from (ps, pf) on, any steps.
void PointLine(const Layer &l, const Walk &w, Pos ps, Pos pf, Word *out, INT n,
               bool fast8) {
  // Requires an 8-bit layer, since the loops below read its bytes directly. They differ in which
  // coordinate stands still and so need not be recomputed per pixel.
  if (fast8) {
    // The row is fixed, so its address is computed once and only the column moves.
    if (w.gs == 0) {
      const uint8_t *line = l.base + Whole(ps) * l.bytesPerLine;
      for (INT k = 0; k < n; ++k) {
        out[k] = line[Whole(pf)];
        pf = Step(pf, w.gf, w.mf);
      }
    } else if (w.gf == 0 && w.gs == kOne) {
      // One source line per pixel: walk a column pointer, wrapping at the end.
      const uint8_t *column = l.base + Whole(pf);
      const uint8_t *p = column + Whole(ps) * l.bytesPerLine;
      // One line past the last; p reaches it exactly, because it moves by whole lines, and then
      // returns to the top.
      const uint8_t *end = column + w.sSize * l.bytesPerLine;
      for (INT k = 0; k < n; ++k) {
        out[k] = *p;
        p += l.bytesPerLine;
        if (p == end) p = column;
      }
    } else if (w.gf == 0) {
      // The column is fixed while the row moves by something other than one whole line, so the
      // row's address is computed for each pixel.
      const uint8_t *column = l.base + Whole(pf);
      for (INT k = 0; k < n; ++k) {
        out[k] = column[Whole(ps) * l.bytesPerLine];
        ps = Step(ps, w.gs, w.ms);
      }
    } else {
      for (INT k = 0; k < n; ++k) {
        out[k] = l.base[Whole(ps) * l.bytesPerLine + Whole(pf)];
        ps = Step(ps, w.gs, w.ms);
        pf = Step(pf, w.gf, w.mf);
      }
    }
    return;
  }
  // Works for layers of any kind, as Read picks the access for each sample.
  for (INT k = 0; k < n; ++k) {
    out[k] = Read(l, Whole(ps), Whole(pf));
    ps = Step(ps, w.gs, w.ms);
    pf = Step(pf, w.gf, w.mf);
  }
}

// n 8-bit samples widened to words; vectorised by the compiler.  The race
// detector's build has no clones: it would instrument their resolver, which
// the dynamic loader runs before the detector is set up.
#if defined(__SANITIZE_THREAD__)
#define PIXEL_WIDEN_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIXEL_WIDEN_CLONES
#endif
#endif
#ifndef PIXEL_WIDEN_CLONES
#define PIXEL_WIDEN_CLONES gnu::target_clones("avx2", "default")
#endif
[[gnu::optimize("tree-vectorize"), PIXEL_WIDEN_CLONES]] void Widen8(const uint8_t *__restrict from,
                                                Word *__restrict to, INT n) {
  for (INT k = 0; k < n; ++k) to[k] = from[k];
}

#if defined(__SSE2__)
// Transposes 16 rows of 16 bytes: four rounds of the perfect shuffle.
// Unrolled, so that the rows stay in registers.
inline void Transpose16(__m128i v[16]) {
  // A round moves the byte at row r, column c as if the 8-bit address 16r + c were rotated left by
  // one, so four rounds exchange row and column. Row 1, column 0 goes 0x10, 0x20, 0x40, 0x80,
  // 0x01. The second array is needed because a round reads rows it would otherwise have
  // overwritten.
  __m128i t[16];
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) v[i] = t[i];
  }
}
#endif

// Unit steps along the source line: runs of source samples, repeated with
// the source's period when the line is longer.
void UnitLine(const Layer &l, const Walk &w, Pos ps, Pos pf, SampleBuffer out, INT n) {
  const INT r = INT(Whole(ps)), c = INT(Whole(pf)), fSize = INT(w.fSize);
  // The line is made of a run from column c to the row's end, a run from column 0 up to c, then
  // repeats. With fSize 5, c = 3 and n = 12 these are 2, 3 and 7 samples.
  const INT first = std::min(n, fSize - c);
  const INT second = std::min(n - first, c);
  Word *o = out->samples;
  if (l.kind == Layer::bits8) {
    const uint8_t *line = l.base + size_t(r) * l.bytesPerLine;
    Widen8(line + c, o, first);
    Widen8(line, o + first, second);
  } else {
    const SFVec min = l.map->box.min;
    ImagerSample::GetSamples(l.map, {min.s + r, min.f + c}, {0, 1}, out, 0, first);
    if (second > 0) ImagerSample::GetSamples(l.map, {min.s + r, min.f}, {0, 1}, out, first, second);
  }
  // Starts after one full period and goes upward, so o[k - fSize] is already filled even when
  // several periods follow.
  for (INT k = fSize; k < n; ++k) o[k] = o[k - fSize];
}

// The weights take the first 16 fraction bits of the position.
void InterpolatedLine(const Layer &l, const Walk &w, Pos ps, Pos pf, Word *out, INT n) {
  for (INT k = 0; k < n; ++k) {
    const uint32_t r = Whole(ps), c = Whole(pf);
    const uint64_t fs = (ps >> (kFrac - 16)) & 0xFFFF, ff = (pf >> (kFrac - 16)) & 0xFFFF;
    // The neighbours below and to the right wrap to 0 at the far edges, as the source repeats in
    // both directions.
    const uint32_t r1 = r + 1 == w.sSize ? 0 : r + 1, c1 = c + 1 == w.fSize ? 0 : c + 1;
    // Rounded up, which keeps w00 from dropping below zero; w11 still exceeds neither fs nor ff,
    // so w10 and w01 cannot either.
    const uint64_t w11 = (fs * ff + 65535) >> 16;
    // The four weights sum to 65535. With both fractions at 32768, w11, w10 and w01 are 16384 and
    // w00 is 16383.
    const uint64_t w10 = fs - w11, w01 = ff - w11, w00 = 65535 - fs - ff + w11;
    // 64-bit sums: exact for samples of every size.
    const uint64_t v = w00 * Read(l, r, c) + w01 * Read(l, r, c1) + w10 * Read(l, r1, c) +
                       w11 * Read(l, r1, c1) + 65535;
    // Since the weights sum to 65535, not 65536, the 65535 added above makes up the difference: an
    // even area of value 255 gives 65535 * 256 >> 16 = 255.
    out[k] = Word(v >> 16);
    ps = Step(ps, w.gs, w.ms);
    pf = Step(pf, w.gf, w.mf);
  }
}

}  // namespace

// Steps through the destination and finds the source position of each pixel by the inverse of m,
// with the source repeated in both directions. boxes is handed a callback; for each box it passes,
// action gets one finished line at a time, in a buffer that is then reused.
void Resample(PixelMap self, Transformation m, BOOL interpolate, BoxGenerator boxes, SFBox bounds,
              ResampleAction action) {
  start.Ensure();
  // Without an inverse nothing is produced, and neither boxes nor action is called.
  if (ImagerTransformation::Singular(m)) return;
  const INT sSize = SF::SizeS(self->box), fSize = SF::SizeF(self->box);
  // The limit keeps Fix16 within an INT and positions below 2^47, so the sum of two positions fits
  // easily in 64 bits.
  if (sSize >= 32768 || fSize >= 32768) ZM_RaiseBoundsFault();
  // An empty source has no samples to repeat, and reduction modulo its size would be meaningless.
  // The kind of fault depends on interpolate.
  if (sSize == 0 || fSize == 0) {
    if (interpolate) ZM_RaiseArithmeticFault();
    ZM_RaiseBoundsFault();
  }
  const INT spp = self->samplesPerPixel;
  Walk w;
  const Vector2::VEC e = ImagerTransformation::InverseTransformVec(m, {1.0f, 0.0f});
  const Vector2::VEC g = ImagerTransformation::InverseTransformVec(m, {0.0f, 1.0f});
  // Reduced modulo the source's size, so a step of -1 over 100 lines is held as 99.
  w.es = Pos(Fix32(e.x, sSize));
  w.ef = Pos(Fix32(e.y, fSize));
  w.gs = Pos(Fix32(g.x, sSize));
  w.gf = Pos(Fix32(g.y, fSize));
  w.ms = Pos(sSize) << kFrac;
  w.mf = Pos(fSize) << kFrac;
  w.sSize = uint32_t(sSize);
  w.fSize = uint32_t(fSize);
  // Positions are taken at pixel centres, hence the half added to the first destination pixel.
  Vector2::VEC p = ImagerTransformation::InverseTransform(
      m, {REAL(bounds.min.s) + 0.5f, REAL(bounds.min.f) + 0.5f});
  if (interpolate) {
    // A size of 1 reduces a coordinate to its fraction, where a half is 32768; a difference of up
    // to 8 is accepted for rounding.
    const INT fracS = Fix16(p.x, 1), fracF = Fix16(p.y, 1);
    const bool half = fracS >= 32760 && fracS <= 32776 && fracF >= 32760 && fracF <= 32776;
    // Whole steps as their 16-bit forms see them, so that steps a hair off
    // a whole number point-sample as before.
    const INT steps = Fix16(e.x, sSize) | Fix16(e.y, fSize) | Fix16(g.x, sSize) | Fix16(g.y, fSize);
    // Samples that fall on source pixel centres and move by whole steps gain nothing from
    // interpolation, so the faster point paths take over. The OR has low bits of zero only if all
    // four steps are whole.
    if (half && (steps & 0xFFFF) == 0) interpolate = false;
  }
  // Interpolation measures from sample centres, so the half is taken off and the whole part names
  // the upper left of the four neighbours.
  if (interpolate) p = {p.x - 0.5f, p.y - 0.5f};
  const Pos startS = Pos(Fix32(p.x - REAL(self->box.min.s), sSize));
  const Pos startF = Pos(Fix32(p.y - REAL(self->box.min.f), fSize));

  enum { kInterpolated, kUnit, kFast8, kGeneral } path;
  Layer layers[5];
  // Up to five layers use the stack; more need storage of their own.
  Layer *layer = spp <= 5 ? layers
                          : static_cast<Layer *>(ZM_NewObject(sizeof(Layer) * size_t(spp),
                                                              ZM::TypeOf<Layer>()));
  bool all8 = spp <= 4;
  for (INT i = 0; i < spp; ++i) {
    layer[i] = LayerOf(self->layers[i]);
    if (layer[i].kind != Layer::bits8) all8 = false;
  }
  // The unit case is tested before fast8 because it copies whole runs and takes layers of any
  // kind.
  if (interpolate)
    path = kInterpolated;
  else if (w.gs == 0 && w.gf == kOne)
    path = kUnit;
  else if (all8 && ImagerSwitches::values[kFast8Switch] != nullptr)
    path = kFast8;
  else
    path = kGeneral;

  // Sized for the full width of bounds; boxes may be narrower and only shorten the lengths, which
  // is why a box outside bounds is refused.
  PixelBuffer pixels = ObtainScratchPixels(spp, SF::SizeF(bounds));
  ZM::Cleanup release([&] { ReleaseScratchPixels(pixels); });
  // Products of up to 32 x 47 bits, reduced in 128.
  auto position = [&](INT s, uint64_t df, Pos &ps, Pos &pf) {
    using Wide = unsigned __int128;
    const uint64_t ds = uint64_t(int64_t(s) - bounds.min.s);
    // Each line's start is computed from the origin, not from the line before, so errors do not
    // build up and boxes may come in any order. Each product is reduced first, which keeps the sum
    // below three times the size.
    ps = Pos((Wide(startS) + Wide(ds) * w.es % w.ms + Wide(df) * w.gs % w.ms) % w.ms);
    pf = Pos((Wide(startF) + Wide(ds) * w.ef % w.mf + Wide(df) * w.gf % w.mf) % w.mf);
  };
  // A quarter turn: every destination line walks a source column from the
  // same row.  Lines are made in blocks of 64, whose columns cover whole
  // source cache lines: every step reads 16 source rows of the block's
  // columns as 16 x 16 byte tiles, so each source line is fetched once per
  // block rather than once per 16 destination lines.
  constexpr INT kBlock = 64, kTile = 16;
  // With es zero the starting row is the same for all destination lines, which lets a block of
  // them share one walk down the source.
  const bool columns = path == kFast8 && w.gs == kOne && w.gf == 0 && w.es == 0;
  std::unique_ptr<uint8_t[]> blockStore;
  // Room for 64 lines of the full width per layer, allocated once and reused by every block; other
  // paths leave it null.
  if (columns)
    blockStore.reset(new uint8_t[size_t(spp) * kBlock * size_t(std::max(1, SF::SizeF(bounds)))]);
  uint8_t *const block = blockStore.get();
  auto columnBlocks = [&](SFBox box) {
    const INT n = SF::SizeF(box);
    const uint64_t df = uint64_t(int64_t(box.min.f) - bounds.min.f);
    for (INT s0 = box.min.s; s0 < box.max.s; s0 += kBlock) {
      // The last block of a box may have fewer than 64 lines.
      const INT g = std::min<INT>(kBlock, box.max.s - s0);
      ImagerSys::PollWork(1 + g * (n * spp / 32));
      Pos ps = 0;
      uint32_t cols[kBlock];
      for (INT j = 0; j < g; ++j) {
        Pos pf;
        // ps comes out the same for each j, so the value left after the loop holds for the whole
        // block; the columns differ from line to line.
        position(s0 + j, df, ps, pf);
        cols[j] = Whole(pf);
      }
      // Groups of 16 lines over 16 neighbouring columns, either way round,
      // with no wrap inside: these are read as tiles.
      INT tiles = 0;
      INT tileLine[kBlock / kTile];
      uint32_t tileFirst[kBlock / kTile];
      bool tileDown[kBlock / kTile], inTile[kBlock] = {};
#if defined(__SSE2__)
      // Groups of fewer than 16 lines at the end of the block are left to the plain loops.
      for (INT t = 0; t + kTile <= g; t += kTile) {
        const uint32_t c0 = cols[t];
        // The first test makes sure that 16 columns fit before the row's end; the one for down
        // does the same towards column 0.
        const bool up = c0 + (kTile - 1) < w.fSize && cols[t + 1] == c0 + 1;
        const bool down = c0 >= uint32_t(kTile - 1) && cols[t + 1] + 1 == c0;
        bool run = up || down;
        for (INT j = 2; run && j < kTile; ++j)
          run = cols[t + j] == (up ? c0 + uint32_t(j) : c0 - uint32_t(j));
        if (!run) continue;
        tileLine[tiles] = t;
        // Holds the lowest column whichever way the run goes: columns 40 down to 25 give 25.
        tileFirst[tiles] = up ? c0 : c0 - uint32_t(kTile - 1);
        tileDown[tiles] = down;
        ++tiles;
        for (INT j = t; j < t + kTile; ++j) inTile[j] = true;
      }
#endif
      // Tiles cover pixels in multiples of 16: n = 100 gives 96, and the last four are read
      // singly.
      const INT tiled = tiles > 0 ? n / 16 * 16 : 0;  // lines in tiles are made up to here
      for (INT i = 0; i < spp; ++i) {
        const Layer &l = layer[i];
        // Each layer has its own 64 x n area, in which line j begins at j * n.
        uint8_t *out = block + size_t(i) * kBlock * size_t(n);
        const uint8_t *row0 = l.base + Whole(ps) * l.bytesPerLine;
        const uint8_t *end = l.base + w.sSize * l.bytesPerLine;
        const uint8_t *row = row0;
#if defined(__SSE2__)
        // Source rows are a line apart, too far for the hardware to see the
        // pattern: the rows kAhead further on are asked for in advance.
        constexpr uint32_t kAhead = 64;
        // Wraps round like the rows themselves, so the requests stay inside the layer's storage.
        const uint8_t *ahead = l.base + (Whole(ps) + kAhead) % w.sSize * l.bytesPerLine;
        uint32_t lo = tiles > 0 ? tileFirst[0] : 0, hi = lo;
        for (INT t = 1; t < tiles; ++t) {
          lo = std::min(lo, tileFirst[t]);
          hi = std::max(hi, tileFirst[t]);
        }
        // Extends the range to the last byte of the rightmost tile, since tileFirst holds first
        // columns.
        hi += tiles > 0 ? 15 : 0;
        for (INT k = 0; k < tiled; k += 16) {
          // The 16 row addresses are kept singly because the walk may wrap to the top in the
          // middle of a tile.
          const uint8_t *r[16];
          for (int q = 0; q < 16; ++q) {
            r[q] = row;
            row += l.bytesPerLine;
            if (row == end) row = l.base;
            _mm_prefetch(reinterpret_cast<const char *>(ahead + lo), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(ahead + hi), _MM_HINT_T0);
            ahead += l.bytesPerLine;
            if (ahead == end) ahead = l.base;
          }
          for (INT t = 0; t < tiles; ++t) {
            __m128i v[16];
#pragma GCC unroll 16
            for (int q = 0; q < 16; ++q)
              v[q] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[q] + tileFirst[t]));
            Transpose16(v);
            // After transposing, v[m] holds 16 successive source rows of column tileFirst + m,
            // which are 16 successive pixels of one destination line.
            uint8_t *o = out + size_t(tileLine[t]) * size_t(n) + size_t(k);
#pragma GCC unroll 16
            for (int m = 0; m < 16; ++m) {
              // In a falling run the lowest column belongs to the last line of the group, so the
              // order is turned round.
              const INT j = tileDown[t] ? 15 - m : m;
              _mm_storeu_si128(reinterpret_cast<__m128i *>(o + size_t(j) * size_t(n)), v[m]);
            }
          }
        }
#endif
        // Fills the tiled stretch for lines outside any tile, and is skipped when tiles cover the
        // whole block. It starts again from row0 because the tile loop has moved row on.
        if (tiles < g / kTile || g % kTile != 0) {
          const uint8_t *p = row0;
          for (INT k = 0; k < tiled; ++k) {
            for (INT j = 0; j < g; ++j)
              if (!inTile[j]) out[size_t(j) * n + k] = p[cols[j]];
            p += l.bytesPerLine;
            if (p == end) p = l.base;
          }
        }
        // Completes all lines from pixel tiled on. row already stands there: the tile loop
        // advanced it by tiled rows, or it is still at row0 when there were none.
        for (INT k = tiled; k < n; ++k) {
          for (INT j = 0; j < g; ++j) out[size_t(j) * n + k] = row[cols[j]];
          row += l.bytesPerLine;
          if (row == end) row = l.base;
        }
      }
      // Lines are handed out after every layer of the block is done, since the action needs all
      // layers of a line together.
      for (INT j = 0; j < g; ++j) {
        pixels->length = n;
        for (INT i = 0; i < spp; ++i) {
          pixels->layers[i]->length = n;
          Widen8(block + (size_t(i) * kBlock + j) * n, pixels->layers[i]->samples, n);
        }
        action(pixels, {s0 + j, box.min.f});
      }
    }
  };
  auto each = [&](SFBox box) {
    if (SF::Empty(box)) return;
    // The scratch buffers and the block are sized for bounds, and positions are counted from its
    // corner, so a box must lie within it.
    if (!SF::Inside(box, bounds)) ZM_RaiseBoundsFault();
    if (columns) return columnBlocks(box);
    const INT n = SF::SizeF(box);
    const uint64_t df = uint64_t(int64_t(box.min.f) - bounds.min.f);
    for (INT s = box.min.s; s < box.max.s; ++s) {
      // Polls before each line with a cost that grows with its width and layer count.
      ImagerSys::PollWork(1 + n * spp / 32);
      Pos ps, pf;
      position(s, df, ps, pf);
      pixels->length = n;
      for (INT i = 0; i < spp; ++i) {
        SampleBuffer out = pixels->layers[i];
        out->length = n;
        switch (path) {
          case kInterpolated:
            InterpolatedLine(layer[i], w, ps, pf, out->samples, n);
            break;
          case kUnit:
            UnitLine(layer[i], w, ps, pf, out, n);
            break;
          case kFast8:
          case kGeneral:
            PointLine(layer[i], w, ps, pf, out->samples, n, path == kFast8);
            break;
        }
      }
      action(pixels, {s, box.min.f});
    }
  };
  // The box generator drives the work: it calls each as often as it likes, and the lines are made
  // and delivered during those calls.
  boxes(each);
}

}  // namespace ImagerPixel

void ZM_install_ImagerPixelImpl() { ZM::DeclareProgram("ImagerPixelImpl", {"ImagerPixel"}); }
// Defines the fast8 switch now instead of at the first Resample.
void ZM_run_ImagerPixelImpl() { ImagerPixel::start.Ensure(); }
