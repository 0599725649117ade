// Save and restore: levels and save objects, the stack checks with their
// notes, arrays, strings, dictionaries and files undone (reads kept), the
// packing flag and the VM account, and random save/put/restore sequences
// against a model that snapshots every composite at each save.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "IO.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSVM.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
PSObject Int(INT v) { return PI::ObjectFromInt(v); }

// Collects the warnings as "where: what" lines. It is shared by the tests, so each Spy empties it
// when it is constructed.
std::string noted;
void Note(ROPE where, ROPE what) { noted += PSTest::S(where) + ": " + PSTest::S(what) + "\n"; }
struct Spy {
  PSDebug::Spy old;
  // Installing the hook returns the one it replaces, which the destructor puts back even when the
  // scope is left by an exception.
  Spy() : old(PSDebug::SetWarningSpy(ZM::ProcOf<&Note>())) { noted.clear(); }
  ~Spy() { PSDebug::SetWarningSpy(old); }
};

TEST(PSSaveRestore, LevelsAndSaveObjects) {
  Root root = PSTest::BareRoot();
  // At level 0 even target 0 is refused, because a target has to be below the current level.
  EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Restore(root, 0); }));
  // The saves return 0 to 62 and leave the level at 63, the deepest allowed; the next one must
  // fail with limitcheck.
  for (CARD l = 0; l < 63; l++) EXPECT_EQ(l, PI::Save(root));
  {
    Spy spy;
    EXPECT_EQ(limitcheck, ErrorOf([&] { PI::Save(root); }));
    EXPECT_EQ("Save: level is too deep\n", noted);
  }
  EXPECT_EQ(63u, root->saveLevel);
  PI::Restore(root, 0);
  EXPECT_EQ(0u, root->saveLevel);

  // An inner save object left on the stack makes the outer restore invalid.
  CARD outer = PI::Save(root);
  // The inner save returns 1, so its object on the operand stack is above target 0 and the outer
  // restore must name index 0.
  PI::PushLevel(root, PI::Save(root));
  {
    Spy spy;
    EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Restore(root, outer); }));
    EXPECT_EQ("Restore: bad ostack, index 0\n", noted);
  }
  EXPECT_EQ(2u, root->saveLevel);
  // PopLevel takes the save object off the stack before Restore checks it. The level is then 1,
  // and the two saves below raise it to 3.
  EXPECT_EQ(1u, PI::Restore(root, PI::PopLevel(root)));
  PI::Save(root);
  PI::Save(root);
  PI::Restore(root, outer);  // an outer save object undoes every level above it
  EXPECT_EQ(0u, root->saveLevel);
}

TEST(PSSaveRestore, ObjectsMadeInsideTheSave) {
  Root root = PSTest::BareRoot();
  PI::PushInt(root, 1);
  CARD s = PI::Save(root);
  // The integer pushed before the save sits at index 0 and passes; the array made at level 1 is
  // the offender at index 1.
  PI::Push(root, PI::ArrayCreate(root, 2));
  {
    Spy spy;
    EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Restore(root, s); }));
    EXPECT_EQ("Restore: bad ostack, index 1\n", noted);
  }
  // With the array gone the operand stack passes, so the next failure has to come from the
  // dictionary stack.
  PI::Pop(root);
  PSObject d = PI::DictCreate(root, 3);
  // The two lowest dictionaries are not checked, so the first one begun on top of them is reported
  // as index 2.
  PI::Begin(root, d);
  {
    Spy spy;
    EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Restore(root, s); }));
    EXPECT_EQ("Restore: bad dstack, index 2\n", noted);
  }
  PI::End(root);
  // The execution stack is filled by hand with a string made at level 1. Clearing the count
  // afterwards is what lets the last restore succeed.
  root->execItems[0] = Str(root, "x");
  root->execCount = 1;
  EXPECT_EQ(invalidrestore, ErrorOf([&] { PI::Restore(root, s); }));
  root->execCount = 0;
  EXPECT_EQ(s, PI::Restore(root, s));
}

