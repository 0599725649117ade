// Sample maps against a naive per-sample model: random operations over many
// depths, base bits, functions, and raster and object maps; the pools and
// their limits; size arithmetic; a page written as P4 straight from its
// storage and read back by netpbm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Atom.h"
#include "CountedVM.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "RasterOpTestUtil.h"
#include "SafeStorage.h"
#include "TestTempDir.h"

using namespace ImagerSample;
using RasterOp::BitAddress;

namespace {

// ------------------------------------------------------------------ the model

struct Model {
  // Half-open box: min is the first sample and max lies one past the last on both axes.
  SFBox box;
  INT bps;
  // The samples line by line, (max.f - min.f) to a line, without padding. They must hold values
  // already cut to the depth, since Agrees compares them unmasked.
  std::vector<Word> v;
  // Depth 32 is treated apart because shifting a 32-bit word by 32 is undefined. For 3 bits the
  // result is (1 << 3) - 1 = 7.
  Word mask() const { return bps == 32 ? ~Word{0} : (Word{1} << bps) - 1; }
  // Does no bounds check, so p must be in the box. With box (-2, 3) to (2, 13), sample (0, 5) is
  // at 2 * 10 + 2 = 22.
  Word &at(SFVec p) {
    return v[size_t(p.s - box.min.s) * size_t(box.max.f - box.min.f) + size_t(p.f - box.min.f)];
  }
  BOOL in(SFVec p) const { return SF::In(p, box); }
};

// The low bit of f complements the source; the rest selects replace, and, or, xor. Function 3 is
// thus d & ~s, 4 is d | s and 6 is d ^ s. Complementing sets bits above the depth, so callers must
// mask the result before storing it.
Word Apply(Function f, Word d, Word s) {
  if (f & 1) s = ~s;
  switch (f >> 1) {
    case 0: return s;
    case 1: return d & s;
    case 2: return d | s;
    default: return d ^ s;
  }
}

// Object maps over a collected array of words, one per sample.
struct ObjData {
  SFBox box;
  Word *words;
  static constexpr const char *kTypeString = "ImagerSampleTest.ObjData";
};
// Same line-by-line layout as Model::at, so an object map and its model index their samples alike.
Word &ObjAt(ObjData *d, SFVec p) {
  return d->words[size_t(p.s - d->box.min.s) * size_t(d->box.max.f - d->box.min.f) +
                  size_t(p.f - d->box.min.f)];
}
// Samples are read along the line from init, while start is an index into the buffer: sample
// init.f + i goes to samples[start + i].
void ObjGet(SampleMap m, SFVec init, SampleBuffer b, INT start, INT count) {
  auto *d = static_cast<ObjData *>(m->data);
  for (INT i = 0; i < count; ++i) b->samples[start + i] = ObjAt(d, {init.s, init.f + i});
}
// Combines count buffer samples with the stored ones along the line from init. The mask drops
// whatever the buffer or a complementing function leaves above the depth, as a raster map has no
// room for it.
void ObjPut(SampleMap m, SFVec init, SampleBuffer b, INT start, INT count, Function f) {
  auto *d = static_cast<ObjData *>(m->data);
  const Word mask = m->bitsPerSample == 32 ? ~Word{0} : (Word{1} << m->bitsPerSample) - 1;
  for (INT i = 0; i < count; ++i) {
    Word &w = ObjAt(d, {init.s, init.f + i});
    w = Apply(f, w, b->samples[start + i]) & mask;
  }
}

SampleMap MakeObject(SFBox box, INT bps) {
  auto *d = ZM::New<ObjData>();
  d->box = box;
  // The extra word keeps the request above zero when the box is empty.
  d->words = ZM::NewUntraced<Word>(size_t(SF::SizeS(box)) * SF::SizeF(box) + 1);
  return NewObjectSampleMap(box, bps, ZM::ProcOf<&ObjGet>(), ZM::ProcOf<&ObjPut>(), d);
}

// A raster map whose first sample is at base bit `bit`, lines `pad` bits
// longer than they need be.
SampleMap MakeRaster(SFBox box, INT bps, CARD bit, INT pad) {
  // The lines are generally not whole words: 10 samples of 3 bits with pad 7 give 37 bits, so
  // successive lines start at different bits of a word.
  const INT bpl = SF::SizeF(box) * bps + pad;
  // The two spare words make room for the base bit, which can push the last line past the words
  // its length alone needs. The constructor raises if the storage it is told of is too small, as
  // SizeArithmetic checks.
  const INT words = WordsForLines(SF::SizeS(box), bpl) + 2;
  Word *w = ZM::NewUntraced<Word>(size_t(words));
  return UnsafeNewSampleMap(box, bps, bpl, BitAddress{w, bit}, nullptr, words);
}

// Every sample equal to the model's, read back through Get.
::testing::AssertionResult Agrees(SampleMap m, Model &model) {
  // Walks the model's whole box, so samples that an operation should have left alone are checked
  // too. The first mismatch ends the search.
  for (INT s = model.box.min.s; s < model.box.max.s; ++s)
    for (INT f = model.box.min.f; f < model.box.max.f; ++f) {
      const Word got = Get(m, {s, f}), want = model.at({s, f});
      if (got != want)
        return ::testing::AssertionFailure()
               << "sample (" << s << ", " << f << ") is " << got << ", model " << want;
    }
  return ::testing::AssertionSuccess();
}

struct Pair {
  SampleMap map;
  Model model;
};

// The map with random samples, and its model.
Pair Filled(std::mt19937 &rng, SampleMap map, INT bps, SFBox box) {
  // The map is taken as it is and written through Put with function 0, so the storage needs no
  // particular content beforehand.
  Pair p{map, Model{box, bps, {}}};
  p.model.v.resize(size_t(SF::SizeS(box)) * SF::SizeF(box));
  for (INT s = box.min.s; s < box.max.s; ++s)
    for (INT f = box.min.f; f < box.max.f; ++f) {
      // Masked here so that the model holds just what the map can hold at this depth.
      const Word v = Word(rng()) & p.model.mask();
      Put(p.map, {s, f}, v, 0);
      p.model.at({s, f}) = v;
    }
  return p;
}

// Raster maps get a base bit of 0 to 31 and a line pad of 0, 7 or 14 bits, so samples straddle
// words in varied ways. Object maps have no such layout to vary.
Pair MakePair(std::mt19937 &rng, INT bps, BOOL object, SFBox box) {
  return Filled(rng, object ? MakeObject(box, bps) : MakeRaster(box, bps, rng() % 32, INT(rng() % 3) * 7),
                bps, box);
}

SFBox RandomBoxIn(std::mt19937 &rng, SFBox b) {
  // The + 1 lets the corner fall on the box's max, and the far corner may equal the near one, so
  // empty boxes turn up too. Operations given these boxes must cope with them.
  const INT s0 = b.min.s + INT(rng() % (SF::SizeS(b) + 1)), f0 = b.min.f + INT(rng() % (SF::SizeF(b) + 1));
  const INT s1 = s0 + INT(rng() % (b.max.s - s0 + 1)), f1 = f0 + INT(rng() % (b.max.f - f0 + 1));
  return {{s0, f0}, {s1, f1}};
}

// ------------------------------------------------------------------ random operations

TEST(SampleMaps, RandomOperationsAgreeWithTheModel) {
  // A fixed seed makes a failing trial come out the same on the next run. Adding or removing an
  // rng call changes the sequence for what follows it.
  std::mt19937 rng(41);
  const INT depths[] = {1, 2, 3, 4, 5, 8, 12, 16, 32};
  for (int trial = 0; trial < 270; ++trial) {
    // 270 trials give 30 to each of the nine depths. As 9 and 5 have no common factor, object
    // maps, taken one trial in five, meet each depth as well, six times.
    const INT bps = depths[trial % 9];
    const BOOL object = trial % 5 == 4;
    const SFBox box = {{INT(rng() % 40) - 20, INT(rng() % 40) - 20}, {0, 0}};
    SFBox b = box;
    // From 1 to 12 lines of 1 to 70 samples, so at the small depths a line may fit in one word and
    // at the large ones it spans many. The box is not empty, which the moduli below depend on.
    b.max = {b.min.s + 1 + INT(rng() % 12), b.min.f + 1 + INT(rng() % 70)};
    Pair a = MakePair(rng, bps, object, b);
    Pair c = MakePair(rng, bps, trial % 7 == 3, b);  // a second map of the same box
    // Checked before any operation, so that a failure in the setup is not taken for one in the
    // first step.
    ASSERT_TRUE(Agrees(a.map, a.model));
    for (int step = 0; step < 12; ++step) {
      const Function fn = rng() % 8;
      const int op = rng() % 12;
      SCOPED_TRACE(testing::Message() << "trial " << trial << " bps " << bps << " object " << object
                                      << " op " << op << " fn " << fn);
      switch (op) {
        case 0: {  // Put
          const SFVec p = {b.min.s + INT(rng() % SF::SizeS(b)), b.min.f + INT(rng() % SF::SizeF(b))};
          const Word v = Word(rng());
          Put(a.map, p, v, fn);
          a.model.at(p) = Apply(fn, a.model.at(p), v) & a.model.mask();
          break;
        }
        case 1: {  // GetSamples and PutSamples with a delta
          // Steps along a line, down a column, diagonally, skipping, and backwards in f. The last
          // two components differ from the plain run a map can handle as one stretch.
          const SFVec deltas[] = {{0, 1}, {1, 0}, {1, 1}, {0, 2}, {1, -1}, {2, 3}};
          const SFVec d = deltas[rng() % 6];
          SFVec p = {b.min.s + INT(rng() % SF::SizeS(b)), b.min.f + INT(rng() % SF::SizeF(b))};
          INT n = 0;
          // Counts how many steps from p stay in the box. p itself is inside, so n is at least 1
          // and the modulus that follows is not zero. From f = 3 in a line ending before 8, delta
          // (0, 2) gives 3, 5, 7, so n = 3.
          for (SFVec q = p; a.model.in(q); q = SF::Add(q, d)) ++n;
          n = 1 + INT(rng() % n);
          // The two entries in front are there so that a start index of 2 is used, and ignoring it
          // would misplace the samples.
          SampleBuffer buf = NewSamples(n + 2);
          GetSamples(a.map, p, d, buf, 2, n);
          for (INT i = 0; i < n; ++i)
            ASSERT_EQ(buf->samples[2 + i], a.model.at({p.s + i * d.s, p.f + i * d.f}));
          // The buffer gets random bits above the depth, which must not reach neighbouring
          // samples. For replacing puts at 8 bits the values are kept to 0 .. 255 instead.
          for (INT i = 0; i < n + 2; ++i) buf->samples[i] = Word(rng()) & (bps == 8 && fn == 0 ? 0xFF : ~0u);
          PutSamples(a.map, p, d, buf, 2, n, fn);
          for (INT i = 0; i < n; ++i) {
            Word &m = a.model.at({p.s + i * d.s, p.f + i * d.f});
            m = Apply(fn, m, buf->samples[2 + i]) & a.model.mask();
          }
          break;
        }
        case 2: {  // Transfer with a delta
          const SFVec d = {INT(rng() % 9) - 4, INT(rng() % 21) - 10};
          Transfer(a.map, c.map, d, fn);
          // The sample at p takes the source sample at p - d. Where p - d is outside the source,
          // the destination must keep its value.
          for (INT s = b.min.s; s < b.max.s; ++s)
            for (INT f = b.min.f; f < b.max.f; ++f)
              if (c.model.in({s - d.s, f - d.f}))
                a.model.at({s, f}) = Apply(fn, a.model.at({s, f}), c.model.at({s - d.s, f - d.f})) & a.model.mask();
          break;
        }
        case 3: {  // TransferBoxes
          const SFVec d = {INT(rng() % 5) - 2, INT(rng() % 9) - 4};
          const SFBox allowed = SF::Intersect(b, SF::Displace(b, d));
          if (SF::Empty(allowed)) break;
          std::vector<SFBox> boxes;
          for (int k = 0; k < 3; ++k) boxes.push_back(RandomBoxIn(rng, allowed));
          // Boxes may overlap: apply in order on both.
          TransferBoxes(a.map, c.map, d, [&](BoxAction act) { for (SFBox x : boxes) act(x); }, fn);
          for (SFBox x : boxes)
            for (INT s = x.min.s; s < x.max.s; ++s)
              for (INT f = x.min.f; f < x.max.f; ++f)
                a.model.at({s, f}) = Apply(fn, a.model.at({s, f}), c.model.at({s - d.s, f - d.f})) & a.model.mask();
          break;
        }
        case 4: {  // Move, overlapping in every direction
          const SFVec size = {1 + INT(rng() % SF::SizeS(b)), 1 + INT(rng() % SF::SizeF(b))};
          // Source and destination are placed independently, each wholly inside the map, so they
          // may overlap in either direction or coincide.
          const SFVec src = {b.min.s + INT(rng() % (SF::SizeS(b) - size.s + 1)),
                             b.min.f + INT(rng() % (SF::SizeF(b) - size.f + 1))};
          const SFVec dst = {b.min.s + INT(rng() % (SF::SizeS(b) - size.s + 1)),
                             b.min.f + INT(rng() % (SF::SizeF(b) - size.f + 1))};
          Move(a.map, dst, src, size, fn);
          // The model has not been moved yet, so this is the state before the move. Reading both
          // operands from it gives the required result: overlapping source samples count with
          // their old values, whatever order Move works in.
          Model before = a.model;
          for (INT i = 0; i < size.s; ++i)
            for (INT j = 0; j < size.f; ++j) {
              Word &m = a.model.at({dst.s + i, dst.f + j});
              m = Apply(fn, before.at({dst.s + i, dst.f + j}), before.at({src.s + i, src.f + j})) & a.model.mask();
            }
          break;
        }
        case 5: {  // Fill
          // The box may stick out of the map on any side, or have its min beyond its max. Fill
          // takes such boxes and paints just their intersection with the map, unlike FillBoxes.
          const SFBox x = {{b.min.s - 2 + INT(rng() % 6), b.min.f - 5 + INT(rng() % 20)},
                           {b.min.s + INT(rng() % 14), b.min.f + INT(rng() % 80)}};
          const Word v = Word(rng());
          Fill(a.map, x, v, fn);
          const SFBox r = SF::Intersect(x, b);
          for (INT s = r.min.s; s < r.max.s; ++s)
            for (INT f = r.min.f; f < r.max.f; ++f)
              a.model.at({s, f}) = Apply(fn, a.model.at({s, f}), v) & a.model.mask();
          break;
        }
        case 6: {  // FillBoxes, including whole lines
          // The boxes may overlap, so with xor or a complementing function a sample covered twice
          // differs from one covered once. The third box is the whole first line.
          std::vector<SFBox> boxes = {RandomBoxIn(rng, b), RandomBoxIn(rng, b),
                                      {{b.min.s, b.min.f}, {b.min.s + 1, b.max.f}}};
          const Word v = Word(rng());
          FillBoxes(a.map, [&](BoxAction act) { for (SFBox x : boxes) act(x); }, v, fn);
          for (SFBox x : boxes)
            for (INT s = x.min.s; s < x.max.s; ++s)
              for (INT f = x.min.f; f < x.max.f; ++f)
                a.model.at({s, f}) = Apply(fn, a.model.at({s, f}), v) & a.model.mask();
          break;
        }
        case 7: {  // RegionFill (depths dividing 32, raster maps)
          // RegionFill refuses object maps and depths such as 3, 5 and 12. The generator here
          // supplies no edges, so the refusal does not depend on there being anything to fill.
          if (object || 32 % bps != 0) {
            EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] {
              RegionFill(a.map, [&](EdgeAction) {}, 1, fn);
            }));
            break;
          }
          // The region may begin one line above the map and may run past its last line.
          const INT s0 = b.min.s - 1 + INT(rng() % 3), n = 1 + INT(rng() % 8);
          // Edge positions are 16.16 fixed point: the sample number times 65536 plus a fraction.
          const INT f0 = (b.min.f + INT(rng() % 30)) * 65536 + INT(rng() % 65536);
          const INT f1 = (b.min.f + INT(rng() % 60)) * 65536 + INT(rng() % 65536);
          // A third of the edges are vertical. The others move by up to about 1.5 samples a line
          // (100000 / 65536), so the two edges can cross inside the region.
          const INT d0 = INT(rng() % 3) == 0 ? 0 : INT(rng() % 200000) - 100000;
          const INT d1 = INT(rng() % 3) == 0 ? 0 : INT(rng() % 200000) - 100000;
          const Word v = Word(rng());
          RegionFill(a.map, [&](EdgeAction act) { act(0, s0, n, f0, d0); act(1, s0, n, f1, d1); }, v, fn);
          INT x0 = f0, x1 = f1;
          for (INT s = s0; s < s0 + n && s < b.max.s; ++s) {
            // Since the edges may cross, the left one is chosen anew on each line. The shift
            // rounds down, also below zero: -0.5 is -32768, which gives -1. The span is then
            // clipped to the line, and lo >= hi paints nothing.
            const INT lo = std::max(std::min(x0, x1) >> 16, b.min.f), hi = std::min(std::max(x0, x1) >> 16, b.max.f);
            if (s >= b.min.s)
              for (INT f = lo; f < hi; ++f) a.model.at({s, f}) = Apply(fn, a.model.at({s, f}), v) & a.model.mask();
            // The edges advance on lines above the map as well, where nothing is painted;
            // otherwise the first visible line would start at the wrong place.
            x0 += d0;
            x1 += d1;
          }
          break;
        }
        case 8: {  // Halftone on one line
          const INT s = b.min.s + INT(rng() % SF::SizeS(b));
          const INT f0 = b.min.f + INT(rng() % SF::SizeF(b));
          const INT n = 1 + INT(rng() % (b.max.f - f0));
          // The threshold buffer is three entries longer than the sample buffer, and the count
          // must come from the samples: painting n + 3 would alter samples the model leaves alone.
          SampleBuffer sa = NewSamples(n), th = NewSamples(n + 3);
          for (INT i = 0; i < n; ++i) {
            sa->samples[i] = rng() % 256;
            // About a quarter of the thresholds are made equal to their sample, a case that random
            // values would seldom hit.
            th->samples[i] = rng() % 4 == 0 ? sa->samples[i] : rng() % 256;
          }
          Halftone(a.map, {s, f0}, sa, th, fn);
          for (INT i = 0; i < n; ++i) {
            // A sample gives 1 when it does not exceed its threshold: threshold 4 against sample 5
            // gives -1 and so 0, while equal values give 1. On deeper maps the bit is stored as
            // the value 0 or 1 before the function applies.
            const Word bit = INT(th->samples[i] - sa->samples[i]) >= 0 ? 1 : 0;
            a.model.at({s, f0 + i}) = Apply(fn, a.model.at({s, f0 + i}), bit) & a.model.mask();
          }
          break;
        }
        case 9: {  // Trim, IsAll and Equal
          // The background is the value of the map's first sample, so it occurs in the map at
          // least once and boxes of pure background are possible.
          const Word bg = a.model.at(b.min);
          const SFBox x = RandomBoxIn(rng, b);
          // Starts inside out, so the first differing sample sets both corners. For an empty x
          // nothing is visited and all stays true, which is what IsAll must report too.
          SFBox want = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
          BOOL all = true;
          for (INT s = x.min.s; s < x.max.s; ++s)
            for (INT f = x.min.f; f < x.max.f; ++f)
              if (a.model.at({s, f}) != bg) {
                all = false;
                want = {SF::Min(want.min, {s, f}), SF::Max(want.max, {s + 1, f + 1})};
              }
          EXPECT_EQ(IsAll(a.map, x, bg), all);
          const SFBox got = Trim(a.map, x, bg);
          if (all) {
            EXPECT_TRUE(SF::Empty(got));
          } else {
            EXPECT_TRUE(SF::Eq(got.min, want.min) && SF::Eq(got.max, want.max))
                << got.min.s << "," << got.min.f << " " << got.max.s << "," << got.max.f;
          }
          // Both maps have the same box, so comparing the two sample arrays is the same as
          // comparing the maps, even if one is an object map or their line lengths differ.
          EXPECT_EQ(Equal(a.map, c.map), a.model.v == c.model.v);
          SampleMap copy = Copy(a.map);
          EXPECT_TRUE(Equal(copy, a.map));
          break;
        }
        case 10: {  // BoxesFromBitmap: the odd samples
          // Counts how often each sample is covered. The final comparison wants 1 for an odd
          // sample and 0 for an even one, so a run reported twice fails as well as one left out.
          std::vector<std::vector<int>> seen(size_t(SF::SizeS(b)), std::vector<int>(size_t(SF::SizeF(b)), 0));
          INT lastS = INT_MIN;
          BoxesFromBitmap(a.map, [&](SFBox x) {
            EXPECT_EQ(x.max.s, x.min.s + 1);
            // Boxes are one line high and must come in line order; several on the same line are
            // allowed.
            EXPECT_GE(x.min.s, lastS);
            lastS = x.min.s;
            for (INT f = x.min.f; f < x.max.f; ++f) seen[size_t(x.min.s - b.min.s)][size_t(f - b.min.f)]++;
          });
          for (INT s = b.min.s; s < b.max.s; ++s)
            for (INT f = b.min.f; f < b.max.f; ++f)
              ASSERT_EQ(seen[size_t(s - b.min.s)][size_t(f - b.min.f)], int(a.model.at({s, f}) & 1));
          break;
        }
        case 11: {  // Clip, Shift and ReIndex views
          const SFBox x = RandomBoxIn(rng, b);
          const SFVec d = {INT(rng() % 11) - 5, INT(rng() % 11) - 5};
          // Sample p of the view is sample p - d of the map. The box is given in the view's
          // coordinates, hence the displaced x.
          SampleMap v = ReIndex(a.map, d, SF::Displace(x, d));
          const SFBox want = SF::Displace(SF::Intersect(x, b), d);
          if (SF::Nonempty(want)) {
            EXPECT_TRUE(SF::Eq(v->box.min, want.min) && SF::Eq(v->box.max, want.max));
            const SFVec p = {want.min.s + INT(rng() % SF::SizeS(want)), want.min.f + INT(rng() % SF::SizeF(want))};
            EXPECT_EQ(Get(v, p), a.model.at(SF::Sub(p, d)));
            const Word nv = Word(rng());
            // The view shares the map's storage, so this write must show up in a.map. The model is
            // changed at p - d, and the comparison after the switch confirms it.
            Put(v, p, nv, fn);
            Word &m = a.model.at(SF::Sub(p, d));
            m = Apply(fn, m, nv) & a.model.mask();
          } else {
            EXPECT_TRUE(SF::Empty(v->box));
          }
          // Releases the view alone; a.map and its storage stay in use for the steps that follow.
          ReleaseDescriptor(v);
          SampleMap sh = Shift(a.map, d);
          EXPECT_EQ(Get(sh, SF::Add(b.min, d)), a.model.at(b.min));
          ReleaseDescriptor(sh);
          SampleMap z = ZeroOrigin(a.map);
          EXPECT_TRUE(SF::Eq(z->box.min, {0, 0}));
          EXPECT_EQ(Get(z, {0, 0}), a.model.at(b.min));
          ReleaseDescriptor(z);
          break;
        }
      }
      // The whole map is compared after each step, so an operation that writes outside its target
      // is caught at once, under the trace naming its op and function.
      ASSERT_TRUE(Agrees(a.map, a.model));
    }
  }
}

