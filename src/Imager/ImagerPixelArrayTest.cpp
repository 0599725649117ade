// Pixel arrays: classes completed from one access operation read alike by
// all three routes; checks, Extract, Join, FromPixelMap and Copy.
#include <gtest/gtest.h>

#include <string>

#include "ImagerPixelArray.h"
#include "RuntimeError.h"

using namespace ImagerPixelArray;
using namespace ImagerPixelArrayPrivate;
namespace T = ImagerTransformation;

namespace {

SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }
// Atoms made from equal text are the same atom, so the tests can compare class names with
// EXPECT_EQ.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// A computed image: sample (i, s, f) = 100 i + 10 s + f (mod 256).
Word Value(INT i, INT s, INT f) { return Word((100 * i + 10 * s + f) & 0xFF); }
// Matches the mask in Value, so Copy gives these arrays 8-bit layers.
CARD Max(PixelArray, INT) { return 255; }
Word OnlyGet(PixelArray, INT i, INT s, INT f) { return Value(i, s, f); }
void OnlyGetSamples(PixelArray, INT i, INT s, INT f, SampleBuffer b, INT start, INT count) {
  for (INT k = 0; k < count; ++k) b->samples[start + k] = Value(i, s, f + k);
}
void OnlyTransfer(PixelArray, INT i, INT s, INT f, SampleMap dst, SFVec min, SFVec size,
                  Function fn) {
  for (INT r = 0; r < size.s; ++r)
    for (INT c = 0; c < size.f; ++c)
      ImagerSample::Put(dst, {min.s + r, min.f + c}, Value(i, s + r, f + c), fn);
}

// The array is mutable, so Copy has real work to do, and its two sizes differ, so exchanged axes
// would show. data is null because the procedures compute their samples.
PixelArray Computed(PixelArrayClass k, INT spp = 2, INT sSize = 6, INT fSize = 9) {
  return New(k, nullptr, false, spp, sSize, fSize, T::Scale(1));
}

// Every sample of the array read by Get, by GetSamples lines and by Transfer.
void ExpectReadsAlike(PixelArray pa, Rope::ProcRef<Word(INT, INT, INT)> want, const std::string &what) {
  SampleBuffer b = ImagerSample::NewSamples(pa->fSize);
  // 32-bit layers hold the samples of every array tested here, including the 16-bit ones that
  // start at 1000.
  SampleMap m = ImagerSample::NewSampleMap(B(0, 0, pa->sSize, pa->fSize), 32);
  for (INT i = 0; i < pa->samplesPerPixel; ++i) {
    // The oversized request is cut to the array, so one call per layer fills the whole map.
    Transfer(pa, i, 0, 0, m, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF});
    for (INT s = 0; s < pa->sSize; ++s) {
      GetSamples(pa, i, s, 0, b, 0, pa->fSize);
      for (INT f = 0; f < pa->fSize; ++f) {
        // A failed ASSERT returns from this helper at the first mismatch instead of reporting each
        // remaining sample.
        ASSERT_EQ(Get(pa, i, s, f), want(i, s, f)) << what << " Get " << i << s << f;
        ASSERT_EQ(b->samples[f], want(i, s, f)) << what << " GetSamples " << i << s << f;
        ASSERT_EQ(ImagerSample::Get(m, {s, f}), want(i, s, f)) << what << " Transfer " << i << s << f;
      }
    }
  }
}