TEST(PSSaveRestore, ChangesAreUndone) {
  // A VM account is supplied so that the used figure can be seen to grow inside the save and
  // return to its old value.
  Root root = PSTest::BareRoot({}, PSVM::VMcreate(0, 0));
  PSObject a = PI::ArrayCreate(root, 3);
  PI::ArrayPut(root, a, 0, Int(1));
  PSObject s = Str(root, "hello");
  PSObject r = Str(root, "....");
  PSObject d = PI::DictCreate(root, 4);
  // Three keys in a dictionary of four leave room for the new key 9 below, while d4 starts out
  // full.
  for (INT k = 0; k < 3; k++) PI::DictPut(root, d, Int(k), Int(k));
  PSObject d4 = PI::DictCreate(root, 4);
  for (INT k = 0; k < 4; k++) PI::DictPut(root, d4, Int(k), Int(k));
  TestTemp::Dir dir("pssave");
  PSObject early = PI::FileCreate(root, Str(root, dir / "early"), 1);
  PI::VMStatusResult before = PI::VMStatus(root);

  CARD level = PI::Save(root);
  EXPECT_EQ(1u, PI::VMStatus(root).level);
  PI::ArrayPut(root, a, 0, Int(10));
  PI::ArrayPut(root, a, 2, Int(30));
  // Writes through a substring must be recorded for the text they share. Offset 1 of "ello" is
  // offset 2 of s, which becomes "heLLo" and, after the next put, "JeLLo".
  PI::StringPutInterval(root, PI::StringGetInterval(s, 1, 4), 1, Str(root, "LL"));
  PI::StringPut(root, s, 0, 'J');
  // Characters read into a string are not undone, although r was made before the save; it must
  // still hold "read" after the restore.
  PI::ReadString(root, PI::FileFromString(root, 0, Str(root, "read")).file, r);
  PI::DictPut(root, d, Int(1), Int(100));
  PI::DictPut(root, d, Int(9), Int(9));  // a new key
  PI::DictSetAccess(root, d, readOnly);
  for (INT k = 0; k < 4; k++) PI::DictPut(root, d4, Int(k), Int(10 + k));  // three entries, then the whole body
  // A second change to key 0, made after the body was copied. The restore must go back past both
  // 99 and 10 to the 0 that stood there before the save.
  PI::DictPut(root, d4, Int(0), Int(99));
  PSObject inside = PI::FileCreate(root, Str(root, dir / "inside"), 1);
  root->packing[0] |= 1u << 30;  // setpacking true at level 1
  EXPECT_TRUE(CurrentPacking(root));
  EXPECT_GT(PI::VMStatus(root).used, before.used);

  PI::Restore(root, level);
  EXPECT_EQ(1, IntValue(PI::ArrayGet(a, 0)));
  // Element 2 was never set before the save, so null has to come back, not some number.
  EXPECT_EQ(nullType, TypeOf(PI::ArrayGet(a, 2)));
  EXPECT_EQ("hello", Chars(s));
  EXPECT_EQ("read", Chars(r));
  EXPECT_EQ(1, IntValue(PI::DictGet(d, Int(1))));
  EXPECT_FALSE(PI::Known(d, Int(9)));
  // Undoing the new key must correct the stored count as well as clear the slot.
  EXPECT_EQ(3u, PI::DictLength(d));
  EXPECT_EQ(unlimited, PI::DictAccess(d));
  for (INT k = 0; k < 4; k++) EXPECT_EQ(k, IntValue(PI::DictGet(d4, Int(k))));
  EXPECT_EQ(0u, PI::DictBodyOf(d4)->elementSaveCount);
  // Only the file opened at level 1 is closed; the one opened before the save stays open and is
  // closed by the test itself.
  EXPECT_FALSE(PI::Status(inside));
  EXPECT_TRUE(PI::Status(early));
  EXPECT_FALSE(CurrentPacking(root));
  EXPECT_EQ(before.used, PI::VMStatus(root).used);
  // The whole-body copy went to the spare bodies.
  EXPECT_NE(nullptr, root->spareDicts[0]);
  PI::CloseFile(early);
}

