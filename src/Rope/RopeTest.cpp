// Rope construction and balancing: mirrored on a plain string model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Rope.h"
#include "RopeTestSupport.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage));

using namespace Rope;
using RopeTest::R;
using RopeTest::RaisedBy;
using RopeTest::Str;

namespace {

// Nil answers false here, so the tests that allow a nil result test for it separately.
bool IsFlat(ROPE r) { return r != nullptr && !IsNode(r); }

// A small deterministic generator (xorshift).
struct Rng {
  // The state must not be zero: the shifts and exclusive-ors would then give zero for ever.
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Takes bits 11 to 42 of the state and drops the rest.
    return static_cast<uint32_t>(s >> 11);
  }
  // The result lies in 0..n-1. For n <= 0 it is 0 and the generator does not advance, so callers
  // may pass an empty range.
  INT Below(INT n) { return n <= 0 ? 0 : static_cast<INT>(Next() % static_cast<uint32_t>(n)); }
};

std::string Letters(Rng &g, INT n) {
  std::string s;
  for (INT i = 0; i < n; i++) s.push_back(static_cast<char>('a' + g.Below(26)));
  return s;
}

// Each step applies one random operation to ropes and the same one to std::string models, then
// compares size, text and structure before the result goes into a random slot. Later steps thus
// work on shared, nested results of earlier ones, which is how deep trees arise.
TEST(RopeBuild, MirroredOperationsKeepContentsStructureAndDepth) {
  constexpr int kSlots = 8;
  constexpr INT kCap = 6000;
  ROPE ropes[kSlots];
  std::string model[kSlots];
  // The fixed seed makes a run repeatable, so the step number in a failure message is enough to
  // find the same state again.
  Rng g{0x9E3779B97F4A7C15ull};
  INT maxDepthSeen = 0;
  for (int i = 0; i < kSlots; i++) {
    model[i] = Letters(g, 1 + g.Below(60));
    ropes[i] = R(model[i]);
  }
  for (int step = 0; step < 100000; step++) {
    // The three picks may coincide, so a rope can be joined to itself or its slot overwritten.
    // That is why r and m are built apart and stored only at the end.
    int a = g.Below(kSlots), b = g.Below(kSlots), dst = g.Below(kSlots);
    INT na = static_cast<INT>(model[a].size());
    ROPE r;
    std::string m;
    int op = g.Below(10);
    if (op < 4) {
      r = Concat(ropes[a], ropes[b]);
      m = model[a] + model[b];
    } else if (op < 7) {
      // The length may run up to two past the end: with na = 10 and start = 8 it is 0..4. Substr
      // must clip it just as std::string::substr does.
      INT start = g.Below(na + 1), len = g.Below(na - start + 3);
      r = Substr(ropes[a], start, len);
      m = model[a].substr(static_cast<size_t>(start), static_cast<size_t>(len));
    } else if (op < 9) {
      // The length is -2..37, so negative lengths and lengths beyond the end both occur.
      INT start = g.Below(na + 1), len = g.Below(40) - 2;
      ROPE with = g.Below(4) == 0 ? R(Letters(g, g.Below(30))) : ropes[b];
      std::string w = Str(with);
      r = Replace(ropes[a], start, len, with);
      // The model's version of the clipping: a negative length replaces nothing, and with na = 10,
      // start = 8, len = 5 only 2 characters go.
      INT l = len < 0 ? 0 : (len > na - start ? na - start : len);
      m = model[a].substr(0, static_cast<size_t>(start)) + w +
          model[a].substr(static_cast<size_t>(start + l));
    } else {
      INT start = g.Below(na + 1), len = g.Below(na - start + 1);
      if (len > 2000) len = 2000;
      r = Flatten(ropes[a], start, len);
      m = model[a].substr(static_cast<size_t>(start), static_cast<size_t>(len));
      // A flattened empty range may be nil; otherwise the result must be a single piece.
      ASSERT_TRUE(r == nullptr || IsFlat(r));
    }
    // Concatenation can double the length at each step, so longer results are cut to 3000
    // characters. The start is chosen to leave the slice full: for size 6001 it is at most 3000,
    // and 3000 + 3000 still fits.
    if (static_cast<INT>(m.size()) > kCap) {
      INT start = g.Below(static_cast<INT>(m.size()) - kCap / 2);
      r = Substr(r, start, kCap / 2);
      m = m.substr(static_cast<size_t>(start), static_cast<size_t>(kCap / 2));
    }
    if (m.empty()) {  // keep every slot non-empty so that the pool keeps growing
      m = Letters(g, 1 + g.Below(30));
      r = R(m);
    }
    ASSERT_EQ(Size(r), static_cast<INT>(m.size())) << "step " << step;
    ASSERT_EQ(Str(r), m) << "step " << step;
    // Equal text alone would not reveal a wrong split position or depth in a node, so the
    // structure is verified separately.
    StructureInfo info = VerifyStructure(r);
    ASSERT_LE(info.maxDepth, 43) << "step " << step;
    // Results of up to 24 characters must be flat whichever operation made them.
    if (m.size() <= 24) {
      ASSERT_TRUE(IsFlat(r)) << "step " << step;
    }
    maxDepthSeen = std::max(maxDepthSeen, info.maxDepth);
    // The refill above guarantees a non-empty rope here, so the index drawn from its size is
    // valid.
    if (step % 97 == 0) {
      INT i = g.Below(Size(r));
      ASSERT_EQ(Fetch(r, i), m[static_cast<size_t>(i)]);
    }
    ropes[dst] = r;
    model[dst] = m;
  }
  // The walk reached trees deep enough to be rebalanced.
  EXPECT_GT(maxDepthSeen, 30);
}

