// Atoms: uniqueness (also across threads), print names, property lists,
// enumeration.
#include <gc.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "Atom.h"
#include "AtomPackage.h"
#include "AtomPrivate.h"
#include "RefText.h"
#include "RopeTestSupport.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage));

using namespace Atom;
using RopeTest::R;
using RopeTest::RaisedBy;
using RopeTest::Str;


namespace {

TEST(Atom, EmptyNamesGiveTheEmptyAtom) {
  // A null rope, an empty rope, a zero-length substring, a null REF TEXT, a REF TEXT with room for
  // 10 characters but none stored, and a null counted string must all lead to this one pointer.
  ATOM e = EmptyAtom();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Rope::Size(GetPName(e)), 0);
  EXPECT_EQ(MakeAtom(nullptr), e);
  EXPECT_EQ(MakeAtom(R("")), e);
  EXPECT_EQ(MakeAtom(Rope::Substr(R("abcdef"), 3, 0)), e);
  EXPECT_EQ(MakeAtomFromRefText(nullptr), e);
  EXPECT_EQ(MakeAtomFromRefText(RefText::New(10)), e);
  EXPECT_EQ(AtomPrivate::UnsafeMakeAtomFromString(nullptr), e);
}

TEST(Atom, OneAtomPerNameWhateverTheRope) {
  static int runs = 0;
  // The check that flat itself becomes the print name holds only for a new name. If the test is
  // repeated in one process, an atom from the earlier run would still carry that run's rope.
  std::string tag = std::to_string(runs++);  // names never made before
  ROPE flat = R("a-rather-long-atom-name-of-thirty" + tag);
  ROPE node = Rope::Concat(R("a-rather-long-atom-"), R("name-of-thirty" + tag));
  ASSERT_TRUE(Rope::IsNode(node));
  ATOM a = MakeAtom(flat);
  EXPECT_EQ(MakeAtom(node), a);
  EXPECT_EQ(GetPName(a), flat);  // the flat text itself became the print name
  ATOM abc = MakeAtom(R("abc"));
  EXPECT_NE(MakeAtom(R("ABC")), abc);
  // Start 2 and length 3 select characters 2 to 4 of "xxabcyy", which are "abc".
  EXPECT_EQ(MakeAtom(R("xxabcyy"), 2, 3), abc);
  EXPECT_EQ(MakeAtomFromChar('Z'), MakeAtom(R("Z")));
  EXPECT_EQ(MakeAtomFromChars([](Rope::PutCharType put) {
              for (char c : std::string("abc")) put(c);
            }),
            abc);
  // The text has room for 8 characters but holds 3, so the atom matches only if the length, not
  // the capacity, bounds the name.
  REFTEXT t = RefText::AppendRope(RefText::New(8), R("abc"));
  EXPECT_EQ(MakeAtomFromRefText(t), abc);
  EXPECT_EQ(AtomPrivate::UnsafeMakeAtom(t), abc);
  // A new name from a text copies it: later writes to the buffer do not matter.
  REFTEXT buf = RefText::AppendRope(RefText::New(16), R("fresh-name-" + tag));
  ATOM fresh = AtomPrivate::UnsafeMakeAtom(buf);
  buf->text[0] = 'X';
  EXPECT_EQ(Str(GetPName(fresh)), "fresh-name-" + tag);
  EXPECT_NE(GetPName(fresh), reinterpret_cast<ROPE>(buf));
  EXPECT_EQ(MakeAtom(R("fresh-name-" + tag)), fresh);

  EXPECT_EQ(RaisedBy([] { GetPName(nullptr); }), &NILNotAnAtom);
  ATOM inHandler = nullptr;
  // Start 4 lies beyond the three characters of "abc", which raises ArithmeticFault. The handler
  // runs while that call is still on the stack, so making an atom inside it works only if the
  // monitor is not held when the error is raised.
  ZM::Catch([] { MakeAtom(R("abc"), 4, 1); },
             [&](const ZM::Raised &r) {
               if (!r.Is(RuntimeError::ArithmeticFault)) return ZM::Reject();
               inHandler = MakeAtom(R("abc"));
               return ZM::UnwindWith(1);
             });
  EXPECT_EQ(inHandler, abc);
  // The monitor is free again after that error.
  EXPECT_EQ(MakeAtom(R("abc")), abc);
}

struct StringOf32 {
  // Nine 32-bit words are 36 bytes: 32 for the characters and 4 for the two length fields written
  // through the cast.
  uint32_t words[9];
};

TEST(Atom, CountedStringsMakeAtomsToo) {
  StringOf32 s{};
  auto *str = reinterpret_cast<ConvertUnsafe::STRING>(s.words);
  str->maxLength = 32;
  str->length = 5;
  std::memcpy(str->text, "hello", 5);
  ATOM h = AtomPrivate::UnsafeMakeAtomFromString(str);
  EXPECT_EQ(h, MakeAtom(R("hello")));
}

