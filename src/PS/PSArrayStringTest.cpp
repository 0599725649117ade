// Arrays, packed arrays and strings: shared windows, the executable bit of
// intervals, copy-before-write records, stack transfer, search and ordering,
// and random interval chains against plain vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

// The length goes in beside the pointer, so an empty text or one holding a zero byte keeps its
// full size.
PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

// The elements go in through ArrayPut at whatever save level the root has at the call. The
// copy-before-write test therefore makes its array before it raises saveLevel.
PSObject IntArray(Root root, std::initializer_list<INT> v) {
  PSObject a = PI::ArrayCreate(root, static_cast<CARD>(v.size()));
  CARD i = 0;
  for (INT x : v) PI::ArrayPut(root, a, i++, PI::ObjectFromInt(x));
  return a;
}

// Reads through the object's own length, so an interval yields only its window and a whole array
// yields the whole body.
std::vector<INT> Ints(PSObject a) {
  std::vector<INT> v;
  for (CARD i = 0; i < Length(a); i++) v.push_back(IntValue(PI::ArrayGet(a, i)));
  return v;
}

TEST(PSArrayString, IntervalsShareTheBody) {
  Root root = PSTest::BareRoot();
  PSObject a = IntArray(root, {1, 2, 3});
  PSObject i = PI::ArrayGetInterval(a, 1, 2);
  // Index 0 of the interval is slot 1 of a, so the 9 must show up in the middle of {1, 9, 3}.
  PI::ArrayPut(root, i, 0, PI::ObjectFromInt(9));
  EXPECT_EQ((std::vector<INT>{1, 9, 3}), Ints(a));
  EXPECT_EQ(nullType, TypeOf(PI::ArrayGet(PI::ArrayCreate(root, 1), 0)));

  // An executable array's interval is literal; packed arrays and strings keep the bit.
  EXPECT_FALSE(IsExec(PI::ArrayGetInterval(PI::CvX(a), 0, 1)));
  EXPECT_TRUE(IsExec(PI::StringGetInterval(PI::CvX(Str(root, "ab")), 1, 1)));
  // PackedArrayCreate takes its elements from the operand stack, the last pushed becoming the last
  // element: 1 lands at index 0 and 2 at index 1.
  PI::PushInt(root, 1);
  PI::PushInt(root, 2);
  PSObject p = PI::PackedArrayCreate(root, 2);
  EXPECT_EQ(readOnly, Access(p));
  EXPECT_TRUE(IsExec(PI::PackedArrayGetInterval(PI::CvX(p), 0, 1)));
  EXPECT_EQ(2, IntValue(PI::PackedArrayGet(PI::PackedArrayGetInterval(p, 1, 1), 0)));

  // An error of -1 means that nothing was raised. A start equal to the length is allowed with
  // count 0, as in {3, 0}, but {4, 0} is a rangecheck although it asks for nothing.
  struct Row {
    INT index, count;
    INT error;
  } rows[] = {{3, 0, -1}, {4, 0, rangecheck}, {0, 3, -1}, {1, 3, rangecheck}, {0, -1, rangecheck},
              {-1, 1, rangecheck}, {2, 1, -1}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.error, ErrorOf([&] { PI::ArrayGetInterval(a, r.index, r.count); })) << r.index << " " << r.count;
    // "abc" has the same length as a, so one table of bounds serves both kinds.
    EXPECT_EQ(r.error, ErrorOf([&] { PI::StringGetInterval(Str(root, "abc"), r.index, r.count); }));
  }
  EXPECT_EQ(0u, Length(PI::StringGetInterval(Str(root, "abc"), 3, 0)));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ArrayGet(a, 3); }));
  // As a CARD, -1 is the largest index, so the bound check has to refuse it without the index
  // wrapping round into the string.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringPut(root, Str(root, "a"), static_cast<CARD>(-1), 0); }));
  // Overlapping moves behave as if the source were copied first.
  PSObject s = Str(root, "abcdef");
  // "abcd" lands on positions 1 to 4, giving a + abcd + f. A plain forward byte copy would read
  // bytes it had just written and end with "aaaaaf".
  PI::StringPutInterval(root, s, 1, PI::StringGetInterval(s, 0, 4));
  EXPECT_EQ("aabcdf", Chars(s));
}