// Checks both sides of the 24-character limit: 12 + 12 is copied into one flat text, while 13 + 13
// = 26 becomes a concatenation. Flat pieces count as depth 1, hence depth 2 for the node.
TEST(RopeBuild, ShortResultsAreFlatAndTwoThirteensMakeADepthTwoNode) {
  ROPE a12 = R("abcdefghijkl"), b12 = R("mnopqrstuvwx");
  ROPE c24 = Concat(a12, b12);
  EXPECT_TRUE(IsFlat(c24));
  EXPECT_EQ(Str(c24), "abcdefghijklmnopqrstuvwx");
  ROPE a13 = R("abcdefghijklm"), b13 = R("nopqrstuvwxyz");
  ROPE c26 = Concat(a13, b13);
  ASSERT_TRUE(IsNode(c26));
  EXPECT_EQ(KindOf(c26), NodeKind::concat);
  EXPECT_EQ(DepthOf(c26), 2);
  EXPECT_EQ(Str(c26), "abcdefghijklmnopqrstuvwxyz");
}

// Most of these compare ROPE pointers, not text: an operation that changes nothing must hand back
// its argument itself instead of an equal copy.
TEST(RopeBuild, IdentitiesOfConcatSubstrAndReplace) {
  ROPE r = R("some rope of text");
  ROPE empty = Substr(r, 3, 0);
  EXPECT_EQ(Size(nullptr), 0);
  EXPECT_EQ(Concat(nullptr, r), r);
  EXPECT_EQ(Concat(r, nullptr), r);
  EXPECT_EQ(Concat(r, empty), r);
  EXPECT_EQ(Substr(r, 0, Size(r)), r);
  EXPECT_EQ(Size(Substr(r, Size(r), 5)), 0);
  // A start equal to the size is legal and gives an empty rope that is not nil; one position
  // further raises the arithmetic fault, even for length 0.
  EXPECT_NE(Substr(r, Size(r), 5), nullptr);
  EXPECT_EQ(RaisedBy([&] { Substr(r, Size(r) + 1, 0); }), &RuntimeError::ArithmeticFault);
  ROPE w = R("with");
  EXPECT_EQ(Replace(r, 0, Size(r), w), w);
  EXPECT_EQ(Replace(r, 3, 0, empty), r);
  EXPECT_EQ(Replace(r, 3, 0, nullptr), r);
  EXPECT_EQ(RaisedBy([&] { Replace(r, Size(r) + 1, 0, w); }), &RuntimeError::ArithmeticFault);
  EXPECT_EQ(RaisedBy([&] { Flatten(r, Size(r) + 1, 0); }), &RuntimeError::ArithmeticFault);
  EXPECT_EQ(Flatten(nullptr), nullptr);
  EXPECT_EQ(Flatten(r), r);
  EXPECT_EQ(Str(Cat(R("a"), R("b"), R("c"), R("d"), R("e"))), "abcde");
}

