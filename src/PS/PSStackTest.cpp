// The operand stack: the edge rows of its operations and random operation
// sequences against a plain vector model.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;
using PSTest::ErrorOf;

// Reads the operand stack back from the bottom up, so the last element of the vector is the top of
// the stack.
constexpr auto Ints = &PSCommonTest::OperandInts<PI::StackLevel>;

// Pushes from left to right, which leaves the last value on top.
Root WithInts(std::initializer_list<INT> values, CARD limit = 50) {
  Root root = PSTest::BareRoot({.opStack = limit});
  for (INT v : values) PI::PushInt(root, v);
  return root;
}

// Each row starts from 1 1 2 3, top at the right. A positive j moves the top elements down: n 3, j
// 1 turns the upper 1 2 3 into 3 1 2. The amount counts modulo n, so with n 4 a j of 5 acts as 1,
// -6 as 2 and INT32_MAX as 3.
TEST(PSStack, RollRows) {
  struct Row {
    INT n, j;
    std::vector<INT> after;
    // The expected PostScript error, or -1 when none is raised.
    INT error;
  } rows[] = {
      {3, 1, {1, 3, 1, 2}, -1},          {3, -1, {1, 2, 3, 1}, -1},   {3, 3, {1, 1, 2, 3}, -1},
      {3, 0, {1, 1, 2, 3}, -1},          {2, 1, {1, 1, 3, 2}, -1},    {4, 5, {3, 1, 1, 2}, -1},
      {4, -6, {2, 3, 1, 1}, -1},         {1, 7, {1, 1, 2, 3}, -1},    {0, 3, {1, 1, 2, 3}, -1},
      {5, 2, {1, 1, 2, 3}, stackunderflow}, {-1, 1, {1, 1, 2, 3}, stackunderflow},
      {4, INT32_MAX, {1, 2, 3, 1}, -1},
  };
  for (const Row &r : rows) {
    Root root = WithInts({1, 1, 2, 3});
    EXPECT_EQ(r.error, ErrorOf([&] { PI::Roll(root, r.n, r.j); })) << r.n << " " << r.j;
    EXPECT_EQ(r.after, Ints(root)) << r.n << " " << r.j;
  }
}

TEST(PSStack, CopyIndexAndLimits) {
  // The limit of 5 leaves two free slots above the three integers.
  Root root = WithInts({1, 2, 3}, 5);
  EXPECT_EQ(-1, ErrorOf([&] { PI::Copy(root, 0); }));
  EXPECT_EQ((std::vector<INT>{1, 2, 3}), Ints(root));
  EXPECT_EQ(stackoverflow, ErrorOf([&] { PI::Copy(root, 3); }));  // two free slots: nothing copied
  EXPECT_EQ((std::vector<INT>{1, 2, 3}), Ints(root));
  // Four is more than the depth and also more than the free slots; underflow has to win.
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::Copy(root, 4); }));
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::Copy(root, -1); }));
  // Fills the stack exactly to its limit, so the next push must overflow and leave the count at 5.
  EXPECT_EQ(-1, ErrorOf([&] { PI::Copy(root, 2); }));
  EXPECT_EQ((std::vector<INT>{1, 2, 3, 2, 3}), Ints(root));
  EXPECT_EQ(stackoverflow, ErrorOf([&] { PI::PushInt(root, 9); }));
  EXPECT_EQ(5u, root->opCount);

  Root one = WithInts({7});
  EXPECT_EQ(7, IntValue(PI::Index(one, 0)));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::Index(one, 1); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::Index(one, -1); }));
  EXPECT_EQ(integerType, PI::TypeIndexHard(one, 0));
  // The same kind of bad index gives stackunderflow here but rangecheck from Index.
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::TypeIndexHard(one, 1); }));
  PI::Pop(one);
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::Pop(one); }));
}

