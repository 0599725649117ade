// Tiles of any size.  Fast1 builds one pattern word per line (power-of-two
// widths need only doubling and a rotation) and fills the line with it;
// Fast2 replicates narrow tiles across a word with one multiplication and
// fills the line word by word from a running phase; Fast3 copies wide tile
// lines 32 bits at a time.  DumbOp is the bit-by-bit reference.
#include "RasterOpModules.h"
#include "RasterOpWords.h"
#include "UnsafeTile.h"

namespace UnsafeTile {
namespace {

using namespace RasterOp::Words;
using RasterOp::BitAddress;

struct Replicators {
  Word replicator[33];
  CARD replicatedWidth[33];
};
constexpr Replicators MakeReplicators() {
  Replicators r{};
  for (CARD w = 1; w <= 32; ++w) {
    Word sum = 0;
    for (CARD k = 1; k * w <= 32; ++k) sum += Word{1} << (32 - k * w);
    r.replicator[w] = sum;
    r.replicatedWidth[w] = w * (32 / w);
  }
  return r;
}
constexpr Replicators kRep = MakeReplicators();

void Check(const TileOpArgs *a) {
  if (a->fPhase >= a->tileWidth || a->shift >= a->tileWidth || a->sPhase >= a->tileHeight ||
      a->dstFunc > 3)
    ZM::Raise(AssertionFailed);
}

// n (1..32) tile bits at pos bits after the line's start (base, bit),
// left-justified, each tile word XORed with x; reads only the words that
// hold them.
inline Word TileBits(const Word *base, CARD bit, uint64_t pos, CARD n, Word x) {
  pos += bit;
  const Word *p = base + (pos >> 5);
  const CARD r = CARD(pos & 31);
  Word v = (Load(p) ^ x) << r;
  if (r + n > 32) v |= (Load(p + 1) ^ x) >> (32 - r);
  return v & LeftBits(n);
}

// Calls line(dstWord, dstBit, tileWord, tileBit, phase) for every line.
template <class LineFn>
void ForLines(const TileOpArgs *a, LineFn line) {
  CARD t = a->sPhase, p = a->fPhase;
  uint64_t db = a->dstBit;
  for (CARD j = 0; j < a->height; ++j, db += a->dstBpl) {
    const uint64_t tb = a->tileBit + uint64_t(t) * a->tileBpl;
    line(a->dst + (db >> 5), CARD(db & 31), a->tile + (tb >> 5), CARD(tb & 31), p);
    if (++t == a->tileHeight) {
      t = 0;
      p = (p + a->tileWidth - a->shift) % a->tileWidth;
    }
  }
}

// Stores the line's words; gen(q0, q1) gives the pattern for the word's
// bits q0..q1-1 (called in order, positioned as in the destination word).
template <CARD DF, class Gen>
inline void PutLine(Word *d, CARD bit, CARD width, Gen &gen) {
  const CARD n = CARD((uint64_t{bit} + width + 31) >> 5);
  const CARD endBit = CARD((uint64_t{bit} + width - 1) & 31) + 1;
  for (CARD k = 0; k < n; ++k) {
    const CARD q0 = k == 0 ? bit : 0, q1 = k == n - 1 ? endBit : 32;
    const Word m = FirstMask(q0) & LastMask(0, q1);
    PutMasked<2 * DF>(d + k, gen(q0, q1), m);
  }
}

template <template <CARD> class Routine>
void ByFunc(const TileOpArgs *a) {
  switch (a->dstFunc) {
    case 0: Routine<0>::Run(a); break;
    case 1: Routine<1>::Run(a); break;
    case 2: Routine<2>::Run(a); break;
    default: Routine<3>::Run(a); break;
  }
}

template <CARD DF>
struct Fast2Routine {
  static void Run(const TileOpArgs *a) {
    const CARD tw = a->tileWidth;
    ForLines(a, [&](Word *d, CARD dbit, const Word *tl, CARD tbit, CARD phase) {
      Word r = TileBits(tl, tbit, 0, tw, a->srcXor);
      if (tw <= 16) r = (r >> (32 - tw)) * kRep.replicator[tw];
      const CARD period = tw <= 16 ? kRep.replicatedWidth[tw] : tw;
      CARD v = phase;  // below period: period is a multiple of tw
      auto gen = [&](CARD q0, CARD q1) {
        Word pat = r << v;
        for (CARD pos = period - v; pos < 32; pos += period) pat |= r >> pos;
        v += q1 - q0;
        while (v >= period) v -= period;
        return pat >> q0;
      };
      PutLine<DF>(d, dbit, a->width, gen);
    });
  }
};

template <CARD DF>
struct Fast3Routine {
  static void Run(const TileOpArgs *a) {
    const CARD tw = a->tileWidth;
    ForLines(a, [&](Word *d, CARD dbit, const Word *tl, CARD tbit, CARD phase) {
      CARD tp = phase;
      auto gen = [&](CARD q0, CARD q1) {
        CARD len = q1 - q0, got = 0;
        Word pat = 0;
        while (got < len) {
          const CARD n = std::min(len - got, tw - tp);
          pat |= TileBits(tl, tbit, tp, n, a->srcXor) >> got;
          got += n;
          tp += n;
          if (tp == tw) tp = 0;
        }
        return pat >> q0;
      };
      PutLine<DF>(d, dbit, a->width, gen);
    });
  }
};

}  // namespace

void Fast1(const TileOpArgs *a) {
  Check(a);
  const CARD tw = a->tileWidth;
  if (tw > 32 || (tw & (tw - 1)) != 0) ZM::Raise(AssertionFailed);
  if (a->width == 0 || a->height == 0) return;
  const RasterOp::TileProc fill = RasterOp::tileOps[2 * a->dstFunc];
  ForLines(a, [&](Word *d, CARD dbit, const Word *tl, CARD tbit, CARD phase) {
    Word w = TileBits(tl, tbit, 0, tw, a->srcXor);
    for (CARD s = tw; s < 32; s *= 2) w |= w >> s;
    if (phase) w = (w << phase) | (w >> (32 - phase));
    if (dbit) w = (w >> dbit) | (w << (32 - dbit));
    const Word raw = Swap(w);
    fill(BitAddress{d, dbit}, &raw, 0, 0, 1, 1, a->width);
  });
}

void Fast2(const TileOpArgs *a) {
  Check(a);
  if (a->tileWidth > 32) ZM::Raise(AssertionFailed);
  if (a->width == 0 || a->height == 0) return;
  ByFunc<Fast2Routine>(a);
}

void Fast3(const TileOpArgs *a) {
  Check(a);
  if (a->width == 0 || a->height == 0) return;
  ByFunc<Fast3Routine>(a);
}

void Op(const TileOpArgs *a) {
  Check(a);
  if (a->width == 0 || a->height == 0) return;
  const CARD tw = a->tileWidth;
  if (tw > 32)
    Fast3(a);
  else if ((tw & (tw - 1)) != 0)
    Fast2(a);
  else
    Fast1(a);
}

void DumbOp(const TileOpArgs *a) {
  Check(a);
  if (a->width == 0 || a->height == 0) return;
  const CARD tw = a->tileWidth;
  ForLines(a, [&](Word *d, CARD dbit, const Word *tl, CARD tbit, CARD phase) {
    for (CARD k = 0; k < a->width; ++k) {
      const uint64_t tpos = tbit + uint64_t((phase + uint64_t(k)) % tw);
      const Word tword = Load(tl + (tpos >> 5)) ^ a->srcXor;
      const Word t = (tword >> (31 - (tpos & 31))) & 1;
      const uint64_t dpos = dbit + uint64_t(k);
      Word *p = d + (dpos >> 5);
      const Word m = Word{1} << (31 - (dpos & 31));
      Word w = Load(p);
      const Word tb = t ? m : 0;
      switch (a->dstFunc) {
        case 0: w = (w & ~m) | tb; break;
        case 1: w = w & (tb | ~m); break;
        case 2: w = w | tb; break;
        default: w = w ^ tb; break;
      }
      Store(p, w);
    }
  });
}

}  // namespace UnsafeTile

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_UnsafeTileImpl() { ZM::DeclareProgram("UnsafeTileImpl", {"UnsafeTile"}); }
extern "C" void ZM_run_UnsafeTileImpl() {}
