// Tiles: a sample map repeated over the plane, each band of tile-height
// lines shifted by the phase.  Word-wide tiles of power-of-two height go to
// the RasterOp tile procedures; tiles narrower than a word are written a
// word at a time from a replicated, rotated row; other narrow tiles are
// widened to about 256 bits before the general path.
#include <climits>

#include "Atom.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerSample {
namespace {

using RasterOp::BitAddress;

// Slot in ImagerSwitches::values. Start fills it with the atom "true", and TileBoxes takes the
// narrow-tile path only while the slot is not null.
constexpr INT kUseSmallTile = 20;

void Start() {
  ImagerSwitches::Define(kUseSmallTile, Atom::MakeAtom(Rope::FromCString("usesmalltile")),
                         Rope::FromCString("Use special code for small tiles"),
                         Atom::MakeAtom(Rope::FromCString("true")));
}
ZM::LazyStart start{&Start};

// The % operator takes the sign of the dividend, so a negative remainder is lifted by b: Mod(-3,
// 5) is 2. Boxes that start above or left of the tile origin depend on this.
inline int64_t Mod(int64_t a, int64_t b) {
  if (b < 1) ZM_RaiseArithmeticFault();
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}
// Subtracting Mod first makes the division exact, so it rounds down for negative a as well:
// FloorDiv(-3, 5) is (-3 - 2) / 5 = -1, the band just above the tile.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  if (b < 1) ZM_RaiseArithmeticFault();
  return (a - Mod(a, b)) / b;
}
inline BOOL PowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

struct TileGeom {
  SFBox tb;
  int64_t H, W, p;
};
// Rejects an empty tile, since H and W serve as divisors, and brings a phase of W or more below W:
// phase 12 with width 10 becomes 2.
TileGeom Geom(SampleMap tile, INT phase) {
  TileGeom g{tile->box, SF::SizeS(tile->box), SF::SizeF(tile->box), phase};
  if (g.H < 1 || g.W < 1) ZM_RaiseArithmeticFault();
  if (g.p >= g.W) g.p = Mod(g.p, g.W);
  return g;
}

// The general path: BasicTransfer of tile pieces, band by band.
void GeneralTile(SampleMap map, SampleMap tile, const TileGeom &g, SFBox box, Function f) {
  const SFBox r = SF::Intersect(box, map->box);
  if (SF::Empty(r)) return;
  const int64_t dy = int64_t(r.min.s) - g.tb.min.s;
  const int64_t q = FloorDiv(dy, g.H);
  int64_t row = Mod(dy, g.H);
  // Band q is shifted right by p * q, so the tile column at the left edge moves back by that
  // amount. With W = 10, p = 3, q = 2 and the box starting at the tile's own left edge, col =
  // Mod(-6, 10) = 4; the next band starts at 1.
  int64_t col = Mod(int64_t(r.min.f) - g.tb.min.f - g.p * q, g.W);
  for (int64_t s = r.min.s; s < r.max.s;) {
    const int64_t a = std::min<int64_t>(r.max.s - s, g.H - row);
    int64_t c = col;
    for (int64_t fpos = r.min.f; fpos < r.max.f;) {
      const int64_t w = std::min<int64_t>(r.max.f - fpos, g.W - c);
      BasicTransfer(map, tile, {INT(s), INT(fpos)}, {INT(g.tb.min.s + row), INT(g.tb.min.f + c)},
                    {INT(a), INT(w)}, f);
      fpos += w;
      c = 0;
    }
    s += a;
    // Only the first band can start partway down the tile, and only the first piece of a band
    // partway across it; later ones start at row 0 and column 0.
    row = 0;
    col = Mod(col - g.p, g.W);
  }
}

// The byte swap puts the leftmost sample in the most significant bits, so a right shift moves
// samples to the right. Code that shifts or masks map words must go through Load and Store.
inline Word Load(const Word *p) { return __builtin_bswap32(*p); }
inline void Store(Word *p, Word v) { *p = __builtin_bswap32(v); }
inline void PutMasked(Word *p, Word v, Word m) { Store(p, (v & m) | (Load(p) & ~m)); }

// Tiles narrower than a word, replace only: each tile row replicated over a
// word once per call; per box the row and rotation are found once, and per
// line the rotation changes only when the tile row wraps.
struct SmallRows {
  Word rows[256];
  INT count;  // rows precomputed (the tile height, at most 256)
};
// Needs 0 < t < 32 and a tile with one word per line. The top t bits are kept, then each pass
// doubles the filled length: t = 5 fills 10, 20, then all 32 bits.
inline Word ReplicatedRow(SampleMap tile, int64_t row, int64_t t) {
  Word G = Load(tile->base.word + row) & (~Word{0} << (32 - t));
  for (int64_t k = t; k < 32; k *= 2) G |= G >> k;
  return G;
}