TEST(RopeBuild, SubstringsReferToTheSmallestHoldingPiece) {
  std::string s100;
  for (int i = 0; i < 100; i++) s100.push_back(static_cast<char>('0' + i % 10));
  ROPE flat = R(s100);
  // 25 characters is one more than the flat limit, so the result has to be a node that refers to
  // its base.
  ROPE sub = Substr(flat, 10, 25);
  ASSERT_TRUE(IsNode(sub));
  EXPECT_EQ(KindOf(sub), NodeKind::substr);
  EXPECT_EQ(DepthOf(sub), 2);
  EXPECT_EQ(reinterpret_cast<const SubstrNode *>(sub)->base, flat);
  EXPECT_EQ(reinterpret_cast<const SubstrNode *>(sub)->start, 10);

  ROPE left = R(s100), right = R(s100);
  ROPE both = Concat(left, right);
  // Position 130 lies in the second hundred, so the node must skip the concatenation and name the
  // right half, with start 130 - 100 = 30.
  ROPE inRight = Substr(both, 130, 25);
  ASSERT_EQ(KindOf(inRight), NodeKind::substr);
  EXPECT_EQ(reinterpret_cast<const SubstrNode *>(inRight)->base, right);
  EXPECT_EQ(reinterpret_cast<const SubstrNode *>(inRight)->start, 30);
  // A range that covers a child exactly yields the child itself, without a new node.
  EXPECT_EQ(Substr(both, 100, 100), right);
  // A substring of a substring goes to the underlying text.
  ROPE subsub = Substr(Substr(flat, 5, 60), 10, 30);
  EXPECT_EQ(reinterpret_cast<const SubstrNode *>(subsub)->base, flat);
  // The starts add up: 5 + 10 = 15 in the flat text.
  EXPECT_EQ(Str(subsub), s100.substr(15, 30));
}

// Five of 60 characters give way to nine, so the result has 64 characters and the inserted text
// fills positions 10..18. The loop reads across both borders of that range.
TEST(RopeBuild, ReplacementNodesReadTheInsertedRangeAndTheBaseAround) {
  std::string base(60, 'b');
  ROPE r = Replace(R(base), 10, 5, R("XYZXYZXYZ"));
  ASSERT_EQ(KindOf(r), NodeKind::replace);
  std::string m = base.substr(0, 10) + "XYZXYZXYZ" + base.substr(15);
  for (INT i = 0; i < Size(r); i++) ASSERT_EQ(Fetch(r, i), m[static_cast<size_t>(i)]) << i;
  // A replacement right after the previous one folds into it.
  ROPE r2 = Replace(r, 19, 2, R("++"));
  // Position 19 directly follows the inserted text. The equal base pointers show that the second
  // replacement extended the first instead of nesting on top of it.
  ASSERT_EQ(KindOf(r2), NodeKind::replace);
  EXPECT_EQ(reinterpret_cast<const ReplaceNode *>(r2)->base,
            reinterpret_cast<const ReplaceNode *>(r)->base);
  EXPECT_EQ(Str(r2), m.substr(0, 19) + "++" + m.substr(21));
  // Covering the old replacement replaces within its base.
  ROPE r3 = Replace(r2, 5, 20, R("q"));
  EXPECT_EQ(reinterpret_cast<const ReplaceNode *>(r3)->base,
            reinterpret_cast<const ReplaceNode *>(r)->base);
  std::string m2 = m.substr(0, 19) + "++" + m.substr(21);
  // The range 5..24 takes in the whole inserted text at 10..20, so nothing of it needs to be kept.
  EXPECT_EQ(Str(r3), m2.substr(0, 5) + "q" + m2.substr(25));
  VerifyStructure(r3);
}

