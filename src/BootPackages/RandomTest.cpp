/*
 * Checks the generator against fixed sequences and ChooseInt against its bounds and errors.
 * Explicit seeds make the streams repeatable, so the expected numbers depend on the seed
 * adjustment, the table setup and the order in which numbers are handed out. A change to any of
 * these shows up as a different sequence.
 */
#include <gtest/gtest.h>

#include <set>

#include "Random.h"
#include "AtomPackage.h"
#include "RopePackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage));

namespace {

// Reference values computed independently from the generator's definition.
TEST(Random, DefaultSeedSequence) {
  Random::RandomStream a = Random::Create(0, 0);
  // Ranges 0 and -5 both mean the full range, so the two streams must agree.
  Random::RandomStream b = Random::Create(-5, 0);
  EXPECT_EQ(a->seed, 1354117939);
  const INT expect[] = {186676874, 746808286,  719037052,  167055286,
                        1664655033, 1645968308, 1548179889, 150012965};
  for (INT e : expect) {
    EXPECT_EQ(Random::NextInt(a), e);
    EXPECT_EQ(Random::NextInt(b), e);
  }
  // With the eight above, this reaches the 108th number, past a refresh of the 55-entry table.
  INT last = 0;
  for (int i = 0; i < 100; i++) last = Random::NextInt(a);
  EXPECT_EQ(last, 434941787);
}

TEST(Random, SeedAdjustedToRange) {
  struct Case {
    INT range, seed, used;
    INT first[8];
  } cases[] = {
      {100, 1, 27, {90, 18, 20, 30, 77, 40, 21, 13}},
      {1000, 12345, 457, {830, 708, 50, 560, 647, 920, 751, 813}},
  };
  for (const Case &c : cases) {
    Random::RandomStream s = Random::Create(c.range, c.seed);
    EXPECT_EQ(s->seed, c.used);
    for (INT e : c.first) EXPECT_EQ(Random::NextInt(s), e);
    for (int i = 0; i < 1000; i++) {
      INT v = Random::NextInt(s);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, c.range);
    }
  }
}

TEST(Random, ChooseIntRangeAndErrors) {
  Random::RandomStream s = Random::Create(0, 7);
  for (int i = 0; i < 20; i++) EXPECT_EQ(Random::ChooseInt(s, 5, 5), 5);
  std::set<INT> seen;
  for (int i = 0; i < 2000; i++) {
    INT v = Random::ChooseInt(s, -3, 6);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 6);
    seen.insert(v);
  }
  // The interval from -3 to 6 has ten values, and each must turn up.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_TRUE(ZM::Catches(Random::RangeError, [&] { Random::ChooseInt(s, 5, 4); }));
  EXPECT_TRUE(ZM::Catches(Random::RangeError,
                          [&] { Random::ChooseInt(s, INT32_MIN, INT32_MAX); }));
  Random::RandomStream small = Random::Create(5, 1);
  // Ten values are more than the modulus 5 can supply.
  EXPECT_TRUE(ZM::Catches(Random::RangeError, [&] { Random::ChooseInt(small, 0, 9); }));
  EXPECT_GE(Random::ChooseInt(small, 0, 4), 0);
  // The default stream serves NIL.
  INT v = Random::ChooseInt(nullptr, 1, 3);
  EXPECT_TRUE(v >= 1 && v <= 3);
}

}  // namespace
