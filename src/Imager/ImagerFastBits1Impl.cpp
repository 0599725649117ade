// Fast one-bit mask bitmaps.  FixedScale looks the bitmap's transformation
// up in a table of special scales (one list per form code): 1:1 in the four
// orientations (32 x 32 blocks turned with BlockRotate), 2:3 and 4:5
// enlargements (bytes through tables that give 12 or 10 output bits, one
// middle line interleaved from its two neighbours), each in four
// orientations.  Other axis-keeping scales of 1/2 to 4 go to the general
// scaler below, which scales lines word by word and combines them with a
// few line steps chosen by an error term.  Either way the device gets one
// device-space bitmap in one MaskBitmap call.
#include "ImagerFastBits1.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Atom.h"
#include "BlockRotate.h"
#include "ImagerManhattan.h"
#include "ImagerSwitches.h"
#include "RasterOpWords.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerFastBits1 {
namespace {

namespace S = ImagerSample;
namespace T = ImagerTransformation;

// Index of the general scaler's switch in ImagerSwitches::values. Start defines it and FixedScale
// reads it.
constexpr INT kSwitch = 6;
// Form codes run from 0 to 10; RegisterSpecialMaskBitmap, Entries and FixedScale check a form
// against this before they index lists.
constexpr INT kForms = 11;

// Held while an entry is linked into lists, while badBox and badM are set, and throughout Look and
// SaveIt.
ZM::MonitorLock lock;
SpecialEntry lists[kForms];
std::atomic<INT> errorCount{0};
std::atomic<INT> crashCount{0};

// The bit tables, in pointer-free storage.
uint8_t *invertTab = nullptr;
// Number of 1 bits in the index byte; BuildTables uses it to choose the starting threshold of the
// narrow scalings.
uint8_t *countTab = nullptr;
// Indexed by the output width of one 32-bit source word; 255 marks a width that ScaleOneLine
// refuses.
uint8_t *scaleCase = nullptr;
Word *transTab = nullptr;  // 33 x 256

// Kept for inspection when InverseTransformBox2 cannot cover a box.
SFBox badBox;
Transformation badM = nullptr;

// Debugging capture.
SampleMap *lookArray = nullptr;
Transformation *lookTransforms = nullptr;
INT lookCount = 0;
REF breakA = nullptr;
INT breakB = 0;

// ------------------------------------------------------------------ words
using RasterOp::Words::Load;
using RasterOp::Words::Load64;
using RasterOp::Words::Store;
// Strides are in bytes while the pointers are to words, so line addresses go through At. The
// 64-bit offset keeps line times stride from overflowing INT.
inline const Word *At(const Word *p, int64_t bytes) {
  return reinterpret_cast<const Word *>(reinterpret_cast<const char *>(p) + bytes);
}
inline Word *At(Word *p, int64_t bytes) {
  return reinterpret_cast<Word *>(reinterpret_cast<char *>(p) + bytes);
}
inline const Word *Tab(INT l) { return transTab + 256 * l; }

void Assert(BOOL c) {
  if (!c) ZM_RaiseUnnamedError();
}
// Counts first and then raises, so CrashCount includes the error that is on its way out.
[[noreturn]] void Crash() {
  crashCount.fetch_add(1, std::memory_order_relaxed);
  ZM_RaiseUnnamedError();
}

// Logical bits appended most significant first; words stored big-endian.
struct BitWriter {
  Word *out;
  // The low n bits are pending output. Between calls n is below 32, so even a 32-bit Put leaves at
  // most 63 bits here and nothing falls off the top.
  uint64_t acc = 0;
  INT n = 0;
  explicit BitWriter(Word *o) : out(o) {}
  void Put(Word v, INT w) {  // w 0..32, v < 2^w
    acc = (acc << w) | v;
    n += w;
    if (n >= 32) {
      n -= 32;
      Store(out++, Word(acc >> n));
      acc &= (uint64_t{1} << n) - 1;
    }
  }
  // Appends w equal bits. A 32-bit Put leaves n unchanged, so a run that starts inside a word goes
  // through Put to its end: n = 20 and w = 100 gives pieces of 32, 32, 32 and 4 and ends with n =
  // 24. The whole-word loop serves runs that start on a word boundary.
  void Run(BOOL one, int64_t w) {
    const Word full = one ? ~Word{0} : 0;
    while (w > 0 && n != 0) {
      const INT c = INT(w < 32 ? w : 32);
      Put(one ? Word((uint64_t{1} << c) - 1) : 0, c);
      w -= c;
    }
    while (w >= 32) {
      *out++ = full;
      w -= 32;
    }
    if (w > 0) Put(one ? Word((uint64_t{1} << w) - 1) : 0, INT(w));
  }
  // Left-justifies the pending bits and pads with zeros on the right, which can overwrite up to 31
  // bits past the last pixel. The test on n also avoids storing a word when the output ended on a
  // boundary.
  void Flush() {
    if (n > 0) Store(out++, Word(acc << (32 - n)));
    n = 0;
    acc = 0;
  }
};

// ------------------------------------------------------------------ tables
void BuildTables() {
  invertTab = ZM::NewUntraced<uint8_t>(256);
  countTab = ZM::NewUntraced<uint8_t>(256);
  scaleCase = ZM::NewUntraced<uint8_t>(256);
  transTab = ZM::NewUntraced<Word>(33 * 256);
  // Both recurrences start from entry 0, which is not written here and has to be 0 in the new
  // storage. For i = 6 the mirror is (768 + 192 / 2) mod 256 = 96, that is 00000110 turned into
  // 01100000.
  for (INT i = 1; i < 256; i++) {
    invertTab[i] = uint8_t((i * 128 + invertTab[i / 2] / 2) % 256);
    countTab[i] = uint8_t(countTab[i / 2] + (i % 2));
  }
  for (INT l = 0; l <= 32; l++) {
    Word *t = transTab + 256 * l;
    for (INT x = 0; x < 256; x++) {
      Word r = 0;
      if (l < 16) {
        // Each input bit (last pixel first) as l sub-bits; every 8 make an
        // output bit by a threshold that leans towards the last output.
        INT t5 = countTab[x] > 4 ? 5 : 4;
        // Example with l = 4 and x = 01010101: four ones give a starting threshold of 4, and each
        // output bit collects exactly 4 ones. The first passes and raises the threshold to 5, the
        // next fails and lowers it to 4, and so on, giving 0101. A fixed threshold would turn this
        // pattern solid or blank.
        INT ones = 0, got = 0, outBit = 0;
        for (INT k = 0; k < 8; k++) {
          const INT bit = (x >> k) & 1;
          for (INT c = 0; c < l; c++) {
            ones += bit;
            if (++got == 8) {
              const BOOL one = ones >= t5;
              if (one) r |= Word{1} << outBit;
              t5 = one ? 5 : 4;
              outBit++;
              ones = got = 0;
            }
          }
        }
      } else {
        // From 16 bits up, each input bit covers two or more output bits, so a 1 bit is painted as
        // a run instead of being put to a vote.
        const int64_t step = int64_t{l} * 8192;  // l / 8 in 16.16
        for (INT k = 0; k < 8; k++) {
          if (((x >> k) & 1) == 0) continue;
          // The start is rounded down and the end to the nearest, so neighbouring runs may share a
          // bit and ones win over zeros. For l = 20 the step is 2.5: k = 0 paints bits 0 to 2 and
          // k = 1 paints bits 2 to 4. The last run ends at l, so the result stays within l bits.
          const INT lo = INT((k * step) >> 16);
          const INT hi = INT(((k + 1) * step + 0x8000) >> 16);
          for (INT b = lo; b < hi; b++) r |= Word{1} << b;
        }
      }
      t[x] = r;
    }
  }
  // Accepted widths are 16 to 128, a scale of 1/2 to 4 for a 32-bit word. At 128 each byte becomes
  // 32 bits, the widest scaling transTab holds. Odd codes mark widths between the multiples of 16
  // or 32 that have even codes.
  for (INT n = 0; n < 256; n++) {
    uint8_t c = 255;
    if (n == 16) c = 0;
    else if (n < 32 && n > 16) c = 1;
    else if (n == 32) c = 2;
    else if (n > 32 && n < 64) c = 3;
    else if (n == 64) c = 4;
    else if (n > 64 && n < 96) c = 5;
    else if (n == 96) c = 6;
    else if (n > 96 && n < 128) c = 7;
    else if (n == 128) c = 8;
    scaleCase[n] = c;
  }
}

// ------------------------------------------------------------------ cells
// 64 logical bits to 96 through the 12-bit table.
inline void Scale64to96(uint64_t x, Word out[3]) {
  // A blank or solid input stays blank or solid, and truncating x to a word gives the right value
  // for all three outputs.
  if (x == 0 || x == ~uint64_t{0}) {
    out[0] = out[1] = out[2] = Word(x);
    return;
  }
  const Word *t = Tab(12);
  uint64_t h = 0, l = 0;
  // h and l each gather 48 bits, four bytes of 12 bits. The middle output word takes the low 16
  // bits of h and the high 16 bits of l. The results are logical words, so the caller has to pass
  // them through Store.
  for (INT i = 0; i < 4; i++) h = (h << 12) | t[(x >> (56 - 8 * i)) & 0xFF];
  for (INT i = 4; i < 8; i++) l = (l << 12) | t[(x >> (56 - 8 * i)) & 0xFF];
  out[0] = Word(h >> 16);
  out[1] = Word((h << 16) | (l >> 32));
  out[2] = Word(l);
}

// 128 bits (four words) to 160 through the 10-bit table.
inline void Scale128to160(const Word *line, Word out[5]) {
  // Each input word gives 40 bits, so four words fill the five output words exactly and no Flush
  // is needed. Unlike Scale64to96, this leaves its output in memory order, because BitWriter
  // stores it.
  const Word *t = Tab(10);
  BitWriter w(out);
  for (INT k = 0; k < 4; k++) {
    const Word x = Load(line + k);
    if (x == 0 || x == ~Word{0}) {
      w.Run(x != 0, 40);
      continue;
    }
    w.Put(t[x >> 24], 10);
    w.Put(t[(x >> 16) & 0xFF], 10);
    w.Put(t[(x >> 8) & 0xFF], 10);
    w.Put(t[x & 0xFF], 10);
  }
}

// All four bytes of each mask are alike, so the masks pick the same pixels from a logical word and
// from a word as it lies in memory.
constexpr Word kOdd = 0x55555555u;   // odd positions from the left
constexpr Word kEven = 0xAAAAAAAAu;  // even positions from the left

// ------------------------------------------------------------------ rotated cells
Word RotL2to3(const Word *src, INT ss, Word *dst, INT ds) {
  // Turned copy of the cell: 32 lines of two words, hence the stride of 8 bytes. The source cell
  // is 64 lines of 32 bits; its upper block becomes the left half and its lower block the right
  // half.
  Word blk[32 * 2];
  // The bitwise OR makes both calls run. A short-circuit form would leave half of blk unset
  // whenever the first block held a 1 bit.
  const Word r = BlockRotate::RotateLeft(src, ss, blk, 8) |
                 BlockRotate::RotateLeft(At(src, 32 * int64_t{ss}), ss, blk + 1, 8);
  // A blank cell leaves dst untouched; MaskBitmapHelp skips the output cell when it gets 0, so old
  // contents there do no harm.
  if (r == 0) return 0;
  // Sixteen pairs of lines, four words each, become 16 groups of three lines, so the output cell
  // is 48 lines of 96 bits.
  for (INT p = 0; p < 16; p++) ResampleCell2to3(blk + 4 * p, 8, At(dst, 3 * int64_t{p} * ds), ds);
  return r;
}
Word RotR2to3(const Word *src, INT ss, Word *dst, INT ds) {
  Word blk[32 * 2];
  // Turning the other way puts the lower 32 source lines in the left half, the reverse of
  // RotL2to3.
  const Word r = BlockRotate::RotateRight(At(src, 32 * int64_t{ss}), ss, blk, 8) |
                 BlockRotate::RotateRight(src, ss, blk + 1, 8);
  if (r == 0) return 0;
  for (INT p = 0; p < 16; p++) ResampleCell2to3(blk + 4 * p, 8, At(dst, 3 * int64_t{p} * ds), ds);
  return r;
}
Word Inv2to3(const Word *src, INT ss, Word *dst, INT ds) {
  Word blk[32 * 2];
  // Half a turn also swaps left and right, so the first source word of each line goes to the
  // second column of blk and the second word to the first.
  const Word r = BlockRotate180(src, ss, blk + 1, 8) | BlockRotate180(src + 1, ss, blk, 8);
  if (r == 0) return 0;
  for (INT p = 0; p < 16; p++) ResampleCell2to3(blk + 4 * p, 8, At(dst, 3 * int64_t{p} * ds), ds);
  return r;
}
Word RotL4to5(const Word *src, INT ss, Word *dst, INT ds) {
  Word blk[32 * 4];
  Word r = 0;
  // Four blocks of 32 lines stand side by side as 32 lines of 128 bits, 16 bytes each. The loop
  // below takes four lines, 16 words, at a time and writes five, so the output cell is 40 lines of
  // 160 bits.
  for (INT k = 0; k < 4; k++) r |= BlockRotate::RotateLeft(At(src, 32 * int64_t{k} * ss), ss, blk + k, 16);
  if (r == 0) return 0;
  for (INT p = 0; p < 8; p++) ResampleCell4to5(blk + 16 * p, 16, At(dst, 5 * int64_t{p} * ds), ds);
  return r;
}
Word RotR4to5(const Word *src, INT ss, Word *dst, INT ds) {
  Word blk[32 * 4];
  Word r = 0;
  for (INT k = 0; k < 4; k++)
    r |= BlockRotate::RotateRight(At(src, 32 * int64_t{3 - k} * ss), ss, blk + k, 16);
  if (r == 0) return 0;
  for (INT p = 0; p < 8; p++) ResampleCell4to5(blk + 16 * p, 16, At(dst, 5 * int64_t{p} * ds), ds);
  return r;
}
Word Inv4to5(const Word *src, INT ss, Word *dst, INT ds) {
  Word blk[32 * 4];
  Word r = 0;
  for (INT k = 0; k < 4; k++) r |= BlockRotate180(src + k, ss, blk + (3 - k), 16);
  if (r == 0) return 0;
  for (INT p = 0; p < 8; p++) ResampleCell4to5(blk + 16 * p, 16, At(dst, 5 * int64_t{p} * ds), ds);
  return r;
}
Word RotL1(const Word *src, INT ss, Word *dst, INT ds) { return BlockRotate::RotateLeft(src, ss, dst, ds); }
Word RotR1(const Word *src, INT ss, Word *dst, INT ds) { return BlockRotate::RotateRight(src, ss, dst, ds); }

BOOL MB2to3L(Device d, SampleMap b, Transformation m, Adjust) {
  // The turn makes the 64 source lines the width of the output: 64 * 3/2 = 96 bits, a whole number
  // of words as the driver asserts. The 32 source bits become 48 lines.
  MaskBitmapHelp(d, b, m, 64, 32, &RotL2to3, nullptr);
  return true;
}
BOOL MB2to3R(Device d, SampleMap b, Transformation m, Adjust) {
  MaskBitmapHelp(d, b, m, 64, 32, &RotR2to3, nullptr);
  return true;
}
BOOL MB2to3I(Device d, SampleMap b, Transformation m, Adjust) {
  MaskBitmapHelp(d, b, m, 32, 64, &Inv2to3, nullptr);
  return true;
}
BOOL MB4to5(Device d, SampleMap b, Transformation m, Adjust) {
  // Without a turn a cell can be as small as four lines, the least that gives a whole number of
  // output lines; 128 bits wide gives 160.
  MaskBitmapHelp(d, b, m, 4, 128, &ResampleCell4to5, nullptr);
  return true;
}
BOOL MB4to5L(Device d, SampleMap b, Transformation m, Adjust) {
  MaskBitmapHelp(d, b, m, 128, 32, &RotL4to5, nullptr);
  return true;
}
BOOL MB4to5R(Device d, SampleMap b, Transformation m, Adjust) {
  MaskBitmapHelp(d, b, m, 128, 32, &RotR4to5, nullptr);
  return true;
}
BOOL MB4to5I(Device d, SampleMap b, Transformation m, Adjust) {
  MaskBitmapHelp(d, b, m, 32, 128, &Inv4to5, nullptr);
  return true;
}

// ------------------------------------------------------------------ masking
void DoMaskBitmap(Device device, SampleMap map, SFVec delta, SFBox box, S::BoxGenerator boxes) {
  // With useMaskBitmap set the device's own procedure takes the bitmap; otherwise the default
  // implementation does. The box generator is passed on unchanged either way.
  if (device->state->flags & ImagerDevice::useMaskBitmap)
    device->klass->MaskBitmap(device, map, delta, box, boxes);
  else
    ImagerDeviceProcs::DMaskBitmap(device, map, delta, box, boxes);
}

void CallAdjust(Adjust adjust, SampleMap map, Device device) {
  if (adjust != nullptr) adjust->proc(adjust, map, device);
}

// True when the pixels can be addressed as whole words: one bit per sample, starting at bit 0 of a
// word, with each line a whole number of words.
inline BOOL InPlace(SampleMap b) {
  return b->kind == S::Kind::raster && b->bitsPerSample == 1 && b->base.bit == 0 &&
         b->bitsPerLine % 32 == 0;
}

// Mask coefficient x against entry coefficient y, ignoring differences
// below the precision of numbers near 16.
BOOL SameWithinRounding(REAL x, REAL y) {
  if (x > 0) {
    const REAL p = 16.0f + x, q = 16.0f + y;
    return p == q;
  }
  const REAL p = 16.0f - x, q = 16.0f - y;
  return p == q;
}

// Halves go up on both sides of zero: 0.5 gives 1 and -0.5 gives 0, so the rounding does not
// change direction at the origin.
INT RoundHalfUp(REAL v) { return Real::Floor(v + 0.5f); }

// A box bound as computed, v, together with the whole number currently chosen for it, i. Their
// distance tells InverseTransformBox2 how good the choice is.
struct RealBound {
  REAL v;
  INT i;
};

}  // namespace