// ------------------------------------------------------------------ edge cases

TEST(SampleMaps, SizeArithmetic) {
  // Lines are rounded up to whole words: 10 bits take one word, so three lines take 3, although 30
  // bits would fit in one.
  EXPECT_EQ(WordsForMap({3, 10}, 1, 0), 3);
  // 10 samples of 4 bits are 40 bits, rounded up to two words.
  EXPECT_EQ(BitsForSamples(10, 4), 64);
  // A 1200 dpi page at 32 bits per sample has more than 2^31 bits, but its
  // words fit an INT; a map whose words do not fit raises.
  EXPECT_EQ(WordsForMap({13200, 10200}, 32, 0), 13200 * 10200);
  // 70000 * 70000 is 4.9e9 words, beyond INT_MAX.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { WordsForMap({70000, 70000}, 32, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { BitsForSamples(INT_MAX / 4, 8); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault,
                          [] { NewSampleMap({{0, 0}, {70000, 70000}}, 32, 0); }));
  Word w[4];
  // Storage too small for the map.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    // Two lines of 64 bits fill 4 words exactly, so starting at bit 1 needs one bit too many. From
    // bit 0, as below, the same map fits.
    UnsafeNewSampleMap({{0, 0}, {2, 64}}, 1, 64, BitAddress{w, 1}, nullptr, 4);
  }));
  EXPECT_FALSE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    UnsafeNewSampleMap({{0, 0}, {2, 64}}, 1, 64, BitAddress{w, 0}, nullptr, 4);
  }));
}

