// The operand stack: growth and its limit, the stack operations' edge rows,
// and random operation sequences against a plain vector model.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"

namespace {

using namespace PS2Prelude;

using PS2Test::ErrorOf;

// Reads the operand stack as integers, bottom element first, which is the order the expected
// vectors below are written in.
constexpr auto Ints = &PSCommonTest::OperandInts<PI::StackLevel>;

void PushInts(PS2Root root, std::initializer_list<INT> values) {
  for (INT v : values) PI::PushInt(root, v);
}

// Both growth figures fit a step of half the old size plus 100: 100 + 50 + 100 = 250, and 43623 +
// 21811 + 100 = 65534.
TEST(PS2Stack, GrowthStepsAndTheLimit) {
  PS2Root root = PS2Test::BareRoot({.opStack = 100});
  for (INT i = 0; i < 100; i++) PI::PushInt(root, i);
  EXPECT_EQ(100u, root->opStackSize);
  PI::PushInt(root, 100);
  EXPECT_EQ(250u, root->opStackSize);
  EXPECT_EQ(101u, root->opCount);
  EXPECT_EQ(0, IntValue(root->opStack[0]));
  EXPECT_EQ(100, IntValue(root->opStack[100]));

  // 43623 is chosen so that a single growth step lands exactly on the limit of 65534 slots,
  // without first passing through a smaller size.
  PS2Root big = PS2Test::BareRoot({.opStack = 43623});
  for (INT i = 0; i < 43623; i++) PI::PushInt(big, i);
  PI::PushInt(big, 1);
  EXPECT_EQ(65534u, big->opStackSize);
  while (big->opCount < 65534) PI::PushInt(big, 2);
  // ErrorOf answers the raised error, or -1 when the call succeeds. The refused push must leave
  // both the count and the top element as they were.
  EXPECT_EQ(stackoverflow, ErrorOf([&] { PI::PushInt(big, 3); }));
  EXPECT_EQ(65534u, big->opCount);
  EXPECT_EQ(2, IntValue(big->opStack[65533]));
}

TEST(PS2Stack, CopyGrowsAsPushDoes) {
  PS2Root root = PS2Test::BareRoot({.opStack = 100});
  PushInts(root, {1, 2});
  // Asking for more elements than are present is an underflow, even though there is ample room for
  // the copies.
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::Copy(root, 3); }));
  // Leaves 99 elements in 100 slots, so copying three needs 102 and forces one growth step to 250.
  for (INT i = 3; i <= 99; i++) PI::PushInt(root, i);
  // Room for one more only: Copy grows the item array instead of failing.
  EXPECT_EQ(-1, ErrorOf([&] { PI::Copy(root, 3); }));
  EXPECT_EQ(102u, root->opCount);
  EXPECT_EQ(250u, root->opStackSize);
  std::vector<INT> all = Ints(root);
  // The first 99 elements are the originals, so the copies start at offset 99 and keep their
  // order.
  EXPECT_EQ((std::vector<INT>{97, 98, 99}), std::vector<INT>(all.begin() + 99, all.end()));
  // At the limit Copy raises stackoverflow and changes nothing.
  PS2Root big = PS2Test::BareRoot({.opStack = 65534});
  while (big->opCount < 65533) PI::PushInt(big, 7);
  // 65533 + 2 would be one past the limit, so nothing is copied, not even the one element that
  // would fit. Copying one then fills the stack exactly.
  EXPECT_EQ(stackoverflow, ErrorOf([&] { PI::Copy(big, 2); }));
  EXPECT_EQ(65533u, big->opCount);
  EXPECT_EQ(-1, ErrorOf([&] { PI::Copy(big, 1); }));
  EXPECT_EQ(65534u, big->opCount);
}