// ------------------------------------------------------------------ cell kernels
Word ResampleCell2to3(const Word *src, INT ss, Word *dst, INT ds) {
  const uint64_t u = Load64(src), v = Load64(At(src, ss));
  Word us[3], vs[3];
  Scale64to96(u, us);
  Scale64to96(v, vs);
  Word *l0 = dst, *l1 = At(dst, ds), *l2 = At(dst, 2 * int64_t{ds});
  for (INT k = 0; k < 3; k++) {
    Store(l0 + k, us[k]);
    // The new middle line takes alternate pixels from the two scaled neighbours, so a shape
    // present in both lines carries through unbroken.
    Store(l1 + k, (us[k] & kOdd) | (vs[k] & kEven));
    Store(l2 + k, vs[k]);
  }
  // Folds the 64 bits into one word; the result says just whether the cell held a 1 bit.
  const uint64_t o = u | v;
  return Word(o) | Word(o >> 32);
}

Word ResampleCell4to5(const Word *src, INT ss, Word *dst, INT ds) {
  Word r = 0;
  Word scaled[4][5];
  for (INT i = 0; i < 4; i++) {
    const Word *line = At(src, int64_t{i} * ss);
    // ORs the words as they lie in memory, since byte order does not matter to a test for zero.
    for (INT k = 0; k < 4; k++) r |= line[k];
    Scale128to160(line, scaled[i]);
  }
  const INT order[5] = {0, 1, -1, 2, 3};
  for (INT o = 0; o < 5; o++) {
    Word *out = At(dst, int64_t{o} * ds);
    if (order[o] >= 0) {
      std::memcpy(out, scaled[order[o]], 20);
    } else {
      for (INT k = 0; k < 5; k++) out[k] = (scaled[1][k] & kOdd) | (scaled[2][k] & kEven);
    }
  }
  return r;
}