TEST(PSArrayString, SearchAndOrder) {
  Root root = PSTest::BareRoot();
  struct Row {
    const char *string, *seek;
    bool anchored, found;
    CARD at;
  } rows[] = {
      {"xxabcab", "abc", false, true, 2}, {"xxabcab", "abc", true, false, 0}, {"", "", false, true, 0},
      {"abc", "abcd", false, false, 0},   {"abcab", "ab", true, true, 0},     {"aab", "ab", false, true, 1},
      {"ab", "b", false, true, 1},
  };
  // The position is compared only for rows that are found; the 0 in the other rows is filler. In
  // "aab" the search for "ab" must start again at 1 after a partial match at 0, and an anchored
  // search accepts a match at 0 only.
  for (const Row &r : rows) {
    PI::SearchResult s = PI::Search(Str(root, r.string), Str(root, r.seek), r.anchored);
    EXPECT_EQ(r.found, s.found) << r.string << " " << r.seek;
    if (r.found) {
      EXPECT_EQ(r.at, s.position) << r.string << " " << r.seek;
    }
  }
  // The result is 0 for less, 1 for equal and 2 for greater, and a proper prefix sorts first. The
  // row "\xC8" against "\x64" needs unsigned bytes: 200 is above 100, while as a signed char it
  // would be -56.
  struct Order {
    std::string a, b;
    CARD result;
  } orders[] = {{"ab", "abc", 0}, {"b", "abc", 2}, {"\xC8", "\x64", 2}, {"abc", "abc", 1}, {"", "", 1}, {"", "a", 0}};
  for (const Order &o : orders) EXPECT_EQ(o.result, PI::StringCompare(Str(root, o.a), Str(root, o.b))) << o.a;
}

TEST(PSArrayString, StackTransfer) {
  // Four operand slots are enough for one ALoad of three elements but not for two, which the end
  // of this test relies on.
  Root root = PSTest::BareRoot({.opStack = 4});
  // An empty array asks for no operands, so this succeeds on an empty stack.
  PI::AStore(root, PI::ArrayCreate(root, 0));
  EXPECT_EQ(0u, root->opCount);
  PI::PushInt(root, 7);
  PI::PushInt(root, 8);
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::PackedArrayCreate(root, 3); }));
  // The failed create must leave 7 and 8 where they were, because the AStore below still needs
  // them.
  EXPECT_EQ(2u, root->opCount);
  PSObject a = PI::ArrayCreate(root, 3);
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::AStore(root, a); }));
  PI::PushInt(root, 9);
  // The top operand goes into the last slot, so the array reads in the order of the pushes: 7, 8,
  // 9.
  PI::AStore(root, a);
  EXPECT_EQ((std::vector<INT>{7, 8, 9}), Ints(a));
  EXPECT_EQ(0u, root->opCount);
  PI::ALoad(root, a);
  EXPECT_EQ(3u, root->opCount);
  // Not all fit: pushed one at a time until the stack is full.
  EXPECT_EQ(stackoverflow, ErrorOf([&] { PI::ALoad(root, a); }));
  EXPECT_EQ(4u, root->opCount);
  // Three operands were there already, so the second ALoad had room for just its first element.
  // That 7 stays at index 3 after the error.
  EXPECT_EQ(7, IntValue(root->opItems[3]));
}