TEST(PSStack, TypedPopsRemoveTheOperandFirst) {
  Root root = WithInts({});
  PI::PushReal(root, 2.5f);
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopInt(root); }));
  EXPECT_EQ(0u, root->opCount);
  PI::PushInt(root, 3);
  // An integer operand is accepted and converted.
  EXPECT_EQ(3.0f, PI::PopReal(root));
  PI::Push(root, markObject);
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopBool(root); }));
  EXPECT_EQ(0u, root->opCount);

  // PopProc: arrays and packed arrays with some access.
  PSObject a = PI::ArrayCreate(root, 2);
  PI::Push(root, PI::ArraySetAccess(a, readOnly));
  EXPECT_EQ(-1, ErrorOf([&] { PI::PopProc(root); }));
  PI::Push(root, PI::ArraySetAccess(a, noAccess));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::PopProc(root); }));
  PI::Push(root, PI::StringCreate(root, 1));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopProc(root); }));
  EXPECT_EQ(0u, root->opCount);
  PI::PushLevel(root, 3);
  EXPECT_EQ(3u, PI::PopLevel(root));
  PI::PushInt(root, 3);
  // A level is not interchangeable with an integer, even one of the same value.
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::PopLevel(root); }));
}

TEST(PSStack, MarksAndClear) {
  Root root = WithInts({1});
  EXPECT_EQ(unmatchedmark, ErrorOf([&] { PI::ClearToMark(root); }));
  EXPECT_EQ(unmatchedmark, ErrorOf([&] { PI::CountToMark(root); }));
  // Neither failed call may remove the operand.
  EXPECT_EQ(1u, root->opCount);
  PI::Push(root, markObject);
  EXPECT_EQ(0, PI::CountToMark(root));
  PI::PushInt(root, 2);
  PI::Push(root, markObject);
  PI::PushInt(root, 3);
  PI::PushInt(root, 4);
  // Only the 3 and 4 above the topmost mark count. ClearToMark then removes them and that mark,
  // leaving 1, the lower mark and 2.
  EXPECT_EQ(2, PI::CountToMark(root));
  PI::ClearToMark(root);
  EXPECT_EQ(3u, root->opCount);

  // During a job Clear empties the stack; between jobs it keeps the count and
  // scrubs the slots above it.
  PI::Clear(root);
  EXPECT_EQ(0u, root->opCount);
  PI::PushInt(root, 5);
  PI::PushInt(root, 6);
  // Leaves one live operand, with slot 1 just above the count, where the 6 was.
  PI::Pop(root);
  SetJobPhase(root, 0);
  PI::Clear(root);
  EXPECT_EQ(1u, root->opCount);
  EXPECT_TRUE(IsNil(root->opItems[1]));
  EXPECT_EQ(2u, root->dictCount);
  EXPECT_FALSE(IsNil(root->dictItems[1]));
  EXPECT_TRUE(IsNil(root->dictItems[2]));
}