// Appending and prepending one piece at a time would give a chain 3000 deep if nothing rebalanced.
// Both directions are run because they lean opposite ways.
TEST(RopeBuild, RepeatedConcatenationStaysBalanced) {
  ROPE piece = R("abcdefghijklmnopqrstuvwxyz0123");
  ROPE r = nullptr;
  ROPE l = nullptr;
  for (int i = 0; i < 3000; i++) {
    r = Concat(r, piece);
    l = Concat(piece, l);
    ASSERT_LE(DepthOf(r), 43);
    ASSERT_LE(DepthOf(l), 43);
    if (i % 50 == 0) {
      VerifyStructure(r);
      VerifyStructure(l);
    }
  }
  EXPECT_EQ(Size(r), 90000);
  // 89999 = 2999 * 30 + 29, the last character of the last copy; index 30 below is the first
  // character of the second copy.
  EXPECT_EQ(Fetch(r, 89999), '3');
  EXPECT_EQ(Fetch(l, 30), 'a');
  ROPE b = Balance(r);
  EXPECT_EQ(Size(b), 90000);
  EXPECT_LE(DepthOf(b), 20);
  // Balancing may rearrange the nodes but must keep the text.
  EXPECT_TRUE(Equal(b, r));
}

// The counter in the procedure makes each character depend on the call order, so a half built out
// of turn or a repeated call would show in the text.
TEST(RopeBuild, FromProcSplitsInHalvesAndCallsInOrder) {
  int calls = 0;
  auto next = [&]() -> CHAR { return static_cast<CHAR>('a' + (calls++ % 26)); };
  ROPE r = FromProc(100, next, 10);
  EXPECT_EQ(calls, 100);
  std::string expect;
  for (int i = 0; i < 100; i++) expect.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(Str(r), expect);
  // Visits the pieces from left to right by stepping over each one's length.
  for (INT i = 0; i < 100;) {
    PieceInfo p = ContainingPiece(r, i);
    ASSERT_TRUE(IsFlat(p.piece));
    EXPECT_LE(Size(p.piece), 24);
    i += p.len;
  }
  // With the larger third argument the 40000 characters are split just once, into two flat halves
  // of 20000.
  ROPE big = FromProc(40000, [] { return 'x'; }, 100000);
  ASSERT_EQ(KindOf(big), NodeKind::concat);
  auto *c = reinterpret_cast<const ConcatNode *>(big);
  EXPECT_TRUE(IsFlat(c->base));
  EXPECT_TRUE(IsFlat(c->rest));
  EXPECT_EQ(Size(c->base), 20000);
  EXPECT_EQ(Size(c->rest), 20000);
}

// 1025 = 512 + 512 + 1, so the last character has to start a third text.
TEST(RopeBuild, FromCharsCollectsFlatTextsOf512) {
  ROPE r = FromChars([](PutCharType put) {
    for (int i = 0; i < 1025; i++) put(static_cast<CHAR>('A' + i % 7));
  });
  ASSERT_EQ(Size(r), 1025);
  std::string expect;
  for (int i = 0; i < 1025; i++) expect.push_back(static_cast<char>('A' + i % 7));
  EXPECT_EQ(Str(r), expect);
  INT sizes[3];
  INT pos = 0;
  for (INT &s : sizes) {
    PieceInfo p = ContainingPiece(r, pos);
    ASSERT_TRUE(IsFlat(p.piece));
    s = Size(p.piece);
    // The next position is the first one of the following piece.
    pos += s;
  }
  EXPECT_EQ(sizes[0], 512);
  EXPECT_EQ(sizes[1], 512);
  EXPECT_EQ(sizes[2], 1);
}