Word BlockRotate180(const Word *src, INT ss, Word *dst, INT ds) {
  Word r = 0;
  for (INT i = 0; i < 32; i++) {
    const Word x = Load(At(src, int64_t{i} * ss));
    r |= x;
    Word y = x;
    // Blank and solid words are their own mirror images, so they skip the table lookups.
    if (x != 0 && x != ~Word{0})
      y = (Word{invertTab[x & 0xFF]} << 24) | (Word{invertTab[(x >> 8) & 0xFF]} << 16) |
          (Word{invertTab[(x >> 16) & 0xFF]} << 8) | Word{invertTab[x >> 24]};
    Store(At(dst, int64_t{31 - i} * ds), y);
  }
  return r;
}

// ------------------------------------------------------------------ boxes
SFVec TransformVec(Transformation m, SFVec v) {
  const VEC r = T::TransformVec(m, VEC{REAL(v.s), REAL(v.f)});
  return SFVec{RoundHalfUp(r.x), RoundHalfUp(r.y)};
}

// The margin is in source pixels and is applied before the transformation. Taking minima and
// absolute differences lets mirrored and turned axes give a proper box.
SFBox TransformBox(Transformation m, SFBox box, REAL margin) {
  const VEC p0 = T::Transform(m, VEC{REAL(box.min.s) - margin, REAL(box.min.f) - margin});
  const VEC p1 = T::Transform(m, VEC{REAL(box.max.s) + margin, REAL(box.max.f) + margin});
  SFBox r;
  r.min.s = RoundHalfUp(std::min(p0.x, p1.x));
  r.min.f = RoundHalfUp(std::min(p0.y, p1.y));
  // The size is rounded by itself, not as the difference of two rounded corners, so it does not
  // depend on the position. Corners at 0.5 and 5.0 give 1 and 1 + 5 = 6, where rounding each
  // corner would give 1 and 5.
  r.max.s = r.min.s + RoundHalfUp(std::fabs(p0.x - p1.x));
  r.max.f = r.min.f + RoundHalfUp(std::fabs(p0.y - p1.y));
  return r;
}