TEST(SampleMaps, StorageKinds) {
  // 4093 words still come from ordinary storage; one word more, and the map gets an interval of
  // pages instead.
  SampleMap small = NewSampleMap({{0, 0}, {1, 4093 * 32}}, 1, 0);
  EXPECT_FALSE(ZM::IsType<CountedVM::IntervalRep>(small->ref));
  SampleMap large = NewSampleMap({{0, 0}, {1, 4094 * 32}}, 1, 0);
  ASSERT_TRUE(ZM::IsType<CountedVM::IntervalRep>(large->ref));
  auto *h = static_cast<CountedVM::Handle>(large->ref);
  // The interval is made of whole pages. With 4096-byte pages that is a multiple of 1024 words, so
  // at least 4096 for the 4094 asked for.
  EXPECT_EQ(h->words % (sysconf(_SC_PAGESIZE) / 4), 0);
  EXPECT_GE(h->words, 4094);
}

TEST(SampleMaps, IsAllZerosSeesOneSampleAnywhere) {
  // Zero maps of several depths, first bits and line pads, each with one
  // sample set in turn: only boxes holding it are not all zero.
  struct Case {
    INT bps, width;
    CARD bit;
    INT pad;
  };
  // The cases mix lines of several words, first bits in mid-word, padded and unpadded lines, and
  // samples that straddle words. The positions step by about 1/23 of the width, and one at a time
  // on narrow maps: 8 for width 200, 1 for 31 or 9.
  for (Case k : {Case{1, 200, 0, 0}, Case{1, 200, 13, 5}, Case{1, 31, 31, 0}, Case{3, 70, 7, 2}, Case{8, 40, 24, 8},
                 Case{32, 9, 5, 0}})
    for (INT at = 0; at < k.width; at += std::max(1, k.width / 23)) {
      const SFBox box = {{-2, 3}, {2, 3 + k.width}};
      SampleMap m = MakeRaster(box, k.bps, k.bit, k.pad);
      Clear(m);
      const SFVec p = {1, box.min.f + at};
      Put(m, p, 1, 0);
      EXPECT_FALSE(IsAll(m, box, 0)) << k.bps << " " << k.bit << " at " << at;
      EXPECT_TRUE(IsAll(m, {{box.min.s, box.min.f}, {p.s, box.max.f}}, 0));          // the lines before
      // With the set sample in the last column this box is empty, and IsAll must be true for it.
      // The same goes for the box to the left when the sample is in column 0.
      EXPECT_TRUE(IsAll(m, {{box.min.s, p.f + 1}, {box.max.s, box.max.f}}, 0));      // right of it
      EXPECT_TRUE(IsAll(m, {{box.min.s, box.min.f}, {box.max.s, p.f}}, 0));          // left of it
      EXPECT_FALSE(IsAll(m, {{p.s, p.f}, {p.s + 1, p.f + 1}}, 0));
    }
}