TEST(PS2Stack, RollIndexTypeIndexAndMarks) {
  PS2Root root = PS2Test::BareRoot();
  // Roll 5 by 7 equals a roll by 2, by -1 a roll by 4.
  for (auto [j, same] : {std::pair{7, 2}, std::pair{-1, 4}, std::pair{-13, 2}, std::pair{1000001, 1}}) {
    // Each pair gives a shift and its equivalent modulo 5: -13 + 15 = 2, and 1000001 leaves 1. The
    // stack is rebuilt before each roll so that both start from the same contents.
    root->opCount = 0;
    PushInts(root, {1, 2, 3, 4, 5});
    PI::Roll(root, 5, j);
    std::vector<INT> a = Ints(root);
    root->opCount = 0;
    PushInts(root, {1, 2, 3, 4, 5});
    PI::Roll(root, 5, same);
    EXPECT_EQ(Ints(root), a) << j;
  }
  root->opCount = 0;
  PushInts(root, {1, 2, 3});
  PI::Roll(root, 3, 1);
  // A positive shift carries the top element down to the bottom of the rolled group. Shifting by 2
  // more makes 3 in all, a full turn, so the original order returns.
  EXPECT_EQ((std::vector<INT>{3, 1, 2}), Ints(root));
  PI::Roll(root, 3, 2);
  EXPECT_EQ((std::vector<INT>{1, 2, 3}), Ints(root));
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::Roll(root, 4, 1); }));

  // Index reports a position below zero or past the bottom as rangecheck, while TypeIndexHard
  // reports the same positions as stackunderflow. With three elements, 2 is the last valid index.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::Index(root, -1); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::Index(root, 3); }));
  EXPECT_EQ(1, IntValue(PI::Index(root, 2)));
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::TypeIndexHard(root, 3); }));
  EXPECT_EQ(integerType, PI::TypeIndexHard(root, 0));

  // Without a mark both operations fail and must leave the three integers in place, since the
  // later checks build on them.
  EXPECT_EQ(unmatchedmark, ErrorOf([&] { PI::CountToMark(root); }));
  EXPECT_EQ(unmatchedmark, ErrorOf([&] { PI::ClearToMark(root); }));
  EXPECT_EQ(3u, root->opCount);
  PI::Push(root, markObject);
  // The count leaves out the mark itself, but ClearToMark removes the mark together with
  // everything above it.
  EXPECT_EQ(0, PI::CountToMark(root));
  PushInts(root, {8, 9});
  EXPECT_EQ(2, PI::CountToMark(root));
  PI::ClearToMark(root);
  EXPECT_EQ((std::vector<INT>{1, 2, 3}), Ints(root));
}

TEST(PS2Stack, TypedPopsRemoveBeforeTheyCheck) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object array = PI::ArrayCreate(root, 3);
  PI::Push(root, array);
  // PopProc takes literal and executable arrays alike and hands back the object unchanged.
  // Read-only access is enough for it; noAccess is refused with invalidaccess.
  EXPECT_TRUE(Same(array, PI::PopProc(root)));
  PI::Push(root, PI::CvX(array));
  EXPECT_TRUE(Same(PI::CvX(array), PI::PopProc(root)));
  PS2Object packed = PI::ArraySetAccess(array, readOnly);
  packed.word |= 1u << 29;
  PI::Push(root, packed);
  EXPECT_TRUE(Same(packed, PI::PopProc(root)));
  PI::Push(root, PI::ArraySetAccess(array, noAccess));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::PopProc(root); }));
  PI::Push(root, PI::StringCreate(root, 2));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopProc(root); }));
  // Both refused objects are gone, so a caller that catches the error can't find its operand on
  // the stack again.
  EXPECT_EQ(0u, root->opCount);
  PI::PushInt(root, 4);
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopMark(root); }));
  PI::PushLevel(root, 3);
  EXPECT_EQ(3u, PI::PopLevel(root));
  // The underflow also shows that the failed PopMark took the integer 4 off; otherwise it would
  // still be here.
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::PopLevel(root); }));
  PI::PushInt(root, 4);
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopGState(root); }));
  PI::PushInt(root, 4);
  // An integer operand is converted to a real instead of being refused.
  EXPECT_EQ(4.0f, PI::PopReal(root));
  PI::PushReal(root, 2.5f);
  EXPECT_EQ(2.5f, PI::PopReal(root));
}