void SmallTile(SampleMap map, SampleMap tile, const TileGeom &g, const SmallRows &rows, SFBox box) {
  if (SF::SizeF(box) <= 0 || SF::SizeS(box) <= 0) return;
  if (!SF::Inside(box, map->box)) ZM_RaiseArithmeticFault();
  const int64_t b = map->bitsPerSample;
  const int64_t t = g.W * b, pb = g.p * b;
  if (pb >= 32) ZM_RaiseBoundsFault();
  // A word holds 32 / t whole periods plus rem bits, so the next word starts rem bits further into
  // the pattern. For t = 5, rem is 2; for t = 8 it is 0 and the same word serves the whole line.
  const CARD rem = CARD(32 % t);
  const int64_t dy = int64_t(box.min.s) - g.tb.min.s;
  int64_t row = Mod(dy, g.H);
  const int64_t m = (int64_t(box.min.f) - map->box.min.f) * b +
                    (int64_t(box.min.s) - map->box.min.s) * map->bitsPerLine + map->base.bit;
  Word *d = map->base.word + (m >> 5);
  const size_t wpl = size_t(map->bitsPerLine / 32);
  const int64_t t0 = m & 31, u = t0 + int64_t(SF::SizeF(box)) * b;
  const int64_t n = (u + 31) >> 5;
  const Word first = ~Word{0} >> t0;
  // When the box ends on a word boundary, u & 31 is 0 and the last word is written in full;
  // otherwise only its top u & 31 bits are.
  const Word last = (u & 31) ? ~(~Word{0} >> (u & 31)) : ~Word{0};
  // E is how far right the row must rotate so that the right tile bit lands at bit t0 of the first
  // word. With t = 5, t0 = 4, pb = 2, one band down and the box at the tile's left edge, E = 6 mod
  // 5 = 1, so bit 4 shows tile bit 3.
  int64_t E = Mod(t0 + FloorDiv(dy, g.H) * pb - (int64_t(box.min.f) - g.tb.min.f) * b, t);
  const CARD tc = CARD(t);
  for (INT s = box.min.s; s < box.max.s; ++s, d += wpl) {
    const Word G = row < rows.count ? rows.rows[row] : ReplicatedRow(tile, row, t);
    Word J = E ? (G << (tc - CARD(E))) | (G >> CARD(E)) : G;
    // Both box edges fall in this one word, so both masks must apply at once.
    if (n == 1) {
      PutMasked(d, J, first & last);
    } else {
      PutMasked(d, J, first);
      for (int64_t j = 1; j < n - 1; ++j) {
        if (rem) J = (J << rem) | (J >> (tc - rem));
        Store(d + j, J);
      }
      if (rem) J = (J << rem) | (J >> (tc - rem));
      PutMasked(d + n - 1, J, last);
    }
    if (++row == g.H) {
      row = 0;
      E += pb;
      // E and pb are both below t, so one subtraction is enough.
      if (E >= t) E -= t;
    }
  }
}

}  // namespace

// Reads at most one tile period from the map, then repeats it inside the buffer. With W = 5, c = 3
// and n = 12, it reads 2 samples, then 3 from the tile's left edge, and copies the other 7 from
// index 0 to index 5. That copy overlaps itself, so it must run upward for the period to repeat.
void GetTileSamples(SampleMap tile, INT phase, SFVec init, SampleBuffer buffer) {
  const TileGeom g = Geom(tile, phase);
  const INT n = buffer->length;
  const int64_t dy = int64_t(init.s) - g.tb.min.s;
  const int64_t q = FloorDiv(dy, g.H), r = Mod(dy, g.H);
  const int64_t c = Mod(int64_t(init.f) - g.tb.min.f - g.p * q, g.W);
  const INT gcount = INT(std::min<int64_t>(g.W - c, n));
  GetSamples(tile, {INT(g.tb.min.s + r), INT(g.tb.min.f + c)}, {0, 1}, buffer, 0, gcount);
  const INT m = INT(std::min<int64_t>(n - gcount, c));
  GetSamples(tile, {INT(g.tb.min.s + r), g.tb.min.f}, {0, 1}, buffer, gcount, m);
  if (n - gcount - m > 0) CopySamples(buffer, buffer, gcount + m, 0, n - gcount - m);
}

// Where four samples divide a word evenly, the tile is one word wide, as the word-wide path of
// TileBoxes needs: 4 by 32 at 1 bit, 4 by 4 at 8 bits. Stipple bit 15 is the top left sample. A
// tile that does not fit is replaced by a new map, so callers must use the result.
SampleMap TileFromStipple(Word stipple, INT bps, Word value0, Word value1, SampleMap tile) {
  const SFBox size = (32 % (4 * bps) == 0) ? SFBox{{0, 0}, {4, 32 / bps}} : SFBox{{0, 0}, {8, 128}};
  SampleMap pattern = ObtainScratchMap({{0, 0}, {4, 4}}, bps, 0);
  for (INT i = 0; i < 4; ++i)
    for (INT j = 0; j < 4; ++j)
      Put(pattern, {i, j}, (stipple >> (15 - (4 * i + j))) & 1 ? value1 : value0, 0);
  if (tile == nullptr || tile->bitsPerSample != bps || !SF::Eq(tile->box.min, size.min) ||
      !SF::Eq(tile->box.max, size.max))
    tile = NewSampleMap(size, bps, 0);
  Clear(tile);
  GeneralTile(tile, pattern, Geom(pattern, 0), tile->box, 0);
  ReleaseScratchMap(pattern);
  return tile;
}