TEST(SampleMaps, PartsEdgeCases) {
  // A 4-bit sample straddling two words.
  Word w[3] = {0, 0, 0};
  // Starting at bit 30, the first sample has its upper two bits at the end of w[0] and its lower
  // two at the start of w[1].
  SampleMap m = UnsafeNewSampleMap({{0, 0}, {1, 8}}, 4, 32, BitAddress{w, 30}, nullptr, 3);
  Put(m, {0, 0}, 0xB, 0);
  // 0xB is 1011: the upper half 10 ends the first word and the lower half 11 begins the second.
  // Words are kept in big-endian byte order, so they are swapped before their bits are examined.
  EXPECT_EQ(__builtin_bswap32(w[0]) & 3, 2u);
  EXPECT_EQ(__builtin_bswap32(w[1]) >> 30, 3u);
  EXPECT_EQ(Get(m, {0, 0}), 0xBu);
  // Function 6 is xor: 1011 ^ 0110 = 1101, which is 0xD.
  Put(m, {0, 0}, 0x6, 6);
  EXPECT_EQ(Get(m, {0, 0}), 0xDu);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { Get(m, {0, 8}); }));
  m->immutable = true;
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { Put(m, {0, 1}, 1, 0); }));

  // Clip to a disjoint box: empty, based at the corner; a second release raises.
  SampleMap big = NewSampleMap({{0, 0}, {10, 10}}, 8, 0);
  // The descriptor is still a valid one to release, although its box is empty.
  SampleMap c = Clip(big, {{20, 30}, {25, 35}});
  EXPECT_TRUE(SF::Empty(c->box));
  EXPECT_TRUE(SF::Eq(c->box.min, c->box.max));
  ReleaseDescriptor(c);
  EXPECT_TRUE(ZM::Catches(ImagerSample::Error, [&] { ReleaseDescriptor(c); }));

  // A descriptor over caller memory.
  Word raw[8];
  // Swapped so that the bytes lie in memory as written: 01 02 03 04, then 02 04 06 08, and so on.
  for (int i = 0; i < 8; ++i) raw[i] = __builtin_bswap32(0x01020304u * (i + 1));
  // The view starts at sample (1, 1) of the storage and calls it (10, 20). With lines of 8 bytes
  // that is byte 8 + 1, the second byte of 03 06 09 0C, so 6.
  SampleMap d = ObtainUnsafeDescriptor({2, 3}, 8, 64, BitAddress{raw, 0}, nullptr, 8, {1, 1}, {10, 20});
  EXPECT_TRUE(SF::Eq(d->box.min, {10, 20}) && SF::Eq(d->box.max, {12, 23}));
  EXPECT_EQ(Get(d, {10, 20}), reinterpret_cast<uint8_t *>(raw)[8 + 1]);
  ReleaseDescriptor(d);

  // CopySamples within one buffer repeats the first stretch.
  SampleBuffer b = NewSamples(12);
  for (INT i = 0; i < 12; ++i) b->samples[i] = Word(i + 1);
  // Copies entries 0 .. 8 to 3 .. 11 in ascending order, so later reads see entries just written:
  // 1, 2, 3 is repeated to the end. A copy that kept the old source values would give 1 .. 9
  // instead.
  CopySamples(b, b, 3, 0, 9);
  for (INT i = 3; i < 12; ++i) EXPECT_EQ(b->samples[i], b->samples[i % 3]);
  // Counts are cut to the buffer's end and the number actually done is returned: 12 - 10 = 2 of
  // the 5 asked for here, and 12 of 100 in the next call.
  EXPECT_EQ(FlipSamples(b, 10, 5), 2);
  EXPECT_EQ(FillSamples(b, 7, 0, 100), 12);

  // RegionFill: f0 = 2.5, f1 = 7.0 fills columns 2 .. 6.
  SampleMap r = NewSampleMap({{0, 0}, {2, 10}}, 1, 0);
  Clear(r);
  RegionFill(r, [](EdgeAction act) { act(0, 0, 2, 0x28000, 0); act(1, 0, 2, 0x70000, 0); }, 1, 0);
  for (INT f = 0; f < 10; ++f) EXPECT_EQ(Get(r, {1, f}), f >= 2 && f < 7 ? 1u : 0u) << f;

  // BoxesFromBitmap of 0110 0111.
  SampleMap bm = NewSampleMap({{4, 0}, {5, 8}}, 1, 0);
  const char *bits = "01100111";
  for (INT f = 0; f < 8; ++f) Put(bm, {4, f}, bits[f] == '1', 0);
  std::vector<std::pair<INT, INT>> runs;
  BoxesFromBitmap(bm, [&](SFBox x) { runs.push_back({x.min.f, x.max.f}); });
  EXPECT_EQ(runs, (std::vector<std::pair<INT, INT>>{{1, 3}, {5, 8}}));

  // Halftone of 2049 samples: 2048 bits, then 1; equal to its threshold gives 1.
  SampleMap h = NewSampleMap({{0, 0}, {1, 2049}}, 1, 0);
  Clear(h);
  SampleBuffer s = NewSamples(2049), t = NewSamples(2049);
  for (INT i = 0; i < 2049; ++i) s->samples[i] = t->samples[i] = Word(i);
  // The last sample exceeds its threshold while the 2048 before it equal theirs, so its bit must
  // differ from the rest. This shows that the work carries on at the right index after 2048
  // samples.
  s->samples[2048] = 5;
  t->samples[2048] = 4;
  Halftone(h, {0, 0}, s, t, 0);
  EXPECT_EQ(Get(h, {0, 0}), 1u);
  EXPECT_EQ(Get(h, {0, 2047}), 1u);
  EXPECT_EQ(Get(h, {0, 2048}), 0u);

  // Trim: all background gives an empty box at the min; one sample its own box.
  SampleMap tm = NewSampleMap({{0, 0}, {9, 40}}, 4, 0);
  Fill(tm, tm->box, 3, 0);
  SFBox e = Trim(tm, tm->box, 3);
  EXPECT_TRUE(SF::Empty(e));
  Put(tm, {5, 33}, 9, 0);
  SFBox one = Trim(tm, tm->box, 3);
  EXPECT_TRUE(SF::Eq(one.min, {5, 33}) && SF::Eq(one.max, {6, 34}));
  // Equal: empty maps with different boxes, and one differing sample.
  EXPECT_TRUE(Equal(NewSampleMap({{0, 0}, {0, 5}}, 1, 0), NewSampleMap({{3, 3}, {3, 3}}, 8, 0)));
  SampleMap tm2 = Copy(tm);
  EXPECT_TRUE(Equal(tm, tm2));
  Put(tm2, {0, 0}, 1, 0);
  EXPECT_FALSE(Equal(tm, tm2));
  // 32-bit fills keep the whole value.
  SampleMap w32 = NewSampleMap({{0, 0}, {2, 3}}, 32, 0);
  Fill(w32, w32->box, 0xDEADBEEF, 0);
  EXPECT_EQ(Get(w32, {1, 2}), 0xDEADBEEFu);
  FillBoxes(w32, [](BoxAction a) { a({{0, 1}, {2, 2}}); }, 0xCAFEF00D, 0);
  EXPECT_EQ(Get(w32, {1, 1}), 0xCAFEF00Du);
  // Boxes outside the map in the fast paths raise the arithmetic fault.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    // The box has three lines and the map two. FillBoxes does not clip as Fill does; it raises.
    FillBoxes(w32, [](BoxAction a) { a({{0, 0}, {3, 1}}); }, 1, 0);
  }));
  // Unsafe blocks.
  SampleMap u = NewSampleMap({{0, 0}, {3, 32}}, 1, 0);
  UnsafeBlock ub = GetUnsafeBlock(u);
  // The count is in bytes: three lines of 32 bits are 12.
  EXPECT_EQ(ub.count, 12);
  // Lines of 10 samples are padded to a word, so the samples do not form one unbroken block and
  // the call raises.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { GetUnsafeBlock(NewSampleMap({{0, 0}, {3, 10}}, 1, 0)); }));
}