// The expected text is built inside the same callback, so it records the true order of the puts.
TEST(RopeBuild, FromRopesKeepsTheOrderOfPuts) {
  std::string expect;
  ROPE r = FromRopes([&](PutRopeType put) {
    for (int i = 0; i < 3000; i++) {
      std::string s = std::to_string(i) + ",";
      expect += s;
      put(R(s));
    }
  });
  EXPECT_EQ(Str(r), expect);
  EXPECT_LE(DepthOf(r), 43);
  VerifyStructure(r);
}

TEST(RopeBuild, CharactersTextsAndObjects) {
  // Both calls must answer the same rope, as pointers are compared here.
  EXPECT_EQ(FromChar('q'), FromChar('q'));
  EXPECT_EQ(Str(FromChar('\xff')), "\xff");
  EXPECT_EQ(FromRefText(nullptr), nullptr);
  // 14 + 13 = 27 characters are joined into one text whose length and maximum length both equal
  // the content.
  REFTEXT t = ToRefText(Concat(R("0123456789abcd"), R("efghijklmnopq")));
  EXPECT_EQ(t->length, 27);
  EXPECT_EQ(t->maxLength, 27);
  EXPECT_EQ(Str(FromRefText(t, 10, 4)), "abcd");
  EXPECT_EQ(Str(FromRefText(t, 20)), "klmnopq");
  // A start equal to the length is an empty rope, while 28 is out of bounds.
  EXPECT_EQ(Size(FromRefText(t, 27)), 0);
  EXPECT_EQ(RaisedBy([&] { FromRefText(t, 28); }), &RuntimeError::BoundsFault);

  ROPE k = MakeConstantRope('z', 70000);
  EXPECT_EQ(Size(k), 70000);
  EXPECT_EQ(Fetch(k, 69999), 'z');
  ROPE mixed = Concat(R("head-of-the-rope-text-xx"), Substr(k, 100, 30));
  EXPECT_EQ(Str(mixed), "head-of-the-rope-text-xx" + std::string(30, 'z'));
  EXPECT_EQ(RaisedBy([&] { ToRefText(k); }), &RuntimeError::BoundsFault);
  EXPECT_EQ(Size(MakeConstantRope('a', 0)), 0);
  // An object rope without a fetch procedure is malformed, not a crash.
  ROPE noFetch = MakeRope(nullptr, 5, nullptr);
  // Reading the node raises NoRope, but the structure check reports the same node as VerifyFailed.
  EXPECT_EQ(RaisedBy([&] { Fetch(noFetch, 1); }), &NoRope);
  EXPECT_EQ(RaisedBy([&] { Flatten(noFetch); }), &NoRope);
  EXPECT_EQ(RaisedBy([&] { VerifyStructure(noFetch); }), &VerifyFailed);
}

TEST(RopeBuild, StructureCheckRejectsAMalformedNode) {
  ROPE r = Concat(R("abcdefghijklmnopqrstu"), R("vwxyz0123456789"));
  ASSERT_EQ(KindOf(r), NodeKind::concat);
  // A copy of the node with a wrong split position.
  auto *bad = static_cast<ConcatNode *>(ZM_NewObject(sizeof(ConcatNode), ZM_GetReferentType((REF)r)));
  *bad = *reinterpret_cast<const ConcatNode *>(r);
  // The left piece has 21 characters, so a split at 3 contradicts it.
  bad->pos = 3;
  EXPECT_EQ(RaisedBy([&] { VerifyStructure(reinterpret_cast<ROPE>(bad)); }), &VerifyFailed);
  // Restores the split first, so that the missing right part is the only defect. Index 30 lies
  // beyond the 21 characters of the left piece and must reach it.
  bad->pos = reinterpret_cast<const ConcatNode *>(r)->pos;
  bad->rest = nullptr;
  EXPECT_EQ(RaisedBy([&] { Fetch(reinterpret_cast<ROPE>(bad), 30); }), &NoRope);
  // Only the copy was changed, so the original still verifies: two flat pieces under one node.
  StructureInfo ok = VerifyStructure(r);
  EXPECT_EQ(ok.leaves, 2);
  EXPECT_EQ(ok.nodes, 1);
  EXPECT_EQ(ok.maxDepth, 2);
}

}  // namespace