TEST(PSArrayString, CopyBeforeWriteRecordsABodyOncePerLevel) {
  Root root = PSTest::BareRoot();
  PSObject a = IntArray(root, {1, 2, 3, 4});
  PSObject s = Str(root, "hello");
  // Both bodies were made at level 0. Raising the level by hand makes them older than the current
  // level, so their first change has to be recorded.
  root->saveLevel = 1;
  PI::ArrayPut(root, a, 0, PI::ObjectFromInt(10));
  // Index 1 of a window starting at slot 2 is slot 3 of the same body, which the first put has
  // already recorded.
  PI::ArrayPut(root, PI::ArrayGetInterval(a, 2, 2), 1, PI::ObjectFromInt(40));
  RestoreRecord r = root->restoreLists->heads[1];
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(nullptr, r->next);  // one record for both puts
  EXPECT_EQ(restoreArray, r->kind);
  EXPECT_EQ(a.ref, r->body);
  // The index holds the element count of the whole body, not the slot that was written.
  EXPECT_EQ(4u, r->index);
  auto *copy = static_cast<ArrayBody *>(r->copy);
  EXPECT_EQ(1, IntValue(copy->slots[0]));
  // The first put wrote slot 0 but copied all four slots, so the old 4 was kept before the second
  // put changed it to 40.
  EXPECT_EQ(4, IntValue(copy->slots[3]));
  // The header of the body carries the level it was last recorded for, which is how a later put at
  // level 1 can tell that no new record is due.
  EXPECT_EQ(1u, SavedLevel(PI::ArrayBodyOf(a)->header));
  EXPECT_EQ((std::vector<INT>{10, 2, 3, 40}), Ints(a));

  // A string changed through an interval past its start: the whole body.
  PI::StringPutInterval(root, PI::StringGetInterval(s, 2, 3), 1, Str(root, "LO"));
  // The window is "llo" and index 1 in it is byte 3 of the body, so "LO" replaces bytes 3 and 4.
  EXPECT_EQ("helLO", Chars(s));
  RestoreRecord rs = root->restoreLists->heads[1];
  EXPECT_EQ(restoreString, rs->kind);
  // New records go in at the head of the level's list, so the string's record points on to the
  // array's.
  EXPECT_EQ(r, rs->next);
  EXPECT_EQ(5u, rs->index);
  EXPECT_EQ(0, std::memcmp("hello", static_cast<StringBody *>(rs->copy)->bytes, 5));
  PI::StringPut(root, s, 0, 'H');
  EXPECT_EQ(rs, root->restoreLists->heads[1]);
  // A body made at the current level is never recorded.
  PSObject fresh = Str(root, "x");
  PI::StringPut(root, fresh, 0, 'y');
  EXPECT_EQ(rs, root->restoreLists->heads[1]);
}

// Random chains of interval operations on a few bodies against plain
// vectors: windows are (body, start, length) over byte or slot vectors.
struct Win {
  // An index into sBodies or aBodies, according to the list that holds the window. start + length
  // never exceeds the size of that vector.
  size_t body;
  CARD start, length;
};