void Tile(SampleMap map, SFBox box, SampleMap tile, INT phase, Function f) {
  const SFBox r = SF::Intersect(box, map->box);
  TileBoxes(map, [&](BoxAction action) { action(r); }, tile, phase, f);
}

void TileBoxes(SampleMap map, BoxGenerator boxes, SampleMap tile, INT phase, Function f) {
  // The switch must be defined before its slot is read below.
  start.Ensure();
  if (map->immutable) ZM_RaiseBoundsFault();
  f &= 7;
  const TileGeom g = Geom(tile, phase);
  const BOOL raster = map->kind == Kind::raster && tile->kind == Kind::raster;
  const int64_t b = map->bitsPerSample;
  if (raster && tile->bitsPerSample == b && PowerOfTwo(b) && tile->bitsPerLine == 32 &&
      tile->base.bit == 0) {
    // Each destination word must line up with exactly one tile word, so there can be no phase, map
    // lines must be whole words, and the tile's left edge must fall on a word boundary of the map.
    if (g.p == 0 && map->base.bit == 0 && map->bitsPerLine % 32 == 0 && PowerOfTwo(g.H) &&
        g.W * b == 32 && Mod((int64_t(g.tb.min.f) - map->box.min.f) * b, 32) == 0) {
      const CARD rowOffset = CARD(-int64_t(g.tb.min.s)) & CARD(g.H - 1);
      auto fast = [&](SFBox bx) {
        if (SF::Empty(bx)) return;
        // Boxes outside the map raise a fault here and in SmallTile, while GeneralTile clips them;
        // Tile clips before it calls.
        if (!SF::Inside(bx, map->box)) ZM_RaiseArithmeticFault();
        const int64_t off = (int64_t(bx.min.s) - map->box.min.s) * map->bitsPerLine +
                            (int64_t(bx.min.f) - map->box.min.f) * b;
        RasterOp::tileOps[f](BitAddress{map->base.word + (off >> 5), CARD(off & 31)},
                             tile->base.word, CARD(map->bitsPerLine),
                             (CARD(bx.min.s) + rowOffset) & CARD(g.H - 1), CARD(g.H),
                             CARD(SF::SizeS(bx)), CARD(int64_t(SF::SizeF(bx)) * b));
      };
      boxes(fast);
      return;
    }
    if (f == 0 && ImagerSwitches::values[kUseSmallTile] != nullptr && g.W * b < 32 &&
        map->bitsPerLine % 32 == 0) {
      SmallRows rows;
      rows.count = INT(std::min<int64_t>(g.H, 256));
      for (INT r = 0; r < rows.count; ++r) rows.rows[r] = ReplicatedRow(tile, r, g.W * b);
      auto small = [&](SFBox bx) { SmallTile(map, tile, g, rows, bx); };
      boxes(small);
      return;
    }
  }
  if (raster && tile->bitsPerSample == b &&
      b * g.W >= std::min<int64_t>(b * SF::SizeF(map->box), 256)) {
    auto general = [&](SFBox bx) { GeneralTile(map, tile, g, bx, f); };
    boxes(general);
    return;
  }
  if (b > 32) ZM_RaiseBoundsFault();
  const int64_t k = (g.W + 255) / g.W;
  // The width stays a multiple of W so the pattern still joins at the seam. A 5-sample tile gives
  // k = 52, so 260 samples at 1 bit, or 5 * 7 = 35 samples (280 bits) at 8 bits.
  const int64_t wide = g.W * ((k + b - 1) / b);
  SampleMap w = ObtainScratchMap(
      {g.tb.min, {g.tb.max.s, INT(std::min<int64_t>(INT_MAX, g.tb.min.f + wide))}}, INT(b), 0);
  // The scratch map covers just one band starting at the tile's top, so no phase is applied here;
  // wg carries the phase into the final transfer.
  GeneralTile(w, tile, g, w->box, 0);
  const TileGeom wg = Geom(w, INT(g.p));
  auto general = [&](SFBox bx) { GeneralTile(map, w, wg, bx, f); };
  boxes(general);
  ReleaseScratchMap(w);
}

}  // namespace ImagerSample

void ZM_install_ImagerSampleTileImpl() {
  ZM::DeclareProgram("ImagerSampleTileImpl", {"ImagerSample"});
}
void ZM_run_ImagerSampleTileImpl() { ImagerSample::start.Ensure(); }