// 10^5 random operations against a vector; each operation either does what
// the model does or raises the model's error and leaves the stack as the
// model says (popped for typed pops).
void RandomAgainstModel(CARD limit, uint32_t seed) {
  Root root = PSTest::BareRoot({.opStack = limit});
  // The collector scans memory from gc_allocator, so objects that only the model refers to stay
  // alive.
  std::vector<PSObject, gc_allocator<PSObject>> model;
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 rng(seed);
  auto pick = [&](INT lo, INT hi) { return std::uniform_int_distribution<INT>(lo, hi)(rng); };
  for (int step = 0; step < 100000; step++) {
    INT depth = static_cast<INT>(model.size());
    // For both variables -1 stands for no error, the value ErrorOf gives when nothing is raised.
    INT expected = -1;
    INT got = -1;
    switch (pick(0, 11)) {
      case 0:
      case 1:
      case 2: {
        PSObject o = pick(0, 9) == 0 ? markObject
                                     : (pick(0, 1) ? PI::ObjectFromInt(pick(-5, 1000)) : PI::ObjectFromReal(1.5f));
        if (model.size() >= limit) {
          expected = stackoverflow;
        } else {
          model.push_back(o);
        }
        got = ErrorOf([&] { PI::Push(root, o); });
        break;
      }
      case 3: {
        INT v = 0;
        if (model.empty()) {
          expected = stackunderflow;
        } else {
          PSObject o = model.back();
          // The model drops the operand before looking at its type, since a typed pop that fails
          // with typecheck has still removed it.
          model.pop_back();
          if (TypeOf(o) != integerType) expected = typecheck;
          v = IntValue(o);
        }
        INT r = 0;
        got = ErrorOf([&] { r = PI::PopInt(root); });
        if (got == -1) {
          EXPECT_EQ(v, r);
        }
        break;
      }
      case 4: {
        INT n = pick(-1, depth + 3);
        // Tested before the limit, because a count that is both too deep and too large must report
        // underflow.
        if (n < 0 || n > depth) {
          expected = stackunderflow;
        } else if (static_cast<INT>(limit) - depth < n) {
          expected = stackoverflow;
        } else {
          // Indexes from the old depth, so the source stays fixed while the vector grows: depth 3
          // and n 2 copy elements 1 and 2.
          for (INT i = 0; i < n; i++) model.push_back(model[depth - n + i]);
        }
        got = ErrorOf([&] { PI::Copy(root, n); });
        break;
      }
      case 5:
      case 6: {
        INT n = pick(0, depth + 1);
        // About a quarter of the amounts come from nearly the whole integer range; the rest stay
        // within about two turns, where the wrap-around cases lie.
        INT j = pick(0, 3) == 0 ? pick(INT32_MIN + 1, INT32_MAX) : pick(-2 * n - 2, 2 * n + 2);
        if (n > depth) {
          expected = stackunderflow;
        } else if (n > 1) {
          // The C++ remainder takes the sign of j, so n is added and the sum reduced again: j -6
          // with n 4 gives -2, then 2.
          INT r = static_cast<INT>(((static_cast<int64_t>(j) % n) + n) % n);
          std::rotate(model.end() - n, model.end() - r, model.end());
        }
        got = ErrorOf([&] { PI::Roll(root, n, j); });
        break;
      }
      case 7: {
        INT n = pick(-1, depth);
        PSObject r;
        if (n < 0 || n >= depth) expected = rangecheck;
        got = ErrorOf([&] { r = PI::Index(root, n); });
        if (got == -1) {
          EXPECT_TRUE(Same(model[depth - 1 - n], r));
        }
        break;
      }
      case 8: {
        INT i = pick(-1, depth);
        CARD t = 0;
        if (i < 0 || i >= depth) expected = stackunderflow;
        got = ErrorOf([&] { t = PI::TypeIndexHard(root, i); });
        if (got == -1) {
          EXPECT_EQ(TypeOf(model[depth - 1 - i]), t);
        }
        break;
      }
      case 9:
      case 10: {
        bool clear = pick(0, 1) == 0;
        INT k = -1;
        // Searches from the top down for the nearest mark; k stays -1 when there is none.
        for (INT i = depth - 1; i >= 0; i--)
          if (TypeOf(model[i]) == markType) {
            k = i;
            break;
          }
        // A value no count can take, so a result that was never stored cannot pass.
        INT counted = -2;
        if (k < 0) {
          expected = unmatchedmark;
        } else if (clear) {
          // Drops the mark at k together with everything above it.
          model.resize(k);
        }
        got = ErrorOf([&] {
          if (clear) {
            PI::ClearToMark(root);
          } else {
            counted = PI::CountToMark(root);
          }
        });
        if (got == -1 && !clear) {
          EXPECT_EQ(depth - 1 - k, counted);
        }
        break;
      }
      default:
        // Reached by one draw in twelve and taken one time in 21, so the stack is cleared about
        // once in 252 steps.
        if (pick(0, 20) == 0) {
          model.clear();
          PI::Clear(root);
        }
        break;
    }
    // Stops at the first disagreement, since later steps would compare stacks that have already
    // diverged.
    ASSERT_EQ(expected, got) << "step " << step;
    ASSERT_EQ(model.size(), root->opCount) << "step " << step;
    // The top few slots every step, the whole stack now and then.
    size_t from = step % 997 == 0 || model.size() < 8 ? 0 : model.size() - 8;
    for (size_t i = from; i < model.size(); i++) ASSERT_TRUE(Same(model[i], root->opItems[i])) << "step " << step;
  }
}

TEST(PSStack, RandomSequencesAgainstAModel) {
  RandomAgainstModel(50, 1);
  RandomAgainstModel(5000, 2);
}

}  // namespace
