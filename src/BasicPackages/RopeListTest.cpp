/*
 * Checks the list operations and Sort on small literal lists, then Sort on random ones, and
 * finally the lookup of environment variables. L turns strings into a rope list and V turns a list
 * back into strings, so contents are compared as vectors, while plain pointer comparisons show
 * whether cells were shared or copied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EnvironmentVariables.h"
#include "ZMEnviron.h"
#include "Random.h"
#include "RopeList.h"

namespace {

using namespace RopeList;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
LORA L(std::vector<std::string> v) {
  LORA l = nullptr;
  // Cons puts its rope in front, so walking the vector backwards gives the list the vector's
  // order.
  for (auto it = v.rbegin(); it != v.rend(); ++it) l = Cons(l, R(*it));
  return l;
}
std::vector<std::string> V(LORA l) {
  std::vector<std::string> out;
  Map(l, [&](ROPE r) { out.push_back(Str(r)); });
  return out;
}

TEST(RopeList, BuildCompareAndEdit) {
  LORA abc = L({"a", "b", "c"});
  EXPECT_TRUE(EqualLists(abc, L({"a", "b", "c"})));
  EXPECT_FALSE(EqualLists(abc, L({"a", "b"})));
  EXPECT_FALSE(EqualLists(abc, nullptr));
  EXPECT_TRUE(EqualLists(nullptr, nullptr));
  EXPECT_TRUE(EqualLists(abc, L({"A", "B", "C"}), false));
  EXPECT_TRUE(Memb(abc, R("b")));
  EXPECT_FALSE(Memb(abc, R("B")));
  EXPECT_TRUE(Memb(abc, R("B"), false));
  EXPECT_EQ(Length(abc), 3);

  LORA tail = L({"x"});
  LORA app = Append(abc, tail);
  EXPECT_EQ(V(app), (std::vector<std::string>{"a", "b", "c", "x"}));
  EXPECT_EQ(app->rest->rest->rest, tail);  // l2 shared
  EXPECT_EQ(V(abc), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Append(nullptr, tail), tail);
  EXPECT_NE(CopyTopList(abc), abc);
  EXPECT_EQ(V(Reverse(abc)), (std::vector<std::string>{"c", "b", "a"}));

  LORA twice = L({"a", "b", "a", "c"});
  EXPECT_EQ(V(Remove(twice, R("a"))), (std::vector<std::string>{"b", "c"}));
  // Remove has copied, so twice still has its four cells; DRemove on the next line then relinks
  // those same cells.
  EXPECT_EQ(Length(twice), 4);
  EXPECT_EQ(V(DRemove(twice, R("a"))), (std::vector<std::string>{"b", "a", "c"}));
  LORA same = L({"q"});
  EXPECT_EQ(DRemove(same, R("z")), same);
  EXPECT_EQ(V(DReverse(L({"1", "2", "3"}))), (std::vector<std::string>{"3", "2", "1"}));
  LORA d1 = L({"1"});
  EXPECT_EQ(DAppend(d1, L({"2"})), d1);
  EXPECT_EQ(V(d1), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(DAppend(nullptr, d1), d1);
}

TEST(RopeList, SortCases) {
  EXPECT_EQ(Sort(nullptr, Compare), nullptr);
  LORA one = L({"z"});
  EXPECT_EQ(Sort(one, Compare), one);
  EXPECT_EQ(V(Sort(L({"b", "a", "c"}), Compare)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(V(Sort(L({"b", "A", "c"}), IgnoreCase)), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(V(Sort(L({"b", "A", "c"}), Compare)), (std::vector<std::string>{"A", "b", "c"}));
  // Equal elements of one pair are swapped; equal elements of different
  // runs keep their order.
  auto byFirst = [](ROPE a, ROPE b) {
    return Rope::Compare(Rope::Substr(a, 0, 1), Rope::Substr(b, 0, 1));
  };
  EXPECT_EQ(V(Sort(L({"b1", "b2"}), byFirst)), (std::vector<std::string>{"b2", "b1"}));
  // The pairs become the runs (a, b1) and (b2, c). In their merge b1 and b2 compare equal, and b1
  // goes first because its run is the earlier one.
  EXPECT_EQ(V(Sort(L({"b1", "a", "b2", "c"}), byFirst)),
            (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

// Random lists of many lengths up to 300 against std::sort.
TEST(RopeList, SortMatchesStableSort) {
  Random::RandomStream rs = Random::Create(0, 5);
  // Takes each length from 0 to 40, then steps of 37 from 77 up to 299.
  for (int n = 0; n <= 300; n += (n < 40 ? 1 : 37)) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) {
      std::string s(1, char('a' + Random::ChooseInt(rs, 0, 5)));
      if (Random::ChooseInt(rs, 0, 1)) s[0] = char(s[0] - 32);
      // The index makes every string distinct, so there is just one right order and std::sort need
      // not be stable to give it.
      s += std::to_string(i);
      v.push_back(s);
    }
    std::vector<std::string> want = v;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(V(Sort(L(v), Compare)), want) << n;
    // Sort consumes its list, so a fresh one is built from v. Only the length is checked here,
    // which shows that no cell was lost or doubled.
    ASSERT_EQ(Length(Sort(L(v), IgnoreCase)), n);
  }
}

TEST(EnvironmentVariables, GetFollowsTheEnvironment) {
  EXPECT_EQ(EnvironmentVariables::Get(R("H7_SURELY_UNSET_VARIABLE")), nullptr);
  const char *home = getenv("HOME");
  // An empty variable is expected to read as NIL, as the end of this test checks, so HOME is
  // compared only when it has text.
  if (home != nullptr && *home != 0) {
    EXPECT_EQ(Str(EnvironmentVariables::Get(R("HOME"))), home);
  }
  setenv("H7_EMPTY_VARIABLE", "", 1);
  ZM_run_MorvaPreBasicsOther();
  EXPECT_EQ(EnvironmentVariables::Get(R("H7_EMPTY_VARIABLE")), nullptr);
}

}  // namespace