SFBox InverseTransformBox2(Transformation m, SFBox box) {
  auto bounds = [&](SFVec lo, SFVec hi, RealBound out[4]) {
    const VEC q0 = T::InverseTransform(m, VEC{REAL(lo.s), REAL(lo.f)});
    const VEC q1 = T::InverseTransform(m, VEC{REAL(hi.s), REAL(hi.f)});
    const REAL v[4] = {std::min(q0.x, q1.x), std::min(q0.y, q1.y), std::max(q0.x, q1.x),
                       std::max(q0.y, q1.y)};
    // First choice is the nearest whole number, with halves going down.
    for (INT k = 0; k < 4; k++) out[k] = RealBound{v[k], Real::Ceiling(v[k] - 0.5f)};
  };
  auto boxOf = [](const RealBound b[4]) { return SFBox{{b[0].i, b[1].i}, {b[2].i, b[3].i}}; };
  // Tests a candidate by mapping it forward with the same rounding that the drivers use later.
  auto covers = [&](SFBox src) { return SF::Inside(box, TransformBox(m, src, 0)); };
  RealBound cur[4];
  bounds(box.min, box.max, cur);
  if (!covers(boxOf(cur))) {
    // The nearest bounds lost part of the box, so the low bounds go down and the high bounds up.
    // If even that does not cover it, the case is recorded and the outward bounds are used all the
    // same.
    cur[0].i = Real::Floor(cur[0].v);
    cur[1].i = Real::Floor(cur[1].v);
    cur[2].i = Real::Ceiling(cur[2].v);
    cur[3].i = Real::Ceiling(cur[3].v);
    if (!covers(boxOf(cur))) {
      ZM::MonitorGuard g(lock);
      badBox = box;
      badM = T::Copy(m);
    }
  }
  const SFBox safe = boxOf(cur);
  if (m->form < 3) {
    // Prefer bounds whose images fall nearer to whole pixels.
    for (INT i = 1; i <= 5; i++) {
      // Tries boxes grown by 1 to 5 pixels and keeps each bound whose inverse image lies closer to
      // a whole number. At scale 3/2 with no translation, a minimum of 2 maps back to 1.33, off by
      // 0.33; grown by two pixels it maps back to exactly 0, so 0 replaces 1 and the cells start
      // on a whole pixel.
      RealBound cand[4];
      bounds(SFVec{box.min.s - i, box.min.f - i}, SFVec{box.max.s + i, box.max.f + i}, cand);
      for (INT k = 0; k < 4; k++)
        if (std::fabs(cand[k].v - REAL(cand[k].i)) < std::fabs(cur[k].v - REAL(cur[k].i))) cur[k] = cand[k];
    }
    // A bound moved inwards by that choice must not lose the box.
    if (!covers(boxOf(cur)) && covers(safe)) return safe;
  }
  return boxOf(cur);
}

// ------------------------------------------------------------------ the cell driver
void MaskBitmapHelp(Device device, SampleMap bitmap, Transformation m, INT cellS, INT cellF,
                    CellProc cellProc, Adjust adjust) {
  // dS is the device step from one row of cells to the next, dF from one cell to the next in a
  // row. One component of each is 0 when axes are kept, so the sums give the output cell size: a
  // 64 x 32 cell at 3/2 with a quarter turn gives 48 lines of 96 bits.
  const SFVec dS = TransformVec(m, SFVec{cellS, 0});
  const SFVec dF = TransformVec(m, SFVec{0, cellF});
  const INT outS = std::abs(dS.s + dF.s), outF = std::abs(dS.f + dF.f);
  // The cell procedures work on whole words, so both the input and the output cell must be a
  // multiple of 32 bits wide.
  Assert(cellF % 32 == 0 && outF % 32 == 0);
  Assert(m->form <= 10);
  if (dS.s == 0) Assert(dF.f == 0);
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  // Half a source pixel of margin keeps edge pixels that rounding could otherwise drop; the clip
  // mask then cuts the region down to what can be seen.
  ImagerManhattan::Polygon visible = ImagerManhattan::DestructiveIntersection(
      ImagerManhattan::CreateFromBox(TransformBox(m, bitmap->box, 0.5f)), clipper->clipMask);
  if (visible == nullptr) return;
  ZM::Cleanup dropVisible([&] { ImagerManhattan::Destroy(visible); });
  const SFBox srcBox = InverseTransformBox2(m, ImagerManhattan::BoundingBox(visible));
  const SFBox dstBox = TransformBox(m, srcBox, 0);
  SampleMap dst = nullptr, cellIn = nullptr, cellOut = nullptr;
  ZM::Cleanup release([&] {
    if (dst != nullptr) S::ReleaseScratchMap(dst);
    if (cellIn != nullptr) S::ReleaseScratchMap(cellIn);
    if (cellOut != nullptr) S::ReleaseScratchMap(cellOut);
  });
  if (cellProc != nullptr) {
    cellIn = S::ObtainScratchMap(SFBox{{0, 0}, {cellS, cellF}}, 1);
    cellOut = S::ObtainScratchMap(SFBox{{0, 0}, {outS, outF}}, 1);
    // With a turn, the image of the cell's minimum corner need not be the minimum of its image, so
    // the position comes from the transformed box. For half a turn about the origin, a 32 x 32
    // cell at 0 lands at -32.
    const SFBox firstCell{srcBox.min, {srcBox.min.s + cellS, srcBox.min.f + cellF}};
    const SFVec first = TransformBox(m, firstCell, 0).min;
    const BOOL direct = InPlace(bitmap);
    const SFBox bb = bitmap->box;
    const INT inStride = cellIn->bitsPerLine / 8, outStride = cellOut->bitsPerLine / 8;
    SFVec rowPos = first;
    // Positions advance by whole device steps from the first cell instead of being transformed
    // afresh, so neighbouring cells meet without gaps or overlaps. The 64-bit counters keep s +
    // cellS from overflowing.
    for (int64_t s = srcBox.min.s; s < srcBox.max.s; s += cellS, rowPos = SF::Add(rowPos, dS)) {
      SFVec pos = rowPos;
      for (int64_t f = srcBox.min.f; f < srcBox.max.f; f += cellF, pos = SF::Add(pos, dF)) {
        const Word *src;
        INT stride;
        // The cell procedure may read the bitmap itself when the cell lies wholly inside it and
        // starts on a word boundary.
        if (direct && s >= bb.min.s && s + cellS <= bb.max.s && f >= bb.min.f && f + cellF <= bb.max.f &&
            (f - bb.min.f) % 32 == 0) {
          src = bitmap->base.word + ((s - bb.min.s) * bitmap->bitsPerLine + (f - bb.min.f)) / 32;
          stride = bitmap->bitsPerLine / 8;
        } else {
          // Other cells are copied to cellIn with their corner at 0. Clearing first makes pixels
          // beyond the bitmap's edge read as 0 and removes what the previous cell left.
          S::Clear(cellIn);
          S::Transfer(cellIn, bitmap, SFVec{INT(-s), INT(-f)});
          src = cellIn->base.word;
          stride = inStride;
        }
        if (cellProc(src, stride, cellOut->base.word, outStride) == 0) continue;
        // The destination is obtained at the first cell with a 1 bit, so for a blank bitmap
        // neither the adjust procedure nor the device is called. It must start cleared, because
        // blank cells are not written to it.
        if (dst == nullptr) {
          dst = S::ObtainScratchMap(dstBox, 1);
          S::Clear(dst);
        }
        S::Transfer(dst, cellOut, pos);
      }
    }
  } else {
    dst = S::ObtainScratchMap(dstBox, 1);
    S::Clear(dst);
    S::Transfer(dst, bitmap, SFVec{m->tx, m->ty});
  }
  if (dst == nullptr) return;
  // The adjustment has to come before the masking call, as it works on the bitmap the device is
  // about to use.
  CallAdjust(adjust, dst, device);
  auto boxes = [&](S::BoxAction action) {
    ImagerManhattan::Map(
        visible,
        [&](SFBox b) {
          // The visible region was computed with a margin and can reach past dst, so each box is
          // cut to the pixels dst holds.
          const SFBox c = SF::Intersect(b, dstBox);
          if (SF::Nonempty(c)) action(c);
        },
        false);
  };
  DoMaskBitmap(device, dst, SFVec{0, 0}, dstBox, S::BoxGenerator(boxes));
}