TEST(PS2Stack, ClearInAndBetweenJobPhases) {
  PS2Root root = PS2Test::BareRoot();
  PushInts(root, {1, 2, 3});
  // Lowering the count by hand leaves old objects in the slots above it, which lets the test see
  // whether Clear touches them. In a nonzero phase it only resets the count.
  root->opCount = 1;  // 2 and 3 popped; their slots still hold them
  root->flags.store(2u << kPhaseShift);
  PI::Clear(root);
  EXPECT_EQ(0u, root->opCount);
  EXPECT_EQ(2, IntValue(root->opStack[1]));

  // In phase 0 Clear works the other way round: live elements stay, and the unused slots of all
  // three stacks become NIL up to the end of the array.
  PushInts(root, {4, 5, 6});
  root->opCount = 1;
  root->dictStack[0] = PI::ArrayCreate(root, 1);
  root->dictStack[1] = PI::ArrayCreate(root, 1);
  root->dictCount = 1;
  // The execution stack's live entries end at the index equal to its count, so with a count of 1
  // slot 1 is live and slot 2 is stale. On the dictionary stack slot 1 is already stale.
  root->execStack[1] = PI::ArrayCreate(root, 1);
  root->execStack[2] = PI::ArrayCreate(root, 1);
  root->execCount = 1;
  root->flags.store(0);
  PI::Clear(root);
  EXPECT_EQ(1u, root->opCount);
  EXPECT_EQ(4, IntValue(root->opStack[0]));
  EXPECT_TRUE(IsNil(root->opStack[1]));
  EXPECT_TRUE(IsNil(root->opStack[root->opStackSize - 1]));
  EXPECT_FALSE(IsNil(root->dictStack[0]));
  EXPECT_TRUE(IsNil(root->dictStack[1]));
  EXPECT_FALSE(IsNil(root->execStack[1]));
  EXPECT_TRUE(IsNil(root->execStack[2]));
}

// The model: a vector of integers and marks (marks as INT_MIN).
constexpr INT kMark = INT32_MIN;

// kMark can't be confused with a pushed integer, because the test pushes only values from -5 to
// 5000.
PS2Object ToObject(INT v) { return v == kMark ? markObject : PI::ObjectFromInt(v); }
INT FromObject(const PS2Object &o) { return TypeOf(o) == markType ? kMark : IntValue(o); }