TEST(Atom, PropertiesKeepTheOrderOfTheirFirstSetting) {
  ATOM a = MakeAtom(R("props-1"));
  REF k = MakeAtom(R("k")), j = MakeAtom(R("j")), x = R("x"), y = R("y"), z = R("z");
  PutProp(a, k, x);
  PutProp(a, j, y);
  // Setting k a second time replaces the value in its existing entry, so k stays ahead of j and
  // the list still has two entries.
  PutProp(a, k, z);
  PropList l = GetPropertyList(a);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->first->key, k);
  EXPECT_EQ(l->first->val, z);
  ASSERT_NE(l->rest, nullptr);
  EXPECT_EQ(l->rest->first->key, j);
  EXPECT_EQ(l->rest->first->val, y);
  EXPECT_EQ(l->rest->rest, nullptr);
  EXPECT_EQ(GetProp(a, j), y);
  // x was only ever a value, and one already replaced, so looking it up as a key finds nothing.
  EXPECT_EQ(GetProp(a, x), nullptr);

  RemProp(a, R("absent"));
  EXPECT_EQ(GetPropertyList(a), l);
  // Removing the first key must hand back this very cell as the new head, which shows that the
  // remaining cells are kept rather than copied.
  PropList second = l->rest;
  RemProp(a, k);
  EXPECT_EQ(GetPropertyList(a), second);
  RemProp(a, j);
  EXPECT_EQ(GetPropertyList(a), nullptr);

  // Reading or removing a property of a null atom is harmless; setting one has nowhere to store it
  // and raises NILNotAnAtom.
  EXPECT_EQ(GetProp(nullptr, k), nullptr);
  EXPECT_EQ(GetPropertyList(nullptr), nullptr);
  RemProp(nullptr, k);
  EXPECT_EQ(RaisedBy([&] { PutProp(nullptr, k, x); }), &NILNotAnAtom);
}

TEST(Atom, ForeignPropertyListsAreNotLists) {
  ATOM a = MakeAtom(R("props-foreign"));
  REF k = MakeAtom(R("k"));
  // A rope in propList reads as having no properties. PutProp raises instead of overwriting it,
  // and RemProp is the call that clears the field so that properties can be set again.
  a->propList = R("not a list");
  EXPECT_EQ(GetPropertyList(a), nullptr);
  EXPECT_EQ(GetProp(a, k), nullptr);
  EXPECT_EQ(RaisedBy([&] { PutProp(a, k, k); }), &RuntimeError::UnnamedError);
  // Handlers run before anything is unwound: the monitor is already free.
  ATOM madeInHandler = nullptr;
  ZM::Catch([&] { PutProp(a, k, k); },
             [&](const ZM::Raised &r) {
               if (!r.Is(RuntimeError::UnnamedError)) return ZM::Reject();
               madeInHandler = MakeAtom(R("made-in-a-handler"));
               return ZM::UnwindWith(1);
             });
  EXPECT_EQ(madeInHandler, MakeAtom(R("made-in-a-handler")));
  RemProp(a, k);  // clears it
  EXPECT_EQ(a->propList, nullptr);
  PutProp(a, k, k);
  EXPECT_EQ(GetProp(a, k), k);
  // A list of plain cells is not a property list either.
  EXPECT_EQ(RaisedBy([&] {
              // The cast gets past the compiler, but the object still carries the type List.Cell
              // instead of List.AListCell, and that run-time type is what must be refused.
              PutPropOnList(reinterpret_cast<PropList>(List::Cons(k, nullptr)), k, k);
            }),
            &RuntimeError::UnnamedError);
}