BOOL MB1to1(Device d, SampleMap b, Transformation m, Adjust adjust) {
  // With no cell procedure the cell size serves just the driver's assertions; the pixels move in a
  // single transfer.
  MaskBitmapHelp(d, b, m, 32, 32, nullptr, adjust);
  return true;
}
BOOL MB1to1L(Device d, SampleMap b, Transformation m, Adjust adjust) {
  MaskBitmapHelp(d, b, m, 32, 32, &RotL1, adjust);
  return true;
}
BOOL MB1to1R(Device d, SampleMap b, Transformation m, Adjust adjust) {
  MaskBitmapHelp(d, b, m, 32, 32, &RotR1, adjust);
  return true;
}
BOOL MB1to1I(Device d, SampleMap b, Transformation m, Adjust adjust) {
  MaskBitmapHelp(d, b, m, 32, 32, &BlockRotate180, adjust);
  return true;
}

BOOL FaxyMaskBitmap(Device device, SampleMap bitmap, Transformation m, Adjust adjust) {
  const SFBox bb = bitmap->box;
  const SFVec size = SF::Size(bb);
  const INT s0 = RoundHalfUp(1.5f * REAL(bb.min.s)), f0 = RoundHalfUp(1.5f * REAL(bb.min.f));
  INT outS = RoundHalfUp(1.5f * REAL(size.s)), outF = RoundHalfUp(1.5f * REAL(size.f));
  // Rounds up to the whole cells written below. A bitmap of 5 lines by 100 bits scales to 8 by
  // 150, but three line pairs write 9 lines and two 64-bit columns write 192 bits.
  outS = (outS + 2) / 3 * 3;
  outF = (outF + 95) / 96 * 96;
  const INT tx = m->tx, ty = m->ty;
  // dst keeps its untranslated coordinates; the translation is applied in this box and again as
  // the delta of the masking call, and the two must agree.
  const SFBox deviceBox{{s0 + tx, f0 + ty}, {s0 + outS + tx, f0 + outF + ty}};
  const BOOL direct = InPlace(bitmap);
  SampleMap dst = S::ObtainScratchMap(SFBox{{s0, f0}, {s0 + outS, f0 + outF}}, 1);
  ZM::Cleanup releaseDst([&] { S::ReleaseScratchMap(dst); });
  SampleMap cell = S::ObtainScratchMap(SFBox{{0, 0}, {2, 64}}, 1);
  ZM::Cleanup releaseCell([&] { S::ReleaseScratchMap(cell); });
  const INT dstStride = dst->bitsPerLine / 8;
  Word any = 0;
  for (INT line = 0; line < size.s; line += 2) {
    Word *out = At(dst->base.word, int64_t{line / 2} * 3 * dstStride);
    for (INT col = 0; col < size.f; col += 64) {
      const Word *src;
      INT stride;
      // A cell reads two lines and 64 bits, so the last line of an odd height and a partial last
      // column go through the cleared scratch cell.
      if (direct && line + 1 < size.s && col + 64 <= size.f) {
        src = bitmap->base.word + (int64_t{line} * bitmap->bitsPerLine + col) / 32;
        stride = bitmap->bitsPerLine / 8;
      } else {
        S::Clear(cell);
        S::Transfer(cell, bitmap, SFVec{-bb.min.s - line, -bb.min.f - col});
        src = cell->base.word;
        stride = cell->bitsPerLine / 8;
      }
      any |= ResampleCell2to3(src, stride, out + col / 64 * 3, dstStride);
    }
  }
  CallAdjust(adjust, dst, device);
  // A blank result is not sent to the device; the caller still gets TRUE, since nothing is left to
  // draw.
  if (any != 0) {
    ImagerManhattan::Polygon mask = device->clipper->clipMask;
    auto boxes = [&](S::BoxAction action) { ImagerManhattan::ClipBoxToMask(deviceBox, mask, action); };
    DoMaskBitmap(device, dst, SFVec{tx, ty}, deviceBox, S::BoxGenerator(boxes));
  }
  return true;
}

// ------------------------------------------------------------------ general scaler
INT ScaledLineBits(INT nWords, Scaled::Value scale) {
  // Output bits per source word in 16.16 fixed point. The result is the last edge that
  // ScaleOneLine computes for the same arguments, so a caller can size its line from it.
  const int64_t F = int64_t{scale} * 32;
  return INT((int64_t{nWords} * F + 0x8000) >> 16);
}