TEST(PS2Stack, RandomSequencesAgainstAModel) {
  // The fixed seed makes a failing sequence number reproducible, as long as the order of the rnd
  // calls stays the same.
  std::mt19937 rng(20261219);
  PS2Root root = PS2Test::BareRoot({.opStack = 50});
  std::vector<INT> model;
  auto rnd = [&](INT lo, INT hi) { return std::uniform_int_distribution<INT>(lo, hi)(rng); };
  for (int seq = 0; seq < 100000; seq++) {
    // Contents carry over from one sequence to the next; every thousandth starts anew with 1 to
    // 400 slots, so growth sets in at varied sizes.
    if (seq % 1000 == 0) {
      root = PS2Test::BareRoot({.opStack = static_cast<CARD>(rnd(1, 400))});
      model.clear();
    }
    int steps = rnd(1, 8);
    for (int s = 0; s < steps; s++) {
      // -1 stands for no error, as ErrorOf answers it. The answers below stay 0 on both sides for
      // operations that fail or yield no value, so one set of checks serves every case.
      INT expected = -1, got = -1;
      INT n = 0, j = 0;
      INT answer = 0, modelAnswer = 0;
      INT size = static_cast<INT>(model.size());
      switch (rnd(0, 10)) {
        case 0:
        case 1: {
          INT v = rnd(0, 9) == 0 ? kMark : rnd(-5, 5000);
          got = ErrorOf([&] { PI::Push(root, ToObject(v)); });
          model.push_back(v);
          break;
        }
        case 2:
          got = ErrorOf([&] { answer = FromObject(PI::Pop(root)); });
          if (model.empty()) {
            expected = stackunderflow;
          } else {
            modelAnswer = model.back();
            model.pop_back();
          }
          break;
        case 3:
          n = rnd(0, 40);
          got = ErrorOf([&] { PI::Copy(root, n); });
          if (size < n) {
            expected = stackunderflow;
          } else {
            model.insert(model.end(), model.end() - n, model.end());
          }
          break;
        case 4:
          n = rnd(0, 300);
          j = rnd(0, 3) == 0 ? static_cast<INT>(rng()) : rnd(-600, 600);
          got = ErrorOf([&] { PI::Roll(root, n, j); });
          if (size < n) {
            expected = stackunderflow;
          } else if (n > 0) {
            // Brings any shift into 0 to n - 1, since % keeps the sign: n = 7, j = -9 gives -2,
            // then 5. The n > 0 test guards the division.
            INT e = ((j % n) + n) % n;
            std::rotate(model.end() - n, model.end() - e, model.end());
          }
          break;
        case 5:
          n = rnd(-2, size + 2);
          got = ErrorOf([&] { answer = FromObject(PI::Index(root, n)); });
          if (n < 0 || n >= size) {
            expected = rangecheck;
          } else {
            // Index 0 is the top, which is the model's last element.
            modelAnswer = model[size - 1 - n];
          }
          break;
        case 6:
          n = rnd(-2, size + 2);
          got = ErrorOf([&] { answer = static_cast<INT>(PI::TypeIndexHard(root, n)); });
          if (n < 0 || n >= size) {
            expected = stackunderflow;
          } else {
            modelAnswer = model[size - 1 - n] == kMark ? markType : integerType;
          }
          break;
        case 7:
        case 8: {
          bool clear = rnd(0, 1) == 0;
          got = ErrorOf([&] {
            if (clear) {
              PI::ClearToMark(root);
            } else {
              answer = PI::CountToMark(root);
            }
          });
          // Searching from the back finds the topmost mark, the only one these operations regard.
          auto it = std::find(model.rbegin(), model.rend(), kMark);
          if (it == model.rend()) {
            expected = unmatchedmark;
          } else {
            // Turns the reverse iterator into a forward index. For 1, mark, 8, 9 it gives 2 - 1 =
            // 1, so the count is 4 - 1 - 1 = 2, and resizing to 1 drops the mark too.
            INT at = static_cast<INT>(model.rend() - it) - 1;
            if (clear) {
              model.resize(at);
            } else {
              modelAnswer = size - at - 1;
            }
          }
          break;
        }
        case 9:
          root->flags.store(rnd(0, 1) << kPhaseShift);
          PI::Clear(root);
          if (PS2Types::JobPhase(root) != 0) model.clear();
          break;
        default:
          // Bulk pushes stop at 5000 elements to hold the stack down, because no case here
          // predicts stackoverflow.
          for (INT k = size < 5000 ? rnd(1, 200) : 0; k > 0; k--) {
            INT v = rnd(0, 1000);
            PI::PushInt(root, v);
            model.push_back(v);
          }
          break;
      }
      ASSERT_EQ(expected, got) << "sequence " << seq;
      ASSERT_EQ(modelAnswer, answer) << "sequence " << seq;
      ASSERT_EQ(model.size(), root->opCount) << "sequence " << seq;
      ASSERT_LE(root->opCount, root->opStackSize);
    }
    // Slots are compared once per sequence, counts after every step.
    for (CARD i = 0; i < root->opCount; i++) ASSERT_EQ(model[i], FromObject(root->opStack[i])) << "sequence " << seq;
  }
}

}  // namespace
