// The start-up self test: a clean start, and a wrong table entry that
// signals at its step and, resumed, records the steps from there on.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ImagerSelfTest.h"
#include "RuntimeError.h"

using namespace ImagerSelfTest;

namespace {

// Set once a test has made a mismatch: the module keeps the first mismatch's
// step and bitmap for the rest of the process.
bool mismatchMade = false;

// The tests that make mismatches give the table and record mode back at
// their end, so that the next run compares with the committed table again.
class SelfTestTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::copy(Table(), Table() + kSteps, saved);
    record = RecordMode();
  }
  void TearDown() override {
    std::copy(saved, saved + kSteps, Table());
    SetRecordMode(record);
    mismatchMade = true;
  }
  CARD saved[kSteps];
  BOOL record = false;
};

}  // namespace

TEST(ImagerSelfTest, StartRaisesNoMismatch) {
  CARD *table = Table();  // the package's start ran the test
  EXPECT_FALSE(RecordMode());
  for (INT i = 0; i < kSteps; i++) EXPECT_EQ(table[i], Recorded()[i]) << i;
  // Another run draws the same.
  INT signals = 0;
  ZM::Catch([&] { ImagerSelfTest::Run(); }, [&](const ZM::Raised &r) {
    if (!r.Is(SelfTestMismatch)) return ZM::Reject();
    signals++;
    return ZM::Resume();
  });
  EXPECT_EQ(signals, 0);
  // What the start left: no mismatch.  Only seen before the tests below,
  // which this file runs after this one.
  if (mismatchMade) GTEST_SKIP() << "a mismatch test ran before: the start's mismatch state is gone";
  EXPECT_EQ(MismatchIndex(), -1);
  EXPECT_EQ(MismatchBitmap(), nullptr);
}

TEST_F(SelfTestTable, WrongEntrySignalsAtItsStepAndRecordsTheRest) {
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
TEST_F(SelfTestTable, UnhandledMismatchUnwindsToTheCaller) {
  Table()[1] ^= 1;
  EXPECT_TRUE(ZM::Catches(SelfTestMismatch, [] { ImagerSelfTest::Run(); }));
  EXPECT_EQ(MismatchIndex(), 1);
}