Word ScaleOneLine(const Word *src, Word *dst, INT nWords, Scaled::Value scale) {
  const int64_t F = int64_t{scale} * 32;
  // Output position where source word k starts. Rounding the running position keeps errors from
  // adding up: at scale 1.3 a word is 41.6 bits, the edges are 0, 42, 83 and 125, and the widths
  // 42, 41 and 42.
  auto edge = [&](int64_t k) { return (k * F + 0x8000) >> 16; };
  BitWriter w(dst);
  Word any = 0;
  for (INT k = 0; k < nWords;) {
    const Word x = Load(src + k);
    any |= x;
    if (x == 0 || x == ~Word{0}) {
      // Merges equal blank or solid words into one run, whose width is the distance between its
      // outer edges.
      INT j = k + 1;
      while (j < nWords && Load(src + j) == x) j++;
      w.Run(x != 0, edge(j) - edge(k));
      k = j;
      continue;
    }
    const int64_t n64 = edge(k + 1) - edge(k);
    // The range tests come first so that scaleCase is not indexed outside its 256 entries.
    if (n64 < 0 || n64 > 255 || scaleCase[n64] == 255) Crash();
    const INT n = INT(n64);
    // Splits the width over the four bytes with the odd bits spread out: 42 becomes 10, 11, 10 and
    // 11, and 41 becomes 10, 10, 10 and 11. The parts add up to n, so the word ends at the next
    // edge.
    const INT h = (n + 1) / 2;
    const INT l0 = n / 4, l1 = n / 2 - n / 4, l2 = h / 2, l3 = h - h / 2;
    w.Put(Tab(l0)[x >> 24], l0);
    w.Put(Tab(l1)[(x >> 16) & 0xFF], l1);
    w.Put(Tab(l2)[(x >> 8) & 0xFF], l2);
    w.Put(Tab(l3)[x & 0xFF], l3);
    k++;
  }
  w.Flush();
  return any;
}

void Combine2to3(const Word *first, Word *middle, const Word *second, INT n) {
  for (INT i = 0; i < n; i++) middle[i] = (first[i] & kOdd) | (second[i] & kEven);
}
void Combine2to1(Word *dst, const Word *src, INT n) {
  for (INT i = 0; i < n; i++) dst[i] |= src[i];
}
void Combine3to2(Word *first, const Word *middle, Word *second, INT n) {
  for (INT i = 0; i < n; i++) {
    const Word m = middle[i];
    if (m == 0) continue;
    // The dropped middle line is shared out by alternate pixels, so a line one pixel thick still
    // leaves a trace in both neighbours.
    first[i] |= m & kOdd;
    second[i] |= m & kEven;
  }
}

// Returns FALSE when the bitmap cannot be handled here and TRUE when it is done, even if inner was
// not called because there was nothing to draw.
BOOL GeneralMaskHelp(SampleMap bitmap, SFVec origin, SFVec size, InnerProc inner) {
  if (bitmap->kind != S::Kind::raster || bitmap->bitsPerSample != 1) return false;
  const SFBox bb = bitmap->box;
  const int64_t srcS = SF::SizeS(bb), srcF = SF::SizeF(bb);
  const int64_t dS = size.s, dF = size.f;
  // The strongest reduction below takes two lines to one, so anything under half the height is
  // refused.
  if (2 * dS < srcS) return false;
  if (dS < 1 || dF < 1 || srcS < 1 || srcF < 1) return true;
  const Scaled::Value fScale = Scaled::FromReal(REAL(dF) / REAL(srcF));
  const Scaled::Value sScale = Scaled::FromReal(REAL(dS) / REAL(srcS));
  const INT nWords = INT((srcF + 31) / 32);
  // One spare word per line; lines long enough for every bit the line
  // scaler writes (the padded source words scale too).
  const int64_t written = ScaledLineBits(nWords, fScale);
  // The padding bits of the last source word are scaled too, so a line can need more than dF bits:
  // 33 source bits at 3/2 give dF = 50, but the two words write 96.
  const INT wpl = INT((std::max<int64_t>(dF, written) + 31) / 32 + 1);
  SampleMap scaled = S::ObtainScratchMap(SFBox{origin, {INT(origin.s + dS), INT(origin.f + dF)}}, 1, 32 * wpl);
  SampleMap copy = nullptr, mid = nullptr;
  ZM::Cleanup release([&] {
    S::ReleaseScratchMap(scaled);
    if (copy != nullptr) S::ReleaseScratchMap(copy);
    if (mid != nullptr) S::ReleaseScratchMap(mid);
  });
  Assert(scaled->base.bit == 0);
  const INT writtenWords = INT((written + 31) / 32);
  auto lineAt = [&](int64_t L) { return scaled->base.word + L * wpl; };
  // The line scaler reads whole words, so a width that is not a multiple of 32 goes through a
  // one-line copy whose padding can be set.
  const BOOL inPlace = InPlace(bitmap) && srcF % 32 == 0;
  if (!inPlace) copy = S::ObtainScratchMap(SFBox{{0, 0}, {1, INT(srcF)}}, 1);
  int64_t next = 0, copied = -1;
  auto nextSource = [&]() -> const Word * {
    // Requests past the end repeat the last source line; the line steps below may ask for one more
    // than there is.
    const int64_t idx = next < srcS ? next : srcS - 1;
    next++;
    if (inPlace) return bitmap->base.word + idx * (bitmap->bitsPerLine / 32);
    if (idx != copied) {
      S::BasicTransfer(copy, bitmap, SFVec{0, 0}, SFVec{INT(bb.min.s + idx), bb.min.f}, SFVec{1, INT(srcF)});
      const INT tail = INT(srcF % 32);
      if (tail != 0) {
        // The padding after the last sample repeats it.
        Word *last = copy->base.word + (nWords - 1);
        // With srcF = 37 the tail is 5: keep covers the top five bits and the shift by 27 brings
        // the fifth to the bottom. Scaling mixes neighbouring bits, so stray padding would
        // otherwise show in the last pixels.
        const Word x = Load(last);
        const Word keep = ~(~Word{0} >> tail);
        Store(last, (x >> (32 - tail)) & 1 ? (x | ~keep) : (x & keep));
      }
      copied = idx;
    }
    return copy->base.word;
  };
  Word bits = 0;
  // Scales the next source line, so the order of these calls is the order of the source lines. The
  // words past the written ones are zeroed because the combining steps and copies run over all wpl
  // words.
  auto scaleInto = [&](Word *dst) {
    const Word r = ScaleOneLine(nextSource(), dst, nWords, fScale);
    for (INT i = writtenWords; i < wpl; i++) dst[i] = 0;
    bits |= r;
    return r;
  };
  auto clearLine = [&](Word *l) { std::memset(l, 0, size_t(wpl) * 4); };
  auto midLine = [&]() {
    if (mid == nullptr) mid = S::ObtainScratchMap(SFBox{{0, 0}, {1, 32 * wpl}}, 1);
    return mid->base.word;
  };
  int64_t L = 0;
  if (dS >= 2 * srcS) {
    // Each source line to floor((k + 1) s) - floor(k s) output lines.
    for (int64_t k = 0; L < dS; k++) {
      Word *l = lineAt(L);
      const Word r = scaleInto(l);
      // At a scale of 2.5 the lines are repeated 2, 3, 2, 3 times, since the floors of the
      // products are 0, 2, 5, 7 and 10.
      int64_t n = ((k + 1) * int64_t{sScale} >> 16) - (k * int64_t{sScale} >> 16);
      // The last source line takes all the output that remains, so rounding in sScale cannot leave
      // lines unset.
      if (k >= srcS - 1 || n > dS - L) n = dS - L;
      if (n < 1) n = 1;
      for (int64_t j = 1; j < n; j++) {
        if (r != 0) std::memcpy(lineAt(L + j), l, size_t(wpl) * 4);
        else clearLine(lineAt(L + j));
      }
      L += n;
    }
  } else if (dS == srcS) {
    for (; L < dS; L++) scaleInto(lineAt(L));
  } else {
    INT kase;
    // x is the number of short steps and y the number of long steps that together use srcS lines
    // and fill dS. For 10 lines to 13, kase is 3 with x = 4 and y = 3: four 1 -> 1 and three 2 ->
    // 3 steps read 4 + 6 lines and write 4 + 9.
    int64_t x, y;
    if (2 * dS > 3 * srcS) kase = 2, x = 2 * dS - 3 * srcS, y = 2 * srcS - dS;
    else if (dS > srcS) kase = 3, x = 3 * srcS - 2 * dS, y = dS - srcS;
    else if (3 * dS >= 2 * srcS) kase = 5, x = 3 * dS - 2 * srcS, y = srcS - dS;
    else kase = 6, x = 2 * srcS - 3 * dS, y = 2 * dS - srcS;
    const int64_t threshold = (y + 1) / 2;
    const int64_t longLines = kase <= 3 ? 3 : 2;
    // Error term that spreads the two kinds of step evenly: a long step adds x, a short one
    // subtracts y, and over the whole bitmap they cancel. For 10 to 13 the threshold is 2 and the
    // order is short, long, short, long, short, short, long.
    int64_t G = 0;
    while (L < dS) {
      const int64_t remain = dS - L;
      // A long step that would write past the last output line is replaced by a short one.
      const BOOL shortStep = remain < longLines || G + x > threshold;
      if (shortStep) {
        // Even the 1 -> 2 step is too tall when one line is left, so that line is scaled singly.
        if (kase == 2 && remain == 1) {
          scaleInto(lineAt(L));
          L += 1;
          continue;
        }
        G -= y;
        switch (kase) {
          case 2: {  // 1 -> 2
            Word *l = lineAt(L);
            if (scaleInto(l) != 0) std::memcpy(lineAt(L + 1), l, size_t(wpl) * 4);
            else clearLine(lineAt(L + 1));
            L += 2;
            break;
          }
          case 3:
          case 5:  // 1 -> 1
            scaleInto(lineAt(L));
            L += 1;
            break;
          default: {  // 2 -> 1
            Word *l = lineAt(L);
            scaleInto(l);
            Word *m = midLine();
            if (scaleInto(m) != 0) Combine2to1(l, m, wpl);
            L += 1;
            break;
          }
        }
      } else {
        G += x;
        if (kase <= 3) {  // 2 -> 3
          const Word r1 = scaleInto(lineAt(L));
          // The second source line goes straight to the third output line, and the line between is
          // then built from both.
          const Word r2 = scaleInto(lineAt(L + 2));
          if ((r1 | r2) != 0) Combine2to3(lineAt(L), lineAt(L + 1), lineAt(L + 2), wpl);
          else clearLine(lineAt(L + 1));
          L += 3;
        } else {  // 3 -> 2
          // The three calls must stay in this order, since each takes the next source line: the
          // middle one goes to the scratch line and is shared between its neighbours.
          scaleInto(lineAt(L));
          Word *m = midLine();
          const Word r = scaleInto(m);
          scaleInto(lineAt(L + 1));
          if (r != 0) Combine3to2(lineAt(L), m, lineAt(L + 1), wpl);
          L += 2;
        }
      }
    }
  }
  // scaled goes back to the scratch store when this procedure returns, so inner must finish with
  // it during the call.
  if (bits != 0) inner(scaled);
  return true;
}