// Replacing fills of boxes one or two words wide on whole-word pitches are
// set word by word: every start within two words, widths about the word
// boundaries, one and several lines, both values, base bits 0 and 5 (the
// box then straddles words differently), against the model over a random
// background; samples outside the box must keep their values.
TEST(SampleMaps, NarrowBoxFillsOnWholeWordPitches) {
  std::mt19937 rng(7);
  const SFBox box = {{0, 0}, {5, 160}};
  for (CARD bit : {0u, 5u}) {
    for (INT bps : {1, 2}) {
      const INT width = box.max.f / bps;
      const SFBox b = {box.min, {box.max.s, width}};
      Pair a = Filled(rng, MakeRaster(b, bps, bit, 0), bps, b);
      // Guards the premise of this test: 160 bits with no pad are five whole words. With another
      // pitch the fills would no longer be the case meant here.
      ASSERT_EQ(a.map->bitsPerLine % 32, 0);
      // Starts are counted in samples and cover 70 bits, a little over two words.
      for (INT f0 = 0; f0 < 70 / bps; ++f0)
        for (INT w : {1, 2, 27, 31, 32, 33, 59, 63, 64, 65}) {
          // w is a width in bits. At 2 bits per sample 27 becomes 13 samples, and 1 becomes none
          // and is skipped.
          const INT n = w / bps;
          if (n == 0 || f0 + n > width) continue;
          for (INT lines : {1, 3}) {
            const SFBox x = {{1, f0}, {1 + lines, f0 + n}};
            const Word v = Word(rng());
            SCOPED_TRACE(testing::Message() << "bit " << bit << " bps " << bps << " f0 " << f0
                                            << " samples " << n << " lines " << lines);
            FillBoxes(a.map, [&](BoxAction act) { act(x); }, v, 0);
            for (INT s = x.min.s; s < x.max.s; ++s)
              for (INT f = x.min.f; f < x.max.f; ++f) a.model.at({s, f}) = v & a.model.mask();
            ASSERT_TRUE(Agrees(a.map, a.model));
          }
        }
    }
  }
}