TEST(PSArrayString, RandomIntervalChainsAgainstVectors) {
  Root root = PSTest::BareRoot();
  // The seed is fixed, so the step number in a failure message leads back to the same chain of
  // operations.
  std::mt19937 rng(11);
  auto pick = [&](INT lo, INT hi) { return std::uniform_int_distribution<INT>(lo, hi)(rng); };
  std::vector<std::vector<uint8_t>> sBodies;
  std::vector<std::vector<INT>> aBodies;
  std::vector<std::pair<PSObject, Win>> strings, arrays;
  for (int b = 0; b < 4; b++) {
    CARD n = static_cast<CARD>(pick(0, 40));
    PSObject s = PI::StringCreate(root, n);
    PSObject a = PI::ArrayCreate(root, n);
    sBodies.emplace_back(n, 0);
    aBodies.emplace_back(n, 0);
    for (CARD i = 0; i < n; i++) {
      // Three letters only, so that windows often match one another in the search case.
      uint8_t c = static_cast<uint8_t>('a' + pick(0, 2));
      PI::StringPut(root, s, i, c);
      sBodies.back()[i] = c;
      PI::ArrayPut(root, a, i, PI::ObjectFromInt(c));
      aBodies.back()[i] = c;
    }
    // The first four entries of each list are the whole bodies, in body order. The checks after
    // each step rely on that, so new windows may only be appended.
    strings.push_back({s, {static_cast<size_t>(b), 0, n}});
    arrays.push_back({a, {static_cast<size_t>(b), 0, n}});
  }
  for (int step = 0; step < 10000; step++) {
    bool str = pick(0, 1) == 0;
    auto &wins = str ? strings : arrays;
    auto &[obj, w] = wins[pick(0, static_cast<INT>(wins.size()) - 1)];
    // Object and window are copied out because the push_back below may move the elements that the
    // bindings refer to.
    PSObject o = obj;
    Win mw = w;
    auto &[sobj, sw] = wins[pick(0, static_cast<INT>(wins.size()) - 1)];
    PSObject src = sobj;
    Win msw = sw;
    INT expected = -1;
    INT got = -1;
    switch (pick(0, 3)) {
      case 0: {  // getinterval
        INT i = pick(-1, static_cast<INT>(mw.length) + 1), c = pick(-1, static_cast<INT>(mw.length) + 1);
        // The start is tested first, so that mw.length - i cannot wrap, and c is tested for its
        // sign before the cast.
        if (i < 0 || static_cast<CARD>(i) > mw.length || c < 0 || static_cast<CARD>(c) > mw.length - i)
          expected = rangecheck;
        PSObject r;
        got = ErrorOf([&] { r = str ? PI::StringGetInterval(o, i, c) : PI::ArrayGetInterval(o, i, c); });
        // A new window's start counts from the body, not from its parent: start 2 with i 3 gives
        // 5. The cap of 64 stops the list from growing with the steps.
        if (got == -1 && wins.size() < 64) wins.push_back({r, {mw.body, mw.start + i, static_cast<CARD>(c)}});
        break;
      }
      case 1: {  // putinterval
        INT i = pick(-1, static_cast<INT>(mw.length) + 1);
        if (i < 0 || static_cast<CARD>(i) > mw.length || msw.length > mw.length - i) {
          expected = rangecheck;
        } else if (str) {
          // Both windows may lie in the same body, so the model takes the source out first and
          // then writes it.
          std::vector<uint8_t> from(sBodies[msw.body].begin() + msw.start,
                                    sBodies[msw.body].begin() + msw.start + msw.length);
          std::copy(from.begin(), from.end(), sBodies[mw.body].begin() + mw.start + i);
        } else {
          std::vector<INT> from(aBodies[msw.body].begin() + msw.start,
                                aBodies[msw.body].begin() + msw.start + msw.length);
          std::copy(from.begin(), from.end(), aBodies[mw.body].begin() + mw.start + i);
        }
        got = ErrorOf([&] {
          if (str) {
            PI::StringPutInterval(root, o, i, src);
          } else {
            PI::ArrayPutInterval(root, o, i, src);
          }
        });
        break;
      }
      case 2: {  // copy
        PSObject r;
        if (msw.length > mw.length) {
          expected = rangecheck;
        } else if (str) {
          std::vector<uint8_t> from(sBodies[msw.body].begin() + msw.start,
                                    sBodies[msw.body].begin() + msw.start + msw.length);
          std::copy(from.begin(), from.end(), sBodies[mw.body].begin() + mw.start);
        } else {
          std::vector<INT> from(aBodies[msw.body].begin() + msw.start,
                                aBodies[msw.body].begin() + msw.start + msw.length);
          std::copy(from.begin(), from.end(), aBodies[mw.body].begin() + mw.start);
        }
        got = ErrorOf([&] { r = str ? PI::StringCopy(root, o, src) : PI::ArrayCopy(root, o, src); });
        if (got == -1) {
          // The result is a window on the destination's body, cut to the length of the source.
          EXPECT_EQ(msw.length, Length(r));
          EXPECT_EQ(o.ref, r.ref);
        }
        break;
      }
      default: {  // search, in strings only
        // An array step does nothing here; expected and got both stay -1, and the body checks
        // still run.
        if (!str) break;
        std::string hay(sBodies[mw.body].begin() + mw.start, sBodies[mw.body].begin() + mw.start + mw.length);
        std::string seek(sBodies[msw.body].begin() + msw.start, sBodies[msw.body].begin() + msw.start + msw.length);
        bool anchored = pick(0, 3) == 0;
        size_t at = anchored ? (hay.compare(0, seek.size(), seek) == 0 && seek.size() <= hay.size() ? 0 : std::string::npos)
                             : hay.find(seek);
        PI::SearchResult r = PI::Search(o, src, anchored);
        ASSERT_EQ(at != std::string::npos, r.found) << "step " << step;
        if (r.found) {
          ASSERT_EQ(at, r.position) << "step " << step;
        }
        CARD order = PI::StringCompare(o, src);
        int c = hay.compare(seek);
        ASSERT_EQ(c < 0 ? 0u : (c == 0 ? 1u : 2u), order) << "step " << step;
        break;
      }
    }
    ASSERT_EQ(expected, got) << "step " << step;
    // Whole bodies are compared, not just the window used, so a write outside the window is
    // caught, and so is a change made by an operation that raised.
    for (size_t b = 0; b < 4; b++) {
      const PSObject &s = strings[b].first;
      ASSERT_EQ(std::string(sBodies[b].begin(), sBodies[b].end()), Chars(s)) << "step " << step;
      ASSERT_EQ(aBodies[b], Ints(arrays[b].first)) << "step " << step;
    }
  }
}

}  // namespace