BOOL GeneralMaskBitmap(Device device, SampleMap bitmap, Transformation m, Adjust adjust) {
  // Signs of the coefficients pick one of four turns. Mirrored transformations match none of them
  // and are refused.
  INT angle;
  if (m->form == 1 && m->a > 0 && m->e > 0) angle = 0;
  else if (m->form == 1 && m->a < 0 && m->e < 0) angle = 180;
  else if (m->form == 2 && m->b < 0 && m->d > 0) angle = 90;
  else if (m->form == 2 && m->b > 0 && m->d < 0) angle = 270;
  else return false;
  // An image reaching past the range of device coordinates is not this
  // route's: its box would not hold it (the axis route clamps it).
  {
    const VEC p0 = T::Transform(m, VEC{REAL(bitmap->box.min.s), REAL(bitmap->box.min.f)});
    const VEC p1 = T::Transform(m, VEC{REAL(bitmap->box.max.s), REAL(bitmap->box.max.f)});
    // The comparison also fails for a NaN, which therefore takes the same refusal.
    auto within = [](REAL v) { return std::fabs(v) < 1073741824.0f; };
    if (!(within(p0.x) && within(p0.y) && within(p1.x) && within(p1.y))) return false;
  }
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  const SFBox tbox = TransformBox(m, bitmap->box, 0);
  const SFBox visible = SF::Intersect(tbox, clipper->clipBox);
  // Nothing falls inside the clip box, which counts as done.
  if (SF::Empty(visible)) return true;
  const SFVec src = SF::Size(bitmap->box), t = SF::Size(tbox);
  // Size in the bitmap's own axes: a quarter turn swaps lines and pixels, and the scaling happens
  // before the turn.
  const SFVec d = angle == 0 || angle == 180 ? t : SFVec{t.f, t.s};
  const REAL rS = REAL(d.s) / REAL(src.s), rF = REAL(d.f) / REAL(src.f);
  // Written as a negated range test so that a NaN ratio is refused too.
  if (!(rS >= 0.5f && rS <= 4.0f && rF >= 0.5f && rF <= 4.0f)) return false;
  // An upright image wholly inside the clip box is scaled at its final device position and masked
  // directly. Anything turned or partly clipped takes the second route, through the 1:1
  // procedures.
  if (angle == 0 && SF::Eq(tbox.min, visible.min) && SF::Eq(tbox.max, visible.max)) {
    auto innerTransfer = [&](SampleMap scaled) {
      SampleMap clip = S::Clip(scaled, clipper->clipBox);
      ZM::Cleanup drop([&] { S::ReleaseDescriptor(clip); });
      if (SF::Empty(clip->box) || clip->kind != S::Kind::raster) return;
      CallAdjust(adjust, clip, device);
      const SFBox box = clip->box;
      auto boxes = [&](S::BoxAction action) { ImagerManhattan::ClipBoxToMask(box, clipper->clipMask, action); };
      DoMaskBitmap(device, clip, SFVec{0, 0}, box, S::BoxGenerator(boxes));
    };
    return GeneralMaskHelp(bitmap, tbox.min, d, InnerProc(innerTransfer));
  }
  const VEC p = T::Transform(m, VEC{REAL(bitmap->box.min.s), REAL(bitmap->box.min.f)});
  Transformation r = T::Rotate(REAL(angle));
  ZM::Cleanup destroy([&] { T::Destroy(r); });
  // The scaled bitmap has its minimum corner at 0, so the rotation is followed by a shift to where
  // the original corner lands, rounded to whole pixels as the cell driver needs.
  T::ApplyPostTranslate(r, VEC{REAL(RoundHalfUp(p.x)), REAL(RoundHalfUp(p.y))});
  auto innerRot = [&](SampleMap scaled) {
    switch (angle) {
      case 0: MB1to1(device, scaled, r, adjust); break;
      case 90: MB1to1L(device, scaled, r, adjust); break;
      case 180: MB1to1I(device, scaled, r, adjust); break;
      default: MB1to1R(device, scaled, r, adjust); break;
    }
  };
  return GeneralMaskHelp(bitmap, SFVec{0, 0}, d, InnerProc(innerRot));
}