// Raw character bitmaps by the character blits (charblt on, functions 3 and
// 4) and by forward transfers (charblt off, or other functions).
TEST(SampleMaps, RawListTransferByBlitsAndTransfers) {
  std::mt19937 rng(8);
  const Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("charblt"));
  for (BOOL blt : {true, false})
    for (Function fn : {3u, 4u, 6u, 0u}) {
      // A null value turns the switch off and a non-null one turns it on.
      ImagerSwitches::Set(2, key, blt ? REF(key) : nullptr);
      // Here the model is itself a sample map, but it is changed just by Get and Put one sample at
      // a time, not by the operation under test.
      SampleMap page = NewSampleMap({{-5, -7}, {60, 130}}, 1, 0), model = NewSampleMap(page->box, 1, 0);
      for (INT s = -5; s < 60; ++s)
        for (INT f = -7; f < 130; ++f) {
          const Word v = rng() & 1;
          Put(page, {s, f}, v, 0);
          Put(model, {s, f}, v, 0);
        }
      RawBitmaps list = nullptr;
      for (int k = 0; k < 6; ++k) {
        auto *r = ZM::New<RawBitmapRep>();
        const INT w = 1 + INT(rng() % 70), h = 1 + INT(rng() % 9);
        // The page has 65 lines of 137 samples, and these moduli keep the bitmap wholly inside it,
        // so no clipping is involved.
        const INT s0 = -5 + INT(rng() % (65 - h)), f0 = -7 + INT(rng() % (137 - w));
        r->box = {{s0, f0}, {s0 + h, f0 + w}};
        r->bitsPerLine = (w + 31) / 32 * 32;  // packed lines, bits beyond the width 0
        r->base = ZM::NewUntraced<Word>(size_t(r->bitsPerLine / 32 * h));
        // A map laid over r->base, so that Put can write the bitmap's bits in the storage order
        // the transfer will read.
        SampleMap src = UnsafeNewSampleMap({{0, 0}, {h, w}}, 1, r->bitsPerLine,
                                           BitAddress{r->base, 0}, nullptr, r->bitsPerLine / 32 * h);
        for (INT i = 0; i < h; ++i)
          for (INT j = 0; j < w; ++j) {
            const Word v = rng() % 3 == 0;
            Put(src, {i, j}, v, 0);
            // Function 3 clears the page where the bitmap has a 1, and 4 sets it there. The & 1 is
            // needed because a complementing function sets the higher bits.
            Put(model, {s0 + i, f0 + j}, Apply(fn, Get(model, {s0 + i, f0 + j}), v) & 1, 0);
          }
        r->next = list;
        list = r;
      }
      // The model applied the bitmaps first to last; the list holds them in reverse.
      RawBitmaps rev = nullptr;
      // Order matters with function 0, where the later of two overlapping bitmaps wins.
      while (list != nullptr) {
        RawBitmaps n = list->next;
        list->next = rev;
        rev = list;
        list = n;
      }
      RawListTransfer(page, rev, fn);
      EXPECT_TRUE(Equal(page, model)) << "charblt " << blt << " fn " << fn;
    }
  // Leaves the switch on for whatever runs after this test.
  ImagerSwitches::Set(2, key, key);
  SampleMap deep = NewSampleMap({{0, 0}, {2, 2}}, 8, 0);
  // The depth is checked even though the list is empty.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { RawListTransfer(deep, nullptr, 4); }));
}

