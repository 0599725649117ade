// Tiles: the fast, small-tile, widened and general paths give the same maps,
// equal to the tiled-plane formula; stipple tiles; tile samples.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Atom.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"

using namespace ImagerSample;

namespace {

// C++ gives a remainder the sign of the dividend, so b is added and the remainder taken again:
// Mod(-1, 3) is (-1 + 3) % 3 = 2. It needs b > 0.
INT Mod(int64_t a, int64_t b) { return INT(((a % b) + b) % b); }

// The tiled plane's sample at (s, f).
Word Plane(SampleMap tile, INT phase, SFVec p) {
  const SFBox tb = tile->box;
  const int64_t H = SF::SizeS(tb), W = SF::SizeF(tb);
  const int64_t dy = int64_t(p.s) - tb.min.s;
  // The band of tile copies that holds line s. Taking the remainder off first makes the division
  // exact, so it floors above the tile too: dy = -1 with H = 3 gives (-1 - 2) / 3 = -1, not 0.
  const int64_t q = (dy - Mod(dy, H)) / H;
  // Band q is shifted by q times the phase along f, so the phase comes off before wrapping: with W
  // = 3, phase 1 and q = 1, f = 0 reads column Mod(-1, 3) = 2.
  const INT r = Mod(dy, H), c = Mod(int64_t(p.f) - tb.min.f - int64_t(phase % W) * q, W);
  return Get(tile, {tb.min.s + r, tb.min.f + c});
}

// The 3 x 5 tile of ones with zeros on its two diagonals, or its inverse.
SampleMap DiagonalTile(INT bps, BOOL inverted, SFVec at) {
  SampleMap t = NewSampleMap({at, {at.s + 3, at.f + 5}}, bps, 32);
  // All bps bits set, 15 for bps 4. The 32-bit case stands apart because shifting a Word by its
  // full width is undefined.
  const Word one = bps == 32 ? ~Word{0} : (Word{1} << bps) - 1;
  for (INT i = 0; i < 3; ++i)
    for (INT j = 0; j < 5; ++j) {
      // Columns 0 and 4 in the first line, 1 and 3 in the second, and only 2 in the third, where
      // the diagonals meet.
      const BOOL diag = j == i || j == 4 - i;
      Put(t, {at.s + i, at.f + j}, (diag != inverted) ? 0 : one, 0);
    }
  return t;
}

// The setting outlasts the call, so a test sets it before each TileBoxes whose route matters and
// turns it on again afterwards.
void SetSmallTile(BOOL on) {
  ImagerSwitches::Set(20, Atom::MakeAtom(Rope::FromCString("usesmalltile")),
                      on ? Atom::MakeAtom(Rope::FromCString("true")) : nullptr);
}

TEST(SampleTiles, PathsAgreeWithThePlane) {
  std::mt19937 rng(5);
  for (INT bps : {1, 2, 4}) {
    // With one line per band, q changes on every scan line, so the phase shift builds up line by
    // line.
    SampleMap line = NewSampleMap({{1, 1}, {2, 4}}, bps, 32);  // a 1 x 3 tile
    for (INT f = 1; f < 4; ++f) Put(line, {1, f}, Word(f), 0);
    // On the stack, where the collector sees them.
    SampleMap tiles[] = {DiagonalTile(bps, false, {0, 0}), DiagonalTile(bps, true, {2, -3}), line};
    for (SampleMap tile : tiles)
      for (INT phase : {3, 1, 0, INT(SF::SizeF(tile->box))})
        for (int set = 0; set < 4; ++set) {
          std::vector<SFBox> boxes;
          for (int k = 0; k < 6; ++k) {
            const INT s0 = INT(rng() % 100), f0 = INT(rng() % 100);
            boxes.push_back({{s0, f0}, {s0 + 1 + INT(rng() % (100 - s0)), f0 + 1 + INT(rng() % (100 - f0))}});
          }
          // The whole map comes last, so every sample has a tile value to compare. It also paints
          // over the random boxes, which must change nothing.
          boxes.push_back({{0, 0}, {100, 100}});
          auto gen = [&](BoxAction a) { for (SFBox b : boxes) a(b); };
          SampleMap small = NewSampleMap({{0, 0}, {100, 100}}, bps, 0);
          SampleMap general = NewSampleMap({{0, 0}, {100, 100}}, bps, 0);
          Clear(small);
          Clear(general);
          SetSmallTile(true);
          TileBoxes(small, gen, tile, phase, 0);
          SetSmallTile(false);
          TileBoxes(general, gen, tile, phase, 0);
          SetSmallTile(true);
          for (INT s = 0; s < 100; ++s)
            for (INT f = 0; f < 100; ++f) {
              const Word want = Plane(tile, phase, {s, f});
              ASSERT_EQ(Get(small, {s, f}), want) << "small bps " << bps << " phase " << phase << " at " << s << "," << f;
              ASSERT_EQ(Get(general, {s, f}), want) << "general bps " << bps << " phase " << phase;
            }
        }
  }
}

TEST(SampleTiles, FastPathOfWordWideTilesAndOtherFunctions) {
  std::mt19937 rng(9);
  for (INT bps : {1, 2, 4, 8}) {
    SampleMap tile = NewSampleMap({{-3, 0}, {1, 32 / bps}}, bps, 32);  // 4 lines, one word each
    for (INT s = -3; s < 1; ++s)
      for (INT f = 0; f < 32 / bps; ++f) Put(tile, {s, f}, Word(rng()), 0);
    for (Function fn = 0; fn < 8; ++fn) {
      SampleMap a = NewSampleMap({{0, 0}, {40, 90}}, bps, 0), model = NewSampleMap({{0, 0}, {40, 90}}, bps, 0);
      for (INT s = 0; s < 40; ++s)
        for (INT f = 0; f < 90; ++f) {
          // Both maps start from the same noise, as a function may combine the tile with what is
          // already there.
          const Word v = Word(rng());
          Put(a, {s, f}, v, 0);
          Put(model, {s, f}, v, 0);
        }
      // The left edge falls inside a 32-bit word at each depth (bit 5, 10, 20 or 40). Equal
      // compares whole maps, so a sample changed outside the box fails too.
      const SFBox box = {{3, 5}, {37, 88}};
      Tile(a, box, tile, 0, fn);
      for (INT s = box.min.s; s < box.max.s; ++s)
        for (INT f = box.min.f; f < box.max.f; ++f) Put(model, {s, f}, Plane(tile, 0, {s, f}), fn);
      ASSERT_TRUE(Equal(a, model)) << "bps " << bps << " fn " << fn;
    }
  }
}

TEST(SampleTiles, TileSamplesAndStipples) {
  SampleMap t = NewSampleMap({{0, 0}, {2, 3}}, 8, 0);
  for (INT s = 0; s < 2; ++s)
    for (INT f = 0; f < 3; ++f) Put(t, {s, f}, Word(10 * s + f), 0);
  SampleBuffer b = NewSamples(8);
  GetTileSamples(t, 1, {2, 0}, b);  // the second band, shifted by one
  for (INT i = 0; i < 8; ++i) EXPECT_EQ(b->samples[i], Word((i + 2) % 3)) << i;

  // The top bit of the stipple is the sample at (0, 0) of a 4 x 4 pattern, repeated along f to 32
  // samples.
  SampleMap st = TileFromStipple(0x8000, 1, 0, 1, nullptr);
  EXPECT_TRUE(SF::Eq(st->box.max, {4, 32}));
  for (INT s = 0; s < 4; ++s)
    for (INT f = 0; f < 32; ++f) EXPECT_EQ(Get(st, {s, f}), s == 0 && f % 4 == 0 ? 1u : 0u);
  // Passing the old tile in reuses it: the same map comes back, so st itself now shows the new
  // pattern, whose lowest bit is at (3, 3).
  SampleMap again = TileFromStipple(0x0001, 1, 0, 1, st);
  EXPECT_EQ(again, st);
  EXPECT_EQ(Get(st, {3, 3}), 1u);
  EXPECT_EQ(Get(st, {0, 0}), 0u);
  // Here the pattern also repeats along s: (4, 124) falls on pattern position (0, 0) and gets 9,
  // its neighbour gets 7.
  SampleMap wide = TileFromStipple(0x8000, 16, 7, 9, nullptr);
  EXPECT_TRUE(SF::Eq(wide->box.max, {8, 128}));
  EXPECT_EQ(Get(wide, {4, 124}), 9u);
  EXPECT_EQ(Get(wide, {4, 125}), 7u);
  // A tile with no lines has H = 0, which cannot be wrapped around, so an arithmetic fault is
  // expected.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] {
    Tile(NewSampleMap({{0, 0}, {4, 4}}, 1, 0), {{0, 0}, {4, 4}}, NewSampleMap({{0, 0}, {0, 3}}, 1, 0), 0, 0);
  }));
}

}  // namespace