// ------------------------------------------------------------------ FixedScale
SpecialEntry RegisterSpecialMaskBitmap(REAL scale, REAL rotation, SpecialProc proc) {
  ZM::MonitorGuard g(lock);
  Transformation s = T::Scale(scale);
  Transformation m = T::PostRotate(s, rotation);
  // The intermediate scaling is destroyed at once; m stays with the entry in the list.
  T::Destroy(s);
  if (m->form >= CARD(kForms)) ZM_RaiseBoundsFault();
  SpecialEntry e = ZM::New<SpecialEntryRep>();
  e->m = m;
  e->proc = proc;
  // Entries go in at the front, so among matching entries FixedScale tries the newest first.
  e->next = lists[m->form];
  lists[m->form] = e;
  return e;
}

SpecialEntry Entries(CARD form) { return form < CARD(kForms) ? lists[form] : nullptr; }

BOOL FixedScale(Device device, SampleMap bitmap, Transformation m, REF) {
  // The cells are placed on whole device pixels, so a fractional translation is left to other
  // routes.
  if (m->integerTranslation == 0) return false;
  if ((device->state->flags & (ImagerDevice::useMaskBitmap | ImagerDevice::boxesAnyOrder)) == 0) return false;
  if (m->form >= CARD(kForms)) return false;
  // Counts an error that leaves by unwinding; the Dismiss before the normal return cancels it. The
  // refusals above return before it exists and are not counted.
  ZM::Cleanup counted([] { errorCount.fetch_add(1, std::memory_order_relaxed); });
  const Adjust adjust = ImagerMaskBitmapAdjust::GetMaskBitmapAdjust(device);
  BOOL done = false;
  for (SpecialEntry e = lists[m->form]; e != nullptr && !done; e = e->next) {
    // Coefficients are compared for forms 0 to 2; for higher forms the form code alone selects the
    // entry.
    if (m->form <= 2 && !(SameWithinRounding(m->a, e->m->a) && SameWithinRounding(m->b, e->m->b) &&
                          SameWithinRounding(m->d, e->m->d) && SameWithinRounding(m->e, e->m->e)))
      continue;
    done = e->proc(device, bitmap, m, adjust);
  }
  // The general scaler gets its turn when no special entry has done the work, and then just for
  // forms 1 and 2 with the switch set.
  if (!done && (m->form == 1 || m->form == 2) && ImagerSwitches::values[kSwitch] != nullptr)
    done = GeneralMaskBitmap(device, bitmap, m, adjust);
  counted.Dismiss();
  return done;
}

INT ErrorCount() { return errorCount.load(); }
INT CrashCount() { return crashCount.load(); }

// ------------------------------------------------------------------ debugging aids
void Look(SampleMap *array) {
  ZM::MonitorGuard g(lock);
  lookArray = array;
  lookCount = 0;
}
void SaveIt(SampleMap map, Transformation m) {
  ZM::MonitorGuard g(lock);
  // Does nothing until Look has supplied an array, and stops at its 1000 slots.
  if (lookArray == nullptr || lookCount >= 1000) return;
  if (lookTransforms == nullptr) lookTransforms = static_cast<Transformation *>(
                                     ZM_NewObject(sizeof(Transformation) * 1000, ZM::TypeOf<REF>()));
  lookArray[lookCount] = S::Copy(map);
  lookTransforms[lookCount] = m != nullptr ? T::Copy(m) : nullptr;
  lookCount++;
}
void SaveItRaw(Word *base, INT bytesPerLine, INT sSize, INT fSize) {
  // Wraps the caller's memory in a temporary descriptor, with the total size rounded up to whole
  // words, so that SaveIt can copy it; the descriptor is released on the way out.
  SampleMap d = S::ObtainUnsafeDescriptor(SFVec{sSize, fSize}, 1, bytesPerLine * 8, RasterOp::BitAddress{base, 0},
                                          nullptr, INT((int64_t{sSize} * bytesPerLine + 3) / 4), SFVec{0, 0},
                                          SFVec{0, 0});
  ZM::Cleanup drop([&] { S::ReleaseDescriptor(d); });
  SaveIt(d, nullptr);
}
void BreakStore(REF a, INT b) {
  // A zero b leaves the kept pair as it was.
  if (b == 0) return;
  breakA = a;
  breakB = b;
}
INT SavedCount() { return lookCount; }

// ------------------------------------------------------------------ start
namespace {

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

void Start() {
  ImagerSwitches::Define(kSwitch, A("GeneralBitmapScale"),
                         Rope::FromCString("Controls fast general bitmap scaling (new feature) in the range of 1/2 to 2/1"),
                         A("true"));
  RegisterSpecialMaskBitmap(1, 0, &MB1to1);
  RegisterSpecialMaskBitmap(1, 90, &MB1to1L);
  RegisterSpecialMaskBitmap(1, -90, &MB1to1R);
  RegisterSpecialMaskBitmap(1, 180, &MB1to1I);
  RegisterSpecialMaskBitmap(1.5f, 0, &FaxyMaskBitmap);
  RegisterSpecialMaskBitmap(1.5f, 90, &MB2to3L);
  RegisterSpecialMaskBitmap(1.5f, -90, &MB2to3R);
  RegisterSpecialMaskBitmap(1.5f, 180, &MB2to3I);
  RegisterSpecialMaskBitmap(1.25f, 0, &MB4to5);
  RegisterSpecialMaskBitmap(1.25f, 90, &MB4to5L);
  RegisterSpecialMaskBitmap(1.25f, -90, &MB4to5R);
  RegisterSpecialMaskBitmap(1.25f, 180, &MB4to5I);
  // The tables must exist before FixedScale is announced on the next line, because the cell
  // procedures read them without checking.
  BuildTables();
  ImagerFastBits::AddSpecialScale(A("FixedScale"), &FixedScale, nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace

const uint8_t *InvertTab() {
  // Makes sure Start has run, so the pointer read next is already set.
  start.Ensure();
  return invertTab;
}
const uint8_t *CountTab() {
  start.Ensure();
  return countTab;
}
const Word *TransTab(INT l) {
  start.Ensure();
  // l is not checked here; the caller keeps it within 0 to 32.
  return transTab + 256 * l;
}
const uint8_t *ScaleCase() {
  start.Ensure();
  return scaleCase;
}

}  // namespace ImagerFastBits1

extern "C" void ZM_install_ImagerFastBits1Impl() { ZM::DeclareProgram("ImagerFastBits1Impl", {"ImagerFastBits", "ImagerFastBits1"}); }
extern "C" void ZM_run_ImagerFastBits1Impl() { ImagerFastBits1::start.Ensure(); }
