// The start-up self test: a clean start, and a wrong table entry that
// signals at its step and, resumed, records the steps from there on.

#include <gtest/gtest.h>

#include <vector>

#include "ImagerSelfTest.h"
#include "RuntimeError.h"

using namespace ImagerSelfTest;

TEST(ImagerSelfTest, StartRaisesNoMismatch) {
  CARD *table = Table();  // the package's start ran the test
  EXPECT_FALSE(RecordMode());
  EXPECT_EQ(MismatchIndex(), -1);
  EXPECT_EQ(MismatchBitmap(), nullptr);
  for (INT i = 0; i < kSteps; i++) EXPECT_EQ(table[i], Recorded()[i]) << i;
  // Another run draws the same.
  INT signals = 0;
  ZM::Catch([&] { ImagerSelfTest::Run(); }, [&](const ZM::Raised &r) {
    if (!r.Is(SelfTestMismatch)) return ZM::Reject();
    signals++;
    return ZM::Resume();
  });
  EXPECT_EQ(signals, 0);
}

TEST(ImagerSelfTest, WrongEntrySignalsAtItsStepAndRecordsTheRest) {
  CARD *table = Table();
  table[13] ^= 1;  // as if the fill of width 33 had come out differently
  table[20] ^= 0x100;
  table[30] = 0;
  std::vector<INT> at;
  ZM::Catch([&] { ImagerSelfTest::Run(); }, [&](const ZM::Raised &r) {
    if (!r.Is(SelfTestMismatch)) return ZM::Reject();
    at.push_back(MismatchIndex());
    return ZM::Resume();
  });
  EXPECT_EQ(at, std::vector<INT>{13});  // once, at step 13
  EXPECT_TRUE(RecordMode());
  for (INT i = 13; i < kSteps; i++) EXPECT_EQ(table[i], Recorded()[i]) << i;  // recorded again
  ImagerSample::SampleMap copy = MismatchBitmap();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->box.max.s, 200);
  EXPECT_EQ(copy->box.max.f, 1280);
}

// Unresumed, the signal is not caught inside the test: it reaches the caller.
TEST(ImagerSelfTest, UnhandledMismatchUnwindsToTheCaller) {
  Table()[1] ^= 1;
  EXPECT_TRUE(ZM::Catches(SelfTestMismatch, [] { ImagerSelfTest::Run(); }));
  EXPECT_EQ(MismatchIndex(), 1);
}