// Characters of one word a line are blitted as two words (the second
// unchanged) where the map's line has a word after theirs; at the right
// edge of a map whose last line ends its storage, right before a page that
// cannot be touched, they are blitted as one: a map of one word a line and
// one of 40 pixels (two words), every width and position, on the last lines.
TEST(SampleMaps, RawListTransferAtTheStorageEnd) {
  std::mt19937 rng(12);
  const Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("charblt"));
  ImagerSwitches::Set(2, key, key);
  RasterOpTest::GuardedPages pages(true);
  for (INT mapWidth : {32, 40})
    for (Function fn : {3u, 4u})
      for (INT w = 1; w <= 32; ++w)
        for (INT f0 = 0; f0 + w <= mapWidth; ++f0) {
          // The bitmap ends on the map's last line, whatever its height, so its final row touches
          // the last words of the storage.
          const INT lines = 10, h = 1 + INT(rng() % 9), s0 = lines - h;
          const INT bpl = mapWidth <= 32 ? 32 : 64;
          // Places the map so that its last word is the last one before the end of the accessible
          // pages; reading or writing one word further is then stopped by the hardware. 10 lines
          // of 40 pixels take 64 bits each, so 20 words.
          Word *storage = pages.End() - lines * bpl / 32;
          SampleMap page = UnsafeNewSampleMap({{0, 0}, {lines, mapWidth}}, 1, bpl, BitAddress{storage, 0}, nullptr,
                                              lines * bpl / 32);
          SampleMap model = NewSampleMap(page->box, 1, 0);
          for (INT s = 0; s < lines; ++s)
            for (INT f = 0; f < mapWidth; ++f) {
              const Word v = rng() & 1;
              Put(page, {s, f}, v, 0);
              Put(model, {s, f}, v, 0);
            }
          auto *r = ZM::New<RawBitmapRep>();
          r->box = {{s0, f0}, {s0 + h, f0 + w}};
          r->bitsPerLine = 32;
          r->base = ZM::NewUntraced<Word>(size_t(h));
          SampleMap src = UnsafeNewSampleMap({{0, 0}, {h, w}}, 1, 32, BitAddress{r->base, 0}, nullptr, h);
          for (INT i = 0; i < h; ++i)
            for (INT j = 0; j < w; ++j) {
              const Word v = rng() % 3 == 0;
              Put(src, {i, j}, v, 0);
              Put(model, {s0 + i, f0 + j}, Apply(fn, Get(model, {s0 + i, f0 + j}), v) & 1, 0);
            }
          RawListTransfer(page, r, fn);
          ASSERT_TRUE(Equal(page, model)) << "map " << mapWidth << " fn " << fn << " width " << w << " at " << f0;
        }
}

TEST(SampleMaps, MoveDownAndRightThroughBandsAndScratch) {
  std::mt19937 rng(3);
  for (INT bps : {1, 3, 8}) {
    SampleMap m = NewSampleMap({{0, 0}, {12, 50}}, bps, 0);
    for (INT s = 0; s < 12; ++s)
      for (INT f = 0; f < 50; ++f) Put(m, {s, f}, Word(rng()), 0);
    // Each target overlaps the 8 by 30 source and stays inside the 12 by 50 map: down, right,
    // both, and right by 17, where the source ends at 30.
    for (SFVec to : {SFVec{1, 0}, SFVec{0, 1}, SFVec{3, 2}, SFVec{0, 17}}) {
      // Copied anew for each target, since the moves accumulate in m. ref stays unmoved, so the
      // transfer into expected reads no sample it has already overwritten.
      SampleMap ref = Copy(m);
      SampleMap expected = Copy(m);
      BasicTransfer(expected, ref, to, {0, 0}, {8, 30}, 0);
      Move(m, to, {0, 0}, {8, 30}, 0);
      EXPECT_TRUE(Equal(m, expected)) << "bps " << bps << " to " << to.s << "," << to.f;
    }
  }
}

// ------------------------------------------------------------------ pools

TEST(SampleMaps, ScratchBuffersAndLimits) {
  // Setting the limit to 0 first drops buffers that earlier tests left behind, which could
  // otherwise be handed out below.
  ImagerSamplePrivate::ScratchSampleLimit(0);  // an empty pool
  ImagerSamplePrivate::ScratchSampleLimit(16);
  SampleBuffer a = ObtainScratchSamples(10);
  EXPECT_EQ(a->length, 10);
  EXPECT_GE(a->maxLength, 10);
  ReleaseScratchSamples(a);
  EXPECT_TRUE(ZM::Catches(ImagerSample::Error, [&] { ReleaseScratchSamples(a); }));
  SampleBuffer again = ObtainScratchSamples(8);
  // The released buffer has room for 8 samples, so the pool must return that very one.
  EXPECT_EQ(again, a);
  ReleaseScratchSamples(again);
  EXPECT_EQ(ImagerSamplePrivate::ScratchSampleLimit(100).old, 16);
  // Each call returns the previous limit. The 32 reported here shows that the 100 was cut to 32.
  EXPECT_EQ(ImagerSamplePrivate::ScratchSampleLimit(-1).old, 32);
  ImagerSamplePrivate::ScratchSampleLimit(16);
}