TEST(PixelArrays, ClassesOfOneOperationReadAlike) {
  struct Case {
    const char *name;
    GetProc get;
    GetSamplesProc getSamples;
    TransferProc transfer;
  } cases[] = {
      {"OnlyGet", &OnlyGet, nullptr, nullptr},
      {"OnlyGetSamples", nullptr, &OnlyGetSamples, nullptr},
      {"OnlyTransfer", nullptr, nullptr, &OnlyTransfer},
  };
  for (const Case &c : cases) {
    // One access procedure is given per case and the other two come from NewClass. The null copy
    // procedure makes Copy take its general path.
    PixelArrayClass k = NewClass(A(c.name), &Max, c.get, c.getSamples, c.transfer, nullptr);
    EXPECT_NE(k->Get, nullptr);
    EXPECT_NE(k->GetSamples, nullptr);
    EXPECT_NE(k->Transfer, nullptr);
    PixelArray pa = Computed(k);
    EXPECT_EQ(GetClass(pa), A(c.name));
    ExpectReadsAlike(pa, [](INT i, INT s, INT f) { return Value(i, s, f); }, c.name);
    // A copy is an immutable pixel-map array of 8-bit layers with the same samples.
    PixelArray copy = Copy(pa);
    EXPECT_TRUE(copy->immutable);
    EXPECT_EQ(GetClass(copy), A("PixelMap"));
    // The maximum of 255 has a bit length of 8.
    EXPECT_EQ(static_cast<ImagerPixel::PixelMap>(copy->data)->layers[1]->bitsPerSample, 8);
    ExpectReadsAlike(copy, [](INT i, INT s, INT f) { return Value(i, s, f); }, c.name);
    // The copy is immutable, so copying it again must give back the same object.
    EXPECT_EQ(Copy(copy), copy);
  }
  PixelArrayClass none = NewClass(A("Nothing"), &Max, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(none->Get, nullptr);
  EXPECT_EQ(none->Transfer, nullptr);
}

TEST(PixelArrays, ChecksAndClipping) {
  // The array has 2 layers of 6 x 9 samples, so the last valid layer, line and column are 1, 5 and
  // 8.
  PixelArray pa = Computed(NewClass(A("G"), &Max, &OnlyGet, nullptr, nullptr, nullptr));
  using RuntimeError::ArithmeticFault;
  using RuntimeError::BoundsFault;
  SampleBuffer b = ImagerSample::NewSamples(4);
  EXPECT_TRUE(ZM::Catches(BoundsFault, [&] { MaxSampleValue(pa, 2); }));
  EXPECT_TRUE(ZM::Catches(BoundsFault, [&] { Get(pa, 2, 0, 0); }));
  EXPECT_TRUE(ZM::Catches(ArithmeticFault, [&] { Get(pa, 0, 6, 0); }));
  EXPECT_TRUE(ZM::Catches(ArithmeticFault, [&] { Get(pa, 0, 0, 9); }));
  // The buffer has room for all four samples, but 7 + 4 = 11 passes the line's end at 9.
  EXPECT_TRUE(ZM::Catches(ArithmeticFault, [&] { GetSamples(pa, 0, 0, 7, b, 0, 4); }));
  // Only the buffer's room is read.
  for (INT k = 0; k < 4; ++k) b->samples[k] = 999;
  // Starting at slot 1 of 4 leaves room for 3 samples, taken from f = 3, 4 and 5; slot 0 must keep
  // its 999.
  GetSamples(pa, 1, 2, 3, b, 1, 100);
  EXPECT_EQ(b->samples[0], 999u);
  EXPECT_EQ(b->samples[1], Value(1, 2, 3));
  EXPECT_EQ(b->samples[3], Value(1, 2, 5));
  // Transfer is cut to the destination's room and the array's rest.
  SampleMap dst = ImagerSample::NewSampleMap(B(0, 0, 3, 20), 8);
  ImagerSample::Clear(dst);
  // The destination leaves room for 2 x 18 and the array for 2 x 4, so 2 x 4 samples move.
  Transfer(pa, 0, 4, 5, dst, {1, 2}, {0x7FFFFFFF, 0x7FFFFFFF});
  // This is the last sample moved: source (4 + 1, 5 + 3) = (5, 8). Its right neighbour and the
  // line above the rectangle must still be 0.
  EXPECT_EQ(ImagerSample::Get(dst, {2, 5}), Value(0, 5, 8));
  EXPECT_EQ(ImagerSample::Get(dst, {2, 6}), 0u);
  EXPECT_EQ(ImagerSample::Get(dst, {0, 2}), 0u);
  EXPECT_TRUE(ZM::Catches(ArithmeticFault, [&] { Transfer(pa, 0, 7, 0, dst, {0, 0}, {1, 1}); }));
  ImagerPixel::PixelBuffer px = ImagerPixel::NewPixels(1, 4);
  // The buffer has one layer and the array two, so the fault comes at layer 1.
  EXPECT_TRUE(ZM::Catches(BoundsFault, [&] { GetPixels(pa, 0, 0, px, 0, 4); }));
}

TEST(PixelArrays, ExtractJoinAndFromPixelMap) {
  PixelArrayClass k = NewClass(A("GS"), &Max, nullptr, &OnlyGetSamples, nullptr, nullptr);
  PixelArray two = Computed(k);
  PixelArray swapped = Extract(two, 2, [](INT j) { return 1 - j; });
  EXPECT_EQ(GetClass(swapped), A("Extracted"));
  ExpectReadsAlike(swapped, [](INT i, INT s, INT f) { return Value(1 - i, s, f); }, "swapped");
  // Layer 2 is one past the last layer of a two-layer array.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { Extract(two, 1, [](INT) { return 2; }); }));

  PixelArray one = Computed(k, 1), three = Computed(k, 3);
  // The layer counts 1 + 3 + 2 make 6; join layers 1 to 3 belong to the second array, 4 and 5 to
  // the third.
  PixelArray j = Join3(one, three, Computed(k, 2));
  EXPECT_EQ(j->samplesPerPixel, 6);
  EXPECT_EQ(GetClass(j), A("Joined"));
  EXPECT_FALSE(j->immutable);
  // Layer 2 of the join is the second array's layer 1.
  auto want = [](INT i, INT s, INT f) { return i == 0 ? Value(0, s, f) : i <= 3 ? Value(i - 1, s, f) : Value(i - 4, s, f); };
  ExpectReadsAlike(j, want, "joined");
  EXPECT_EQ(MaxSampleValue(j, 5), 255u);
  // The first row differs from the 6 x 9 member in size; the second agrees in size and differs in
  // its transformation, so it gets as far as the later check.
  struct Bad {
    PixelArray b;
    const char *why;
  } bad[] = {
      {Computed(k, 1, 5, 6), "Sizes do not match"},
      {New(k, nullptr, false, 1, 6, 9, T::Scale(2)), "Transformations do not match"},
  };
  for (const Bad &c : bad) {
    ROPE why = nullptr;
    Atom::ATOM code = nullptr;
    ZM::Catch([&] { Join3(one, c.b, one); },
              [&](const ZM::Raised &r) {
                // Takes the code and explanation out of an Error and unwinds; another signal is
                // rejected, which leaves both variables null for the checks below.
                if (auto *a = r.ArgsOf(Error)) {
                  code = a->code;
                  why = a->explanation;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    EXPECT_EQ(code, A("incompatibleJoin"));
    EXPECT_TRUE(why != nullptr && Rope::Equal(why, Rope::FromCString(c.why))) << c.why;
  }
  // With no member to set them, the join keeps its starting values.
  PixelArray empty = Join(nullptr);
  EXPECT_TRUE(empty->immutable);
  EXPECT_EQ(empty->samplesPerPixel, 0);
  EXPECT_EQ(empty->sSize, 0);
  EXPECT_EQ(empty->m, nullptr);

  // From a pixel map: the whole map at the origin is used as it is, an inner
  // box is re-indexed over the same storage.
  SampleMap l0 = ImagerSample::NewSampleMap(B(0, 0, 4, 5), 8), l1 = ImagerSample::NewSampleMap(B(0, 0, 4, 5), 16);
  for (INT s = 0; s < 4; ++s)
    for (INT f = 0; f < 5; ++f) {
      ImagerSample::Put(l0, {s, f}, Value(0, s, f));
      // The offset of 1000 needs more than 8 bits, so a mix-up with the 8-bit layer would show.
      ImagerSample::Put(l1, {s, f}, 1000 + Value(1, s, f));
    }
  ImagerPixel::PixelMap map = ImagerPixel::MakePixelMap(l0, l1);
  // The box equals each layer's box and begins at the origin, so no new map is made.
  PixelArray whole = FromPixelMap(map, map->box, 0, false);
  EXPECT_EQ(whole->data, map);
  EXPECT_EQ(Atom::GetPropFromList(whole->propList, A("PixelMap")), map);
  EXPECT_EQ(MaxSampleValue(whole, 1), 65535u);
  PixelArray inner = FromPixelMap(map, B(1, 2, 3, 5), 0, true);
  EXPECT_NE(inner->data, map);
  EXPECT_EQ(Atom::GetPropFromList(inner->propList, A("PixelMap")), inner->data);
  EXPECT_EQ(inner->sSize, 2);
  EXPECT_EQ(inner->fSize, 3);
  ExpectReadsAlike(inner, [](INT i, INT s, INT f) { return i == 0 ? Value(0, s + 1, f + 2) : 1000 + Value(1, s + 1, f + 2); }, "inner");
  // Map sample (1, 2) is the corner of the inner box, hence sample (0, 0) of the inner array, even
  // though that array is marked immutable.
  ImagerSample::Put(l0, {1, 2}, 77);  // shared storage
  EXPECT_EQ(Get(inner, 0, 0, 0), 77u);
  EXPECT_EQ(Copy(inner), inner);
  // whole was made mutable, so this copies the layers, and the write that follows must not show in
  // the copy.
  PixelArray copied = Copy(whole);  // the class's own copy
  ImagerSample::Put(l0, {0, 0}, 5);
  EXPECT_EQ(Get(copied, 0, 0, 0), Value(0, 0, 0));
  // The box asks for five lines of a map that has four.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { FromPixelMap(map, B(0, 0, 5, 5), 0, false); }));
  // A pixel map array of a 32-bit layer can be built, but asking for its maximum raises a bounds
  // fault.
  SampleMap deep = ImagerSample::NewSampleMap(B(0, 0, 1, 1), 32);
  PixelArray d = FromPixelMap(ImagerPixel::MakePixelMap(deep), B(0, 0, 1, 1), 0, true);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { MaxSampleValue(d, 0); }));
}

// The smallest maximum that no longer fits in 8 bits.
CARD Max256(PixelArray, INT) { return 256; }

TEST(PixelArrays, CopyUsesTheBitLengthOfTheMaximum) {
  PixelArray pa = New(NewClass(A("M"), &Max256, &OnlyGet, nullptr, nullptr, nullptr), nullptr, false, 1, 2, 2,
                      nullptr);
  PixelArray c = Copy(pa);
  // 256 is a one followed by eight zeros, so its bit length is 9; rounding to a power of two would
  // have given 16.
  EXPECT_EQ(static_cast<ImagerPixel::PixelMap>(c->data)->layers[0]->bitsPerSample, 9);
  EXPECT_EQ(Get(c, 0, 1, 1), Value(0, 1, 1));
}

}  // namespace