TEST(Atom, FreeStandingPropertyLists) {
  REF k1 = MakeAtom(R("k1")), k2 = MakeAtom(R("k2"));
  // Starting from a null list creates the first cell, so the caller has to keep the result; later
  // additions answer the same head.
  PropList l = PutPropOnList(nullptr, k1, k1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(PutPropOnList(l, k2, k1), l);
  EXPECT_EQ(PutPropOnList(l, k2, k2), l);
  EXPECT_EQ(GetPropFromList(l, k2), k2);
  EXPECT_EQ(List::Assoc(k1, l), k1);
  // Removing the first key moves the head, so the result must replace the caller's pointer: l
  // still points at the removed cell.
  PropList rest = RemPropFromList(l, k1);
  EXPECT_EQ(rest, l->rest);
  EXPECT_EQ(GetPropFromList(rest, k1), nullptr);
  EXPECT_EQ(RemPropFromList(nullptr, k1), nullptr);
}

TEST(Atom, MapAtomsVisitsEveryAtomOnce) {
  for (int i = 0; i < 300; i++) MakeAtom(R("map-" + std::to_string(i)));
  // The mark serves as key and value. An atom that already has it when visited has been seen
  // before, which is how a double visit is detected.
  REF mark = MakeAtom(R("map-mark"));
  INT visits = 0, twice = 0;
  bool sawEmpty = false;
  MapAtoms([&](ATOM a) {
    visits++;
    if (a == EmptyAtom()) sawEmpty = true;
    if (GetProp(a, mark) != nullptr) twice++;
    PutProp(a, mark, mark);
  });
  // The created counter covers the atoms made by earlier tests in the process too, so equality
  // means the walk missed none of them.
  EXPECT_EQ(visits, AtomPrivate::GetCounts().created);
  EXPECT_EQ(twice, 0);
  EXPECT_TRUE(sawEmpty);
  // Without this removal a second run in the same process would find the old marks and count its
  // atoms as visited twice.
  MapAtoms([&](ATOM a) { RemProp(a, mark); });
  EXPECT_EQ(FindAtom([](ATOM a) { return Rope::Equal(GetPName(a), R("map-17")); }),
            MakeAtom(R("map-17")));
  EXPECT_EQ(FindAtom([](ATOM) { return false; }), nullptr);
}

// Words that cannot collide: a base-26 serial number and some letters; a new
// round of the test uses new words.
int round = 0;
std::string Word(int i) {
  std::string w = "r" + std::to_string(round) + ":";
  // Digits come out lowest first, and the break sits after the push so that 0 still yields one
  // letter: 0 gives "a", 26 gives "ab", 27 gives "bb".
  for (int n = i; ; n /= 26) {
    w.push_back(static_cast<char>('a' + n % 26));
    if (n < 26) break;
  }
  // The dash ends the serial number, so the letters after it cannot be read as further digits and
  // two numbers never give the same word.
  w.push_back('-');
  uint32_t s = static_cast<uint32_t>(i) * 2654435761u;
  // Adds 3 to 11 letters, depending on i, so that names differ in length; the unsigned arithmetic
  // wraps by definition.
  for (int k = 0; k < 3 + i % 9; k++, s = s * 1103515245u + 12345u)
    w.push_back(static_cast<char>('a' + (s >> 16) % 26));
  return w;
}

constexpr int kWords = 10000;
constexpr int kThreads = 8;

struct Worker {
  int id;
  pthread_barrier_t *start;
  ATOM *got;  // collected array of kWords atoms
};

void *MakeAll(void *p) {
  auto *w = static_cast<Worker *>(p);
  // The barrier holds the threads until all kThreads have arrived, so that they compete for the
  // same names instead of running one after another.
  pthread_barrier_wait(w->start);
  for (int n = 0; n < kWords; n++) {
    // 7919 shares no factor with 10000, so n runs through every index exactly once. Thread 1
    // starts with 1237, 9156, 7075. The largest product is about 79 million and fits an int.
    int i = (n * 7919 + w->id * 1237) % kWords;  // each thread its own order
    std::string s = Word(i);
    // Even threads pass the name in one piece and odd threads as a concatenation, so the same name
    // arrives in different shapes at the same time.
    ROPE name = (w->id % 2 == 0) ? R(s) : Rope::Concat(R(s.substr(0, 2)), R(s.substr(2)));
    w->got[i] = MakeAtom(name);
  }
  return nullptr;
}

TEST(Atom, ConcurrentMakersGetOneAtomPerName) {
  round++;
  INT before = AtomPrivate::GetCounts().created;
  pthread_barrier_t start;
  pthread_barrier_init(&start, nullptr, kThreads);
  Worker workers[kThreads];
  pthread_t threads[kThreads];
  for (int t = 0; t < kThreads; t++) {
    // The result arrays come from the collector, so the atoms stored in them are seen as reachable
    // while the threads run.
    workers[t] = {t, &start, static_cast<ATOM *>(ZM_NewObject(sizeof(ATOM) * kWords, 0))};
    // GC_pthread_create registers the thread with the collector; the stack of an unregistered
    // thread would not be scanned, and ropes held only there could be reclaimed.
    ASSERT_EQ(GC_pthread_create(&threads[t], nullptr, &MakeAll, &workers[t]), 0);
  }
  for (pthread_t &th : threads) GC_pthread_join(th, nullptr);
  pthread_barrier_destroy(&start);
  // Eight threads make 80000 requests for 10000 new names. A race that made some name twice would
  // push the difference above kWords.
  EXPECT_EQ(AtomPrivate::GetCounts().created - before, kWords);
  for (int i = 0; i < kWords; i++) {
    ATOM a = workers[0].got[i];
    ASSERT_NE(a, nullptr);
    for (int t = 1; t < kThreads; t++) ASSERT_EQ(workers[t].got[i], a) << Word(i);
    ASSERT_EQ(Str(GetPName(a)), Word(i));
    ASSERT_EQ(MakeAtom(R(Word(i))), a);
  }
}

}  // namespace