TEST(SampleMaps, ScratchMapReuseDestroyAndLimitZero) {
  // GQuant classes: 9 words stay 9, 510 become 1021, a 1-sample buffer 2.
  SampleMap m9 = NewSampleMap({{0, 0}, {9, 32}}, 1, 0);
  // Word 0 of the storage object holds its length in words, so it shows the size actually
  // allocated.
  EXPECT_EQ(static_cast<Word *>(m9->ref)[0], 9u);
  SampleMap m510 = NewSampleMap({{0, 0}, {510, 32}}, 1, 0);
  EXPECT_EQ(static_cast<Word *>(m510->ref)[0], 1021u);
  // With an empty pool the request must allocate, so maxLength shows the rounded size and not that
  // of some larger buffer in the pool.
  ImagerSamplePrivate::ScratchSampleLimit(0);
  EXPECT_EQ(ObtainScratchSamples(1)->maxLength, 2);
  ImagerSamplePrivate::ScratchSampleLimit(16);

  ImagerSamplePrivate::ScratchMapLimit(0);  // an empty pool
  ImagerSamplePrivate::ScratchMapLimit(20);
  SampleMap hundred = ObtainScratchMap({{0, 0}, {99, 32}}, 1, 0);  // a block of 99 words
  REF storage = hundred->ref;
  ReleaseScratchMap(hundred);
  EXPECT_TRUE(ZM::Catches(ImagerSample::Error, [&] { ReleaseScratchMap(hundred); }));
  SampleMap ten = ObtainScratchMap({{0, 0}, {10, 32}}, 1, 0);
  // A pooled block is reused only if the words left over do not exceed those asked for. The
  // refused block stays in the pool for the next request.
  EXPECT_NE(ten->ref, storage);  // waste 89 > 10
  SampleMap sixty = ObtainScratchMap({{0, 0}, {60, 32}}, 1, 0);
  EXPECT_EQ(sixty->ref, storage);  // waste 39 <= 60
  ReleaseScratchMap(sixty);
  ReleaseScratchMap(ten);

  // Limit 0: a released map is destroyed at once; a 4094-word map's pages go back.
  ImagerSamplePrivate::ScratchMapLimit(0);
  // 2 lines of 4094 * 16 bits are 2 * 2047 = 4094 words, just enough for an interval of pages.
  SampleMap big = ObtainScratchMap({{0, 0}, {2, 4094 * 16}}, 1, 0);
  ASSERT_TRUE(ZM::IsType<CountedVM::IntervalRep>(big->ref));
  // Fetched before the release, so that the handle can be examined after the map is destroyed.
  auto *h = static_cast<CountedVM::Handle>(big->ref);
  ReleaseScratchMap(big);
  EXPECT_TRUE(IsDestroyed(big));
  EXPECT_EQ(h->pointer, nullptr);
  EXPECT_EQ(ImagerSamplePrivate::ScratchMapLimit(20).count, 0);
  // A second map over storage that is already pooled.
  SampleMap x = ObtainScratchMap({{0, 0}, {4, 32}}, 1, 0);
  // Has the same storage object as x. Pooling it a second time could hand one block to two users,
  // so the second release must raise.
  SampleMap alias = UnsafeNewSampleMap(x->box, 1, 32, x->base, x->ref, 4);
  ReleaseScratchMap(x);
  EXPECT_TRUE(ZM::Catches(ImagerSample::Error, [&] { ReleaseScratchMap(alias); }));
  // DoWithScratchMap releases the map also when the action is unwound.
  SampleMap seen = nullptr;
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] {
    DoWithScratchMap({{0, 0}, {3, 3}}, 8, [&](SampleMap m) {
      // Carries the map out of the action. That the release below raises proves it was already
      // released during the unwinding.
      seen = m;
      ZM_RaiseBoundsFault();
    });
  }));
  EXPECT_TRUE(ZM::Catches(ImagerSample::Error, [&] { ReleaseScratchMap(seen); }));
}

// ------------------------------------------------------------------ a page through netpbm

std::string Shell(const std::string &cmd) {
  // The result is empty when the command cannot be started as well as when it prints nothing. The
  // exit status is not reported, so callers judge by the text.
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST(SampleMaps, LetterPageAsP4ReadByNetpbm) {
  // Prints a path when the program is found and nothing otherwise.
  if (Shell("command -v pamsumm").empty()) GTEST_SKIP() << "netpbm not installed";
  const INT sSize = 6600, fSize = 5100;
  SampleMap page = NewSampleMap({{0, 0}, {sSize, fSize}}, 1, 0);
  Clear(page);
  std::mt19937 rng(2);
  std::vector<SFBox> boxes;
  for (int i = 0; i < 300; ++i) boxes.push_back(RandomBoxIn(rng, page->box));
  FillBoxes(page, [&](BoxAction a) { for (SFBox b : boxes) a(b); }, 1, 6);  // XOR: overlaps matter
  // A halftoned ramp across lines 100 .. 299.
  SampleBuffer ramp = NewSamples(fSize), th = NewSamples(fSize);
  // Rises from 0 to 254 across the line: 5099 * 255 / 5100 = 254.
  for (INT f = 0; f < fSize; ++f) ramp->samples[f] = Word(f * 255 / fSize);
  for (INT s = 100; s < 300; ++s) {
    for (INT f = 0; f < fSize; ++f) th->samples[f] = Word((f * 7 + s * 13) % 256);
    // Function 0 replaces, so on these lines nothing of the boxes remains.
    Halftone(page, {s, 0}, ramp, th, 0);
  }
  // The model: count the ones sample by sample.
  int64_t ones = 0;
  SampleBuffer line = NewSamples(fSize);
  for (INT s = 0; s < sSize; ++s) {
    GetSamples(page, {s, 0}, {0, 1}, line, 0, fSize);
    for (INT f = 0; f < fSize; ++f) ones += line->samples[f];
  }
  // P4 rows are whole bytes: 5100 bits pad to 638 bytes, the map's lines to 640.
  TestTemp::File file("imagersample");
  ASSERT_TRUE(file.ok());
  const std::string &path = file.path();
  // The stream takes over the released descriptor, and fclose closes it.
  FILE *out = fdopen(file.ReleaseFd(), "wb");
  fprintf(out, "P4\n%d %d\n", fSize, sSize);
  // The storage can be written out unchanged because its bit order is that of P4: the first sample
  // is the top bit of the first byte.
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(page->base.word);
  for (INT s = 0; s < sSize; ++s) fwrite(bytes + size_t(s) * (page->bitsPerLine / 8), 1, (fSize + 7) / 8, out);
  // Must come before the netpbm commands, or buffered rows might not yet be in the file.
  fclose(out);
  const std::string info = Shell("pamfile " + path);
  EXPECT_NE(info.find("5100 by 6600"), std::string::npos) << info;
  // pamsumm sums sample values: in PBM 1 is black and reads as 0, white as 1.
  const std::string sum = Shell("pamsumm -sum -brief " + path);
  // The sum therefore counts the zeros of the map, which are its 6600 * 5100 samples less the
  // ones.
  EXPECT_EQ(std::stoll(sum), int64_t(sSize) * fSize - ones) << sum;
}

}  // namespace