// Random sequences: composites of every kind, puts of all sorts, saves and
// restores to any lower level; the model keeps a snapshot of every
// composite's contents at each save.
TEST(PSSaveRestore, RandomSequencesAgainstSnapshots) {
  Root root = PSTest::BareRoot();
  // The fixed seed makes the sequence repeat from run to run, so a failing step can be reached
  // again.
  std::mt19937 rng(17);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Model {
    std::vector<std::vector<INT>> arrays;
    std::vector<std::string> strings;
    std::vector<std::map<INT, INT>> dicts;
  };
  std::vector<PSObject, gc_allocator<PSObject>> arrays, strings, dicts;  // scanned: they hold the only references
  std::vector<CARD> made;  // the level each composite index set was made at, per kind
  Model m;
  // snapshots[L] is the model as it stood when Save returned L, so its size equals the save level;
  // the lists in counts are indexed the same way.
  std::vector<Model> snapshots;
  std::vector<size_t> counts[3];
  auto add = [&] {
    CARD n = static_cast<CARD>(pick(1, 6));
    arrays.push_back(PI::ArrayCreate(root, n));
    // In the model -1 stands for a null element. It cannot be mistaken for a value, since the puts
    // draw from 0 to 1000.
    m.arrays.emplace_back(n, -1);
    strings.push_back(PI::StringCreate(root, n));
    m.strings.emplace_back(n, '\0');
    // Room for six entries while the keys run from 0 to 7, so some puts meet a full dictionary.
    dicts.push_back(PI::DictCreate(root, 6));
    m.dicts.emplace_back();
  };
  for (int i = 0; i < 4; i++) add();
  for (int step = 0; step < 10000; step++) {
    size_t i = static_cast<size_t>(pick(0, static_cast<int>(arrays.size()) - 1));
    switch (pick(0, 9)) {
      case 0:
        if (root->saveLevel < 63) {
          // The snapshot has to be taken before Save, so that the number returned is also its
          // index.
          snapshots.push_back(m);
          for (int k = 0; k < 3; k++) counts[k].push_back(arrays.size());
          PI::Save(root);
        }
        break;
      case 1:
        if (root->saveLevel > 0 && pick(0, 1) == 0) {
          CARD target = static_cast<CARD>(pick(0, static_cast<int>(root->saveLevel) - 1));
          PI::Restore(root, target);
          // After going from level 5 to 2 the model becomes snapshots[2], composites made since
          // that save are dropped, and two snapshots remain for the two levels still open.
          m = snapshots[target];
          size_t keep = counts[0][target];
          arrays.resize(keep);
          strings.resize(keep);
          dicts.resize(keep);
          snapshots.resize(target);
          for (auto &c : counts) c.resize(target);
        }
        break;
      case 2:
        // The cap bounds the work of the full comparison made after each step.
        if (arrays.size() < 40) add();
        break;
      case 3:
      case 4: {
        CARD k = static_cast<CARD>(pick(0, static_cast<int>(m.arrays[i].size()) - 1));
        INT v = pick(0, 1000);
        PI::ArrayPut(root, arrays[i], k, Int(v));
        m.arrays[i][k] = v;
        break;
      }
      case 5:
      case 6: {
        CARD k = static_cast<CARD>(pick(0, static_cast<int>(m.strings[i].size()) - 1));
        char c = static_cast<char>('a' + pick(0, 25));
        // Both ways of writing one character are used, since each must record the old text.
        if (pick(0, 1) == 0) {
          PI::StringPut(root, strings[i], k, static_cast<uint8_t>(c));
        } else {
          PI::StringPutInterval(root, strings[i], static_cast<INT>(k), Str(root, std::string(1, c)));
        }
        m.strings[i][k] = c;
        break;
      }
      default: {
        INT key = pick(0, 7), v = pick(0, 1000);
        INT e = ErrorOf([&] { PI::DictPut(root, dicts[i], Int(key), Int(v)); });
        // A key already present can be replaced even in a full dictionary; only a seventh key must
        // give dictfull. ErrorOf answers -1 when nothing was raised.
        if (m.dicts[i].count(key) != 0 || m.dicts[i].size() < 6) {
          ASSERT_EQ(-1, e);
          m.dicts[i][key] = v;
        } else {
          ASSERT_EQ(dictfull, e);
        }
        break;
      }
    }
    // Untouched composites are compared too, so a write or an undo that hits the wrong body shows
    // up at the step that caused it.
    for (size_t j = 0; j < arrays.size(); j++) {
      for (size_t k = 0; k < m.arrays[j].size(); k++) {
        PSObject o = PI::ArrayGet(arrays[j], static_cast<CARD>(k));
        ASSERT_EQ(m.arrays[j][k], TypeOf(o) == nullType ? -1 : IntValue(o)) << "step " << step;
      }
      ASSERT_EQ(m.strings[j], Chars(strings[j])) << "step " << step;
      // The lookups below cover only keys the model knows; comparing the lengths catches a surplus
      // key.
      ASSERT_EQ(m.dicts[j].size(), PI::DictLength(dicts[j])) << "step " << step;
      for (auto [key, v] : m.dicts[j]) ASSERT_EQ(v, IntValue(PI::DictGet(dicts[j], Int(key)))) << "step " << step;
    }
  }
}

}  // namespace
